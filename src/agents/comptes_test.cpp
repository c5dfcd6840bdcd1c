// Accounts: names, the folders that are accounts, the last project, and the
// account commands of the local channel with their refusals.
#include <sys/stat.h>

#include <ctime>

#include "agents/essai_lancement_test.h"

namespace tovani::agents {
namespace {

namespace fs = std::filesystem;
using essai::attendreQue;
using essai::lire;

// Action carries the account name and Texte the second argument, which only the rename reads.
RequeteLocale requeteComptes(std::string commande, std::string action = {}, std::string texte = {}) {
  RequeteLocale r;
  r.Commande = std::move(commande);
  r.Action = std::move(action);
  r.Texte = std::move(texte);
  return r;
}

// Covers letters beyond ASCII, a non-Latin digit and a lone dash on the accepted side; on the
// other, separators, punctuation, a symbol and two kinds of broken UTF-8: a byte that can't start
// a character and a sequence cut short.
TEST(NomCompte, LettresChiffresEtTiretsUnicode) {
  struct Cas {
    std::string nom;
    bool valide;
  };
  const std::vector<Cas> cas{
      {"pro", true},         {"équipe-Nord-2", true}, {"東京", true},    {"٣", true},  // an Arabic-Indic digit
      {"-", true},           {"", false},             {"a.b", false},    {"a b", false},
      {"a/b", false},        {"..", false},           {"a_b", false},    {"\xff", false},
      {"pro\xc3", false},    {"✻", false},
  };
  for (const auto& c : cas) EXPECT_EQ(detail::NomCompte(c.nom), c.valide) << c.nom;
}

TEST(IdConversation, CinqGroupesHexadecimaux) {
  EXPECT_TRUE(detail::IdConversation("0e9a33dd-f23e-4c3b-a124-9ed56f09ab45"));
  EXPECT_TRUE(detail::IdConversation("0E9A33DD-F23E-4C3B-A124-9ED56F09AB45"));
  // In order: empty, one digit short, one too many, a dash moved by one place, a letter outside
  // a-f, and a path with dashes.
  for (const std::string faux : {"", "0e9a33dd-f23e-4c3b-a124-9ed56f09ab4", "0e9a33dd-f23e-4c3b-a124-9ed56f09ab456",
                                 "0e9a33ddf-23e-4c3b-a124-9ed56f09ab45", "0e9a33dd-f23e-4c3b-a124-9ed56f09ab4g",
                                 "../../etc/passwd-0000-0000-000000000000"}) {
    EXPECT_FALSE(detail::IdConversation(faux)) << faux;
  }
}

// 7 March 2025, 14:25:01, local time.
std::chrono::system_clock::time_point septMars() {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  // Months count from 0, so 2 is March.
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 25;
  t.tm_sec = 1;
  // Lets mktime decide whether daylight saving applies on that date.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Holds in any time zone: mktime and the formatting both use the local one, so the hour comes back
// unchanged.
TEST(Horodatage, DateEtHeureLocales) { EXPECT_EQ(detail::horodatage(septMars()), "20250307-142501"); }

class Comptes : public essai::Lancements {};

TEST_F(Comptes, DossiersQuiSontDesComptes) {
  // Even without its folder, the main account must be listed.
  fs::remove_all(profil("mivo"));
  EXPECT_EQ(g_->Comptes(), (std::vector<std::string>{"mivo"}));
  // Three of these are accounts: zed, Bob and équipe. The others fail on a dot in the name, an
  // empty name, the dot of the retirement suffix or a missing leading dot.
  for (const auto* d : {".claude-zed", ".claude-Bob", ".claude-a.b", ".claude-", ".claude-pro.retire-20250307-142501",
                        "claude-x", ".claude-équipe"}) {
    fs::create_directories(racine_ / d);
  }
  // The name would be valid, but a plain file is not an account.
  std::ofstream(racine_ / ".claude-fichier") << "";
  EXPECT_EQ(g_->Comptes(), (std::vector<std::string>{"mivo", "Bob", "zed", "équipe"}));  // bytes order

  // The main account gives an empty string, not a path; the unknown and invalid names below give
  // nullopt.
  EXPECT_EQ(g_->Configuration("mivo"), std::optional<std::string>(""));
  EXPECT_EQ(g_->Configuration("zed"), (racine_ / ".claude-zed").string());
  EXPECT_EQ(g_->Configuration("fichier"), std::nullopt);
  EXPECT_EQ(g_->Configuration("absent"), std::nullopt);
  EXPECT_EQ(g_->Configuration("a.b"), std::nullopt);
  EXPECT_EQ(g_->Configuration(""), std::nullopt);
}

// Read from the end, the history gives an entry without a project, one with an empty project, a
// broken line and a folder that is gone. The search must pass all four and stop at "ancien",
// before reaching the older first line.
TEST_F(Comptes, DernierDossierDeLHistorique) {
  const auto ancien = racine_ / "ancien";
  fs::create_directories(ancien);
  fs::create_directories(profil("pro"));
  std::ofstream(profil("pro") / "history.jsonl")
      << R"({"display":"a","project":")" << projet().string() << "\"}\n"
      << R"({"display":"b","project":")" << ancien.string() << "\"}\n"
      << R"({"display":"c","project":")" << (racine_ / "disparu").string() << "\"}\n"
      << "{cassé\n"
      << R"({"display":"d","project":""})" << "\n"
      << R"({"display":"e"})" << "\n";
  EXPECT_EQ(detail::DernierDossier("pro", racine_), ancien.string());
  EXPECT_EQ(detail::DernierDossier("mivo", racine_), "");  // no history
  // A name with dots and slashes is refused before any path is built from it.
  EXPECT_EQ(detail::DernierDossier("../.claude-pro", racine_ / "x"), "");

  // The command trims the spaces around the name before the search.
  const auto r = g_->LocalComptes(requeteComptes("dernier-dossier", " pro "));
  EXPECT_EQ(r, (ReponseLocale{true, ancien.string()}));
}

TEST_F(Comptes, ListeDesComptes) {
  fs::create_directories(profil("pro"));
  const auto r = g_->LocalComptes(requeteComptes("comptes"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Ok);
  // Compares the exact text, so this also fixes the field order and the main account's place at
  // the head.
  EXPECT_EQ(r->Texte, R"([{"nom":"mivo","dossier":")" + profil("mivo").string() + R"("},{"nom":"pro","dossier":")" +
                          profil("pro").string() + R"("}])");
  // A command that the account table doesn't hold gives nullopt, not a refusal.
  EXPECT_FALSE(g_->LocalComptes(requeteComptes("etat")));
}

TEST_F(Comptes, AjouterOuvreUnAgentPourSeConnecter) {
  fs::create_directories(profil("pro"));
  // Blank names are trimmed to nothing, and "mivo" is valid in form but reserved; all five get the
  // same refusal.
  for (const std::string nom : {"", "  ", "mivo", "a.b", "x/../y"}) {
    EXPECT_EQ(g_->LocalComptes(requeteComptes("compte-ajouter", nom)),
              (ReponseLocale{false, "Nom invalide : lettres, chiffres et tirets seulement."}))
        << nom;
  }
  EXPECT_EQ(g_->LocalComptes(requeteComptes("compte-ajouter", "pro")),
            (ReponseLocale{false, "Le compte pro existe déjà."}));

  EXPECT_EQ(g_->LocalComptes(requeteComptes("compte-ajouter", " neuf\n")),
            (ReponseLocale{true, "Compte neuf ajouté. Un agent s'ouvre avec /login : connecte-toi dans le navigateur."}));
  struct stat st{};
  ASSERT_EQ(stat(profil("neuf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the permission bits alone: the folder must be open to its owner only, whatever
  // the umask.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(g_->Comptes(), (std::vector<std::string>{"mivo", "neuf", "pro"}));
  // Its first agent, in the home folder, gets /login.
  ASSERT_TRUE(attendreQue([&] { return !essai::soumis(profil("neuf") / "history.jsonl").empty(); }))
      << ecran("tovani-neuf-1");
  EXPECT_EQ(essai::soumis(profil("neuf") / "history.jsonl"), (std::vector<std::string>{"/login"}));
}

TEST_F(Comptes, RetirerGardeLeDossierDate) {
  const auto quand = septMars();
  // The fixture's object is released before another is built on the same host, sessions and data.
  g_.reset();
  Options o;
  // A fixed clock makes the retired folder's suffix predictable.
  o.horloge = [quand] { return quand; };
  g_ = Gestion::Nouvelle(hote_, sessions_, donnees(), o);
  g_->Tests = true;

  fs::create_directories(profil("pro"));
  std::ofstream(profil("pro") / "settings.json") << "{}";
  fixe("tovani-pro-1", "? for shortcuts");
  fixe("tovani-mivo-1", "? for shortcuts");
  EXPECT_EQ(g_->LocalComptes(requeteComptes("compte-retirer", "mivo")),
            (ReponseLocale{false, "Le compte principal ne se retire pas."}));
  EXPECT_EQ(g_->LocalComptes(requeteComptes("compte-retirer", "perso")),
            (ReponseLocale{false, "Compte inconnu : perso"}));

  const auto garde = racine_ / ".claude-pro.retire-20250307-142501";
  EXPECT_EQ(g_->LocalComptes(requeteComptes("compte-retirer", " pro ")),
            (ReponseLocale{true, "Compte pro retiré. Son dossier est gardé : " + garde.string()}));
  // The content must follow the folder to its dated name, which shows a move and not a deletion.
  EXPECT_EQ(lire(garde / "settings.json"), "{}");
  EXPECT_FALSE(fs::exists(profil("pro")));
  EXPECT_EQ(noms(), (std::vector<std::string>{"tovani-mivo-1"}));  // its agents closed, no other
  // The dated folder still starts with ".claude-", yet must no longer count as an account.
  EXPECT_EQ(g_->Comptes(), (std::vector<std::string>{"mivo"}));
}

// Only "perso" has an open agent. Each refused row meets a different check, or the same one from
// the other side, and the last row passes every name check so that the open agent is what stops
// it.
TEST_F(Comptes, RenommerSeulementUnCompteAuRepos) {
  fs::create_directories(profil("pro"));
  fs::create_directories(profil("perso"));
  fixe("tovani-perso-1", "? for shortcuts");
  struct Cas {
    std::string ancien, nouveau, reponse;
  };
  const std::vector<Cas> refus{
      {"mivo", "principal", "Le compte principal ne se renomme pas."},
      {"pro", "mivo", "Le compte principal ne se renomme pas."},
      {"absent", "autre", "Compte inconnu : absent"},
      {"pro", "a.b", "Nom invalide : lettres, chiffres et tirets seulement."},
      {"pro", "", "Nom invalide : lettres, chiffres et tirets seulement."},
      {"pro", "perso", "Le compte perso existe déjà."},
      {"perso", "autre", "Arrête d'abord les agents du compte perso."},
  };
  for (const auto& c : refus) {
    EXPECT_EQ(g_->LocalComptes(requeteComptes("compte-renommer", c.ancien, c.nouveau)),
              (ReponseLocale{false, c.reponse}))
        << c.ancien << " → " << c.nouveau;
  }
  // An empty file serves as a marker: finding it under "travail" proves that the folder itself was
  // moved.
  std::ofstream(profil("pro") / "history.jsonl") << "";
  EXPECT_EQ(g_->LocalComptes(requeteComptes("compte-renommer", "pro", " travail ")),
            (ReponseLocale{true, "Compte pro renommé en travail."}));
  EXPECT_TRUE(fs::exists(profil("travail") / "history.jsonl"));
  EXPECT_EQ(g_->Comptes(), (std::vector<std::string>{"mivo", "perso", "travail"}));
}

// Calls the overload that takes the tool's path, since the other one looks beside the running
// executable. "pro" is created here, and both profiles must end up with settings that name the
// tool and the UserPromptSubmit hook.
TEST_F(Comptes, HooksPosesDansChaqueProfil) {
  fs::create_directories(profil("pro"));
  const auto outil = racine_ / "bin" / "tovani";
  fs::create_directories(outil.parent_path());
  std::ofstream(outil) << "#!/bin/sh\n";
  detail::installerHooks(outil, racine_);
  for (const auto* compte : {"mivo", "pro"}) {
    const auto reglages = lire(profil(compte) / "settings.json");
    EXPECT_NE(reglages.find(outil.string()), std::string::npos) << compte << " : " << reglages;
    EXPECT_NE(reglages.find("UserPromptSubmit"), std::string::npos) << reglages;
  }
}

}  // namespace
}  // namespace tovani::agents
