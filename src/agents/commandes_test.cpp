// The phone's commands to agents, through real terminals: the bytes typed,
// the replies, and the stand-in's answers to pause, stop and permissions.
#include "agents/essai_lancement_test.h"

namespace tovani::agents {
namespace {

namespace fs = std::filesystem;

using essai::attendreQue;
using essai::lire;
using essai::soumis;

// The instructions as Claude Code must receive them.
constexpr std::string_view consignePause =
    "Mets-toi en pause : enregistre ton travail en cours, puis attends que je te dise « Reprends ».";
constexpr std::string_view suiteInterruption =
    "\n\nQuand c'est fait, reprends exactement ce que tu faisais avant cette demande.";

MessageTelephone message(std::string type, std::string agent, std::optional<std::string> demande = "d1") {
  MessageTelephone m;
  m.T = std::move(type);
  m.Agent = std::move(agent);
  m.Demande = std::move(demande);
  return m;
}

class CommandesTelephone : public essai::Lancements {
 protected:
  std::optional<MessageHote> traiter(const MessageTelephone& m) {
    EXPECT_TRUE(g_->Traiter(telephone_.Repondre(), m)) << m.T;
    return telephone_.Reponse();
  }
  static std::string ok(const std::string& demande) { return json::Encoder(MsgOK(demande)); }
  static std::string erreur(const std::string& message, const std::string& demande) {
    auto m = MsgErreur(message);
    m["demande"] = EnBrut(demande);
    return json::Encoder(m);
  }
  static std::string texte(const std::optional<MessageHote>& m) { return m ? json::Encoder(*m) : "(aucune)"; }

  essai::Telephone telephone_;
};

TEST_F(CommandesTelephone, SeulesLesHuitCommandesDAgent) {
  for (const std::string type : {"agent.inconnu", "agent", "terminal.suivre", "agents.lancer"}) {
    EXPECT_FALSE(g_->Traiter(telephone_.Repondre(), message(type, "tovani-mivo-1"))) << type;
  }
  EXPECT_EQ(telephone_.Nombre(), 0u);
}

TEST_F(CommandesTelephone, ToucheDeLaListeSeulement) {
  const auto fichier = enregistreur("tovani-mivo-1");
  struct Cas {
    std::string touche, octets;
  };
  const std::vector<Cas> cas{{"Escape", "\x1b"}, {"C-c", "\x03"},   {"Enter", "\r"}, {"BSpace", "\x7f"},
                             {"Tab", "\t"},      {"Up", "\x1b[A"},  {"F5", ""},      {"a", ""}};
  std::string attendu;
  for (const auto& c : cas) {
    auto m = message("agent.touche", "tovani-mivo-1");
    m.Touche = c.touche;
    const auto r = traiter(m);
    if (c.octets.empty()) {
      EXPECT_EQ(texte(r), json::Encoder(MsgErreur("Touche inconnue : " + c.touche, "d1")));
      continue;
    }
    EXPECT_EQ(texte(r), ok("d1")) << c.touche;
    attendu += c.octets;
    ASSERT_TRUE(attendreQue([&] { return lire(fichier) == attendu; })) << c.touche << " : " << lire(fichier);
  }
  // Without a request id, the refusal carries none.
  auto m = message("agent.touche", "tovani-mivo-1", std::nullopt);
  m.Touche = "F5";
  EXPECT_EQ(texte(traiter(m)), R"({"message":"Touche inconnue : F5","t":"erreur"})");
  EXPECT_EQ(lire(fichier), attendu);
}

TEST_F(CommandesTelephone, EcrireAvecOuSansEntree) {
  const auto fichier = enregistreur("tovani-mivo-1");
  struct Cas {
    std::optional<std::string> texte;
    std::optional<bool> entree;
    std::string octets;
    bool consigne;
  };
  const std::vector<Cas> cas{
      {"abc", std::nullopt, "\x1b[200~abc\x1b[201~\r", true},
      {"déjà", false, "\x1b[200~déjà\x1b[201~", false},
      {std::nullopt, true, "\r", true},
  };
  std::string attendu;
  std::size_t consignes = 0;
  for (const auto& c : cas) {
    auto m = message("agent.ecrire", "tovani-mivo-1");
    m.Texte = c.texte;
    m.Entree = c.entree;
    EXPECT_EQ(texte(traiter(m)), ok("d1"));
    attendu += c.octets;
    ASSERT_TRUE(attendreQue([&] { return lire(fichier) == attendu; })) << lire(fichier);
    consignes += c.consigne ? 1 : 0;
    EXPECT_EQ(hote_.Consignes().size(), consignes);
  }
}

TEST_F(CommandesTelephone, AgentIntrouvablePourChaqueAction) {
  for (const std::string type : {"agent.ecrire", "agent.touche", "agent.pause", "agent.reprendre", "agent.arreter",
                                 "agent.interrompre", "agent.repondre"}) {
    auto m = message(type, "tovani-mivo-9", std::nullopt);
    m.Touche = "Enter";
    m.Choix = "oui";
    EXPECT_EQ(texte(traiter(m)), erreur("Agent introuvable (session fermée ?)", "")) << type;
  }
  // An external agent has no session here either.
  EXPECT_EQ(texte(traiter(message("agent.pause", "ext-1a2b3c4d"))), erreur("Agent introuvable (session fermée ?)", "d1"));
}

TEST_F(CommandesTelephone, ReponsesAuxDialoguesDePermission) {
  const std::string id = "tovani-mivo-1";
  claude(id);
  const auto q = Question{"q1", "permission", "Claude needs your permission", std::nullopt};
  struct Cas {
    std::string choix, apres, touche;
  };
  std::vector<std::string> attendu;
  for (const auto& c : {Cas{"toujours", "Fait.", json::Encoder(std::string("2"))}, Cas{"non", "Rejected command", "Escape"}}) {
    ASSERT_TRUE(g_->Donner(id, "permission " + c.choix));
    ASSERT_TRUE(passeJusqua(id, etats::Permission)) << ecran(id);
    g_->MajInfos(id, [&](Infos& i) {
      i.EtatHook = etats::Permission;
      i.Question = q;
    });
    auto m = message("agent.repondre", id);
    m.Question = agent(id)->Question->ID;
    m.Choix = c.choix;
    EXPECT_EQ(texte(traiter(m)), ok("d1"));
    ASSERT_TRUE(ecranContient(id, c.apres)) << ecran(id);
    ASSERT_TRUE(passeJusqua(id, etats::Attend)) << ecran(id);
    // The one key of the answer, after the prompt.
    const auto invite = json::Encoder("permission " + c.choix);
    for (const auto& x : {"colle " + invite, std::string("Enter"), "soumis " + invite, c.touche}) attendu.push_back(x);
    EXPECT_EQ(recues(id), attendu);
    std::lock_guard v(etat().mu);
    EXPECT_FALSE(etat().infos[id].EtatHook);
    EXPECT_FALSE(etat().infos[id].Question);
  }
}

TEST_F(CommandesTelephone, ChoixDUnCaractereOuTexteColle) {
  const auto fichier = enregistreur("tovani-mivo-1");
  struct Cas {
    std::optional<std::string> texte, choix;
    std::string octets;
    bool fait;
  };
  const std::vector<Cas> cas{
      {std::nullopt, "oui", "1", true},  {std::nullopt, "3", "3", true},
      {std::nullopt, "33", "", false},   {std::nullopt, "\x04", "", false},
      {"plus tard", std::nullopt, "\x1b[200~plus tard\x1b[201~\r", true},
  };
  std::string attendu;
  for (const auto& c : cas) {
    auto m = message("agent.repondre", "tovani-mivo-1");
    m.Texte = c.texte;
    m.Choix = c.choix;
    EXPECT_EQ(texte(traiter(m)), c.fait ? ok("d1") : erreur("La console a refusé l'action", "d1"));
    attendu += c.octets;
    ASSERT_TRUE(attendreQue([&] { return lire(fichier) == attendu; })) << lire(fichier);
  }
}

TEST_F(CommandesTelephone, QuestionDeLOutilRecoitLaReponseSansRienTaper) {
  const auto fichier = enregistreur("tovani-mivo-1");
  auto boite = std::make_shared<detail::Boite>();
  std::optional<ReponseLocale> recue;
  boite->fin = [&](ReponseLocale r) { recue = std::move(r); };
  {
    std::lock_guard v(etat().mu);
    etat().demandes["tovani-mivo-1"] =
        detail::Demande{Question{"rq-1234abcd", "question", "On publie ?", std::nullopt}, true, boite};
  }
  auto m = message("agent.repondre", "tovani-mivo-1");
  m.Question = "rq-1234abcd";
  m.Texte = "Oui, ";
  m.Choix = "publie";
  EXPECT_EQ(texte(traiter(m)), ok("d1"));
  EXPECT_EQ(recue, (ReponseLocale{true, "Oui, publie"}));
  EXPECT_EQ(lire(fichier), "");
}

TEST_F(CommandesTelephone, PauseReprendreEtInterruption) {
  const std::string id = "tovani-mivo-1";
  claude(id);
  const auto historique = profil("mivo") / "history.jsonl";
  // Each instruction is one turn, submitted whole.
  const auto jusqua = [&](const std::vector<std::string>& attendu) {
    return attendreQue([&] { return soumis(historique).size() >= attendu.size(); }) && soumis(historique) == attendu;
  };
  std::vector<std::string> attendu{std::string(consignePause)};
  EXPECT_EQ(texte(traiter(message("agent.pause", id))), ok("d1"));
  ASSERT_TRUE(jusqua(attendu)) << testing::PrintToString(soumis(historique));
  ASSERT_TRUE(ecranContient(id, "Bien reçu.")) << ecran(id);
  ASSERT_TRUE(passeJusqua(id, etats::Pause)) << ecran(id);

  EXPECT_EQ(texte(traiter(message("agent.reprendre", id))), ok("d1"));
  attendu.push_back("Reprends.");
  ASSERT_TRUE(jusqua(attendu)) << testing::PrintToString(soumis(historique));
  ASSERT_TRUE(passeJusqua(id, etats::Attend)) << ecran(id);

  // Interrupted while working: Escape, then the request and its suffix.
  ASSERT_TRUE(g_->Donner(id, "travail lent"));
  ASSERT_TRUE(passeJusqua(id, etats::Travaille));
  auto m = message("agent.interrompre", id);
  m.Texte = "regarde les tests";
  EXPECT_EQ(texte(traiter(m)), ok("d1"));
  EXPECT_EQ(hote_.Consignes(), (std::vector<std::string>{id}));
  attendu.push_back("travail lent");
  attendu.push_back("regarde les tests" + std::string(suiteInterruption));
  ASSERT_TRUE(jusqua(attendu)) << testing::PrintToString(soumis(historique));
}

// Esc before the first token withdraws the turn and puts its prompt back into
// the input: the input is cleared before the instruction is pasted, so that
// the instruction goes alone.
TEST_F(CommandesTelephone, InterruptionEtPauseAvantLePremierJeton) {
  g_->EnvSup.push_back("FAUX_CLAUDE_REFLEXION=5000");
  struct Cas {
    std::string type, texte, consigne;
  };
  const std::vector<Cas> cas{
      {"agent.interrompre", "regarde les tests", "regarde les tests" + std::string(suiteInterruption)},
      {"agent.pause", "", std::string(consignePause)},
  };
  int n = 0;
  for (const auto& c : cas) {
    const std::string id = "tovani-mivo-" + std::to_string(++n);
    claude(id);
    ASSERT_TRUE(g_->Donner(id, "travail lent"));
    ASSERT_TRUE(passeJusqua(id, etats::Travaille)) << ecran(id);
    auto m = message(c.type, id);
    if (!c.texte.empty()) m.Texte = c.texte;
    EXPECT_EQ(texte(traiter(m)), ok("d1")) << c.type;
    const std::vector<std::string> attendu{"colle " + json::Encoder(std::string("travail lent")),
                                           "Enter",
                                           "soumis " + json::Encoder(std::string("travail lent")),
                                           "Escape",
                                           "C-u",
                                           "colle " + json::Encoder(c.consigne),
                                           "Enter",
                                           "soumis " + json::Encoder(c.consigne)};
    ASSERT_TRUE(attendreQue([&] { return recues(id).size() >= attendu.size(); })) << testing::PrintToString(recues(id));
    EXPECT_EQ(recues(id), attendu) << c.type;
  }
  EXPECT_EQ(soumis(profil("mivo") / "history.jsonl"),
            (std::vector<std::string>{"travail lent", cas[0].consigne, "travail lent", cas[1].consigne}));
}

// A program whose input does not give way to Ctrl+U gets one, then the
// instruction: the clearing never holds the instruction back for long.
TEST_F(CommandesTelephone, UneSaisieQuiNeSEffacePasRetardeAPeineLaConsigne) {
  etat().attentes.effacement = 200ms;
  std::string regle;
  for (int i = 0; i < 40; ++i) regle += "─";
  const auto boite = racine_ / "boite";
  std::ofstream(boite) << regle << "\r\n❯ travail lent\r\n" << regle;
  const auto fichier = racine_ / "octets";
  ASSERT_TRUE(sessions_.Ouvrir("tovani-mivo-1",
                               {"sh", "-c", "stty raw -echo; cat '" + boite.string() + "'; exec cat > '" + fichier.string() + "'"},
                               projet().string(), {}, 0, 0));
  ASSERT_TRUE(ecranContient("tovani-mivo-1", "❯ travail lent"));
  auto m = message("agent.interrompre", "tovani-mivo-1");
  m.Texte = "regarde";
  EXPECT_EQ(texte(traiter(m)), ok("d1"));
  const std::string attendu = "\x1b\x15\x1b[200~regarde" + std::string(suiteInterruption) + "\x1b[201~\r";
  ASSERT_TRUE(attendreQue([&] { return lire(fichier).size() >= attendu.size(); })) << lire(fichier);
  EXPECT_EQ(lire(fichier), attendu);
}

TEST_F(CommandesTelephone, ArreterFermeLaSessionUneFoisLAgentArrete) {
  const std::string id = "tovani-mivo-1";
  claude(id);
  EXPECT_EQ(texte(traiter(message("agent.arreter", id))), ok("d1"));
  ASSERT_TRUE(attendreQue([&] { return !sessions_.Existe(id); })) << ecran(id);
  EXPECT_EQ(soumis(profil("mivo") / "history.jsonl"),
            (std::vector<std::string>{
                "Enregistre tout ton travail et note dans le chat ce qui reste à faire, puis arrête-toi."}));

  // One that never stops working is closed at the end of the wait.
  etat().attentes.arret = 300ms;
  fixe("tovani-mivo-2", "✽ Stewing… · esc to interrupt");
  EXPECT_EQ(texte(traiter(message("agent.arreter", "tovani-mivo-2"))), ok("d1"));
  ASSERT_TRUE(attendreQue([&] { return !sessions_.Existe("tovani-mivo-2"); }));
}

TEST_F(CommandesTelephone, NouvelAgentDepuisLeTelephone) {
  fs::create_directories(racine_ / "neuf");
  auto m = message("agent.nouveau", "", std::nullopt);
  m.Compte = "mivo";
  m.Dossier = "~/neuf";
  m.Texte = "bonjour";
  EXPECT_EQ(texte(traiter(m)), ok(""));  // always with its request id
  ASSERT_TRUE(ecranContient("tovani-mivo-1", "Bien reçu.")) << ecran("tovani-mivo-1");

  m.Compte = "inconnu";
  EXPECT_EQ(texte(traiter(m)), R"({"message":"Compte inconnu : inconnu","t":"erreur"})");
  m.Demande = "d2";
  EXPECT_EQ(texte(traiter(m)), json::Encoder(MsgErreur("Compte inconnu : inconnu", "d2")));
}

}  // namespace
}  // namespace tovani::agents
