#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conversations/conversations.h"
#include "conversations/essai_test.h"
#include "conversations/interne.h"
#include "systeme/systeme.h"

namespace tovani::conversations {
namespace {

using essai::Courts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LecteurTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dossier_ = fs::temp_directory_path() / ("tovani-conversations-" + systeme::Hex(8));
    fs::create_directories(dossier_);
    chemin = dossier_ / "0e9a33dd-f23e-4c3b-a124-9ed56f09ab45.jsonl";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dossier_, ec);
  }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the test goes on to Lire.
  void Ajouter(std::string_view octets) { std::ofstream(chemin, std::ios::binary | std::ios::app) << octets; }
  void Remplacer(std::string_view octets) { std::ofstream(chemin, std::ios::binary | std::ios::trunc) << octets; }

  fs::path dossier_, chemin;
};

TEST_F(LecteurTest, LigneEcriteEnDeuxFois) {
  const auto ligne = std::string(essai::ligneAppel) + "\n";
  const auto coupe = ligne.find("ls -la");
  Lecteur l(chemin);
  Ajouter(ligne.substr(0, coupe));
  EXPECT_THAT(l.Lire(), IsEmpty());
  EXPECT_THAT(l.Lire(), IsEmpty());
  Ajouter(ligne.substr(coupe));
  const auto ms = l.Lire();

  Lecteur dUnCoup(dossier_ / "entier.jsonl");
  std::ofstream(dUnCoup.Chemin(), std::ios::binary) << ligne;
  EXPECT_EQ(ms, dUnCoup.Lire());
  EXPECT_EQ(ms.size(), 2u);
}

TEST_F(LecteurTest, SeulsLesOctetsAjoutesSontLus) {
  Lecteur l(chemin);
  EXPECT_FALSE(l.DejaLu());
  EXPECT_THAT(l.Lire(), IsEmpty());  // no file yet
  EXPECT_TRUE(l.DejaLu());  // what comes next is new, though nothing came before
  Ajouter(essai::Joindre({essai::lignePrompt, essai::ligneInstantane}));
  EXPECT_THAT(Courts(l.Lire()), ElementsAre("utilisateur|bonjour|||"));
  EXPECT_THAT(l.Lire(), IsEmpty());
  Ajouter(essai::Joindre({essai::ligneAppel, essai::ligneResultat}));
  // Three messages: the text and the tool call of ligneAppel, then the result. With the prompt
  // read earlier, that makes four.
  EXPECT_EQ(l.Lire().size(), 3u);
  EXPECT_EQ(l.Messages().size(), 4u);
  EXPECT_THAT(Courts(l.Messages(1)), ElementsAre("resultat|ls: cannot access '*.go'|Bash|ls -la wc -l *.go|erreur"));
}

TEST_F(LecteurTest, MaximumGardeLesDerniers) {
  // The limit bounds what the reader keeps, not what one Lire returns: of 1 + 2 + 1 messages, the
  // prompt and the text are dropped.
  Lecteur l(chemin, 2);
  Ajouter(essai::Joindre({essai::lignePrompt, essai::ligneAppel, essai::ligneResultat}));
  EXPECT_EQ(l.Lire().size(), 4u);  // everything new is returned
  EXPECT_THAT(Courts(l.Messages()), ElementsAre("outil|Liste les fichiers|Bash|ls -la wc -l *.go|",
                                                "resultat|ls: cannot access '*.go'|Bash|ls -la wc -l *.go|erreur"));
  Ajouter(essai::Joindre({essai::ligneReponse}));
  l.Lire();
  EXPECT_EQ(l.Messages().size(), 2u);
  EXPECT_EQ(l.Messages().back().Texte, "C'est fait : le test passe.");
}

TEST_F(LecteurTest, FichierTronqueRepartDeZeroMaisGardeLesTaches) {
  Lecteur l(chemin);
  Ajouter(essai::Joindre({essai::lignePrompt, essai::ligneAppel, essai::ligneTodo}));
  l.Lire();
  ASSERT_TRUE(l.Todo());
  Remplacer("");
  EXPECT_THAT(l.Lire(), IsEmpty());
  EXPECT_THAT(l.Messages(), IsEmpty());
  ASSERT_TRUE(l.Todo());
  EXPECT_EQ(l.Todo()->size(), 3u);
  EXPECT_EQ(l.Tache(), "Correction du test");
  EXPECT_EQ(l.Avancement(), 33);
  // The tools seen before the cut are forgotten: their results go unnamed.
  Ajouter(essai::Joindre({essai::ligneResultat}));
  EXPECT_THAT(Courts(l.Lire()), ElementsAre("resultat|ls: cannot access '*.go'|||erreur"));
}

TEST_F(LecteurTest, RemplaceParUnFichierPlusCourt) {
  Lecteur l(chemin);
  Ajouter(essai::Joindre({essai::lignePrompt, essai::ligneAppel, essai::ligneReponse}));
  l.Lire();
  Remplacer(essai::Joindre({essai::ligneReponse}));
  EXPECT_THAT(Courts(l.Lire()), ElementsAre("assistant|C'est fait : le test passe.|||"));
  EXPECT_EQ(l.Messages().size(), 1u);
}

TEST_F(LecteurTest, EtatDesTaches) {
  Lecteur l(chemin);
  EXPECT_FALSE(l.Todo());
  EXPECT_FALSE(l.Tache());
  EXPECT_FALSE(l.Avancement());
  const auto version = l.VersionTodo();
  Ajouter(essai::Joindre({essai::lignePrompt}));
  l.Lire();
  EXPECT_EQ(l.VersionTodo(), version);

  Ajouter(essai::Joindre({essai::ligneTodo, essai::ligneResultatTodo}));
  EXPECT_THAT(Courts(l.Lire()),
              ElementsAre("outil|☑ Lire le code\n☐ Corriger le test\n☐ Relancer la suite|TodoWrite|Liste des tâches|"));
  const auto apresListe = l.VersionTodo();
  EXPECT_NE(apresListe, version);
  Ajouter(essai::Joindre({essai::ligneTodo}));  // the same list again
  l.Lire();
  EXPECT_EQ(l.VersionTodo(), apresListe);

  Ajouter(R"({"type":"assistant","uuid":"v","message":{"content":[{"type":"tool_use","id":"t2","name":"TodoWrite","input":{"todos":[]}}]}})"
          "\n");
  l.Lire();
  EXPECT_NE(l.VersionTodo(), apresListe);
  ASSERT_TRUE(l.Todo());
  EXPECT_THAT(*l.Todo(), IsEmpty());
  EXPECT_FALSE(l.Avancement());
  EXPECT_FALSE(l.Tache());
}

// The polling loop and a phone's request share one reader.
TEST_F(LecteurTest, LecturesConcurrentes) {
  Lecteur l(chemin, 50);
  // What the calls return is of no interest here: they overlap with Lire so that unprotected
  // shared state can show up as a crash or under a thread sanitizer.
  std::jthread lecteur([&] {
    for (int i = 0; i < 200; ++i) {
      (void)l.Messages(20);
      (void)l.Todo();
      (void)l.Avancement();
    }
  });
  for (int i = 0; i < 100; ++i) {
    Ajouter(essai::Joindre({essai::ligneAppel, essai::ligneTodo}));
    (void)l.Lire();
  }
  lecteur.join();
  // A hundred turns of three messages make 300, of which the limit keeps 50.
  EXPECT_EQ(l.Messages().size(), 50u);
}

// Wherever the writer's pieces end, the messages are those of a single write.
TEST(Flux, CoupureAChaqueOctet) {
  // The handwritten line mixes two-byte characters with a byte that is never valid in UTF-8, so
  // some cuts fall inside a character and some beside the invalid byte.
  const auto texte = essai::Joindre({essai::lignePrompt, essai::ligneAppel, essai::ligneResultat,
                                     "{\"type\":\"user\",\"uuid\":\"x\",\"message\":{\"content\":\"d\xc3\xa9j\xc3\xa0 \xff\"}}",
                                     essai::ligneTodo});
  std::vector<MessageChat> entier;
  detail::Flux().Ajouter(texte, entier);
  ASSERT_EQ(entier.size(), 6u);
  // Both ends count: 0 and texte.size() give an empty first or second piece. Each turn needs a new
  // Flux, since the unfinished line is held in it between the two calls.
  for (std::size_t coupe = 0; coupe <= texte.size(); ++coupe) {
    detail::Flux flux;
    std::vector<MessageChat> morceaux;
    flux.Ajouter(std::string_view(texte).substr(0, coupe), morceaux);
    flux.Ajouter(std::string_view(texte).substr(coupe), morceaux);
    ASSERT_EQ(morceaux, entier) << "coupé à " << coupe;
    EXPECT_EQ(flux.Todo().tache, "Correction du test");
  }
}

}  // namespace
}  // namespace tovani::conversations
