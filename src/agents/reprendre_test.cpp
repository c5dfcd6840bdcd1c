// A conversation moved to another account: the transcript copied into that
// profile, and a new agent resuming it there.
#include <sys/stat.h>

#include "agents/essai_lancement_test.h"

namespace tovani::agents {
namespace {

namespace fs = std::filesystem;

using essai::attendreQue;
using essai::lire;

constexpr std::string_view uuid = "0e9a33dd-f23e-4c3b-a124-9ed56f09ab45";

unsigned mode(const fs::path& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class Reprise : public essai::Lancements {
 protected:
  // A conversation of the default account held in the project, with the
  // folder of its tool results beside it.
  fs::path conversation() {
    const auto dossier = profil("mivo") / "projects" / nomProjet(projet().string());
    fs::create_directories(dossier / uuid / "tool-results");
    std::ofstream(dossier / uuid / "tool-results" / "r1.txt") << "total 0";
    const auto transcript = dossier / (std::string(uuid) + ".jsonl");
    std::ofstream(transcript) << R"({"type":"user","message":{"role":"user","content":"bonjour"},"cwd":")"
                              << projet().string() << R"(","sessionId":")" << uuid << "\"}\n";
    return transcript;
  }
  // An agent of the default account that has spoken.
  void agentAyantParle(const std::string& id) {
    fixe(id, "? for shortcuts");
    g_->MajInfos(id, [](Infos& i) { i.SessionClaude = std::string(uuid); });
    g_->Rafraichir();
  }
};

TEST_F(Reprise, CopieDansLeProfilCibleUneFois) {
  const auto transcript = conversation();
  const auto cible = profil("pro") / "projects" / transcript.parent_path().filename();
  ASSERT_TRUE(detail::CopierConversation(transcript, cible));
  const auto copie = cible / transcript.filename();
  EXPECT_EQ(lire(copie), lire(transcript));
  EXPECT_EQ(mode(copie), 0600u);
  EXPECT_EQ(mode(cible), 0700u);
  EXPECT_EQ(mode(profil("pro") / "projects"), 0700u);
  EXPECT_EQ(lire(cible / uuid / "tool-results" / "r1.txt"), "total 0");

  // Continued there: the newer copy stays.
  std::ofstream(copie, std::ios::app) << "{\"suite\":1}\n";
  const auto continuee = lire(copie);
  ASSERT_TRUE(detail::CopierConversation(transcript, cible));
  EXPECT_EQ(lire(copie), continuee);

  // Older than the original: replaced.
  fs::last_write_time(copie, fs::last_write_time(transcript) - std::chrono::hours(1));
  ASSERT_TRUE(detail::CopierConversation(transcript, cible));
  EXPECT_EQ(lire(copie), lire(transcript));

  // Already in that profile: nothing to do.
  ASSERT_TRUE(detail::CopierConversation(transcript, transcript.parent_path()));
  EXPECT_FALSE(detail::CopierConversation(racine_ / "absent.jsonl", cible));
}

TEST_F(Reprise, RefusSansConversationConnue) {
  fs::create_directories(profil("pro"));
  fixe("tovani-mivo-1", "? for shortcuts");
  g_->Rafraichir();
  const std::string inconnue =
      "Conversation de cet agent inconnue (il doit avoir parlé au moins une fois depuis Tovani).";
  EXPECT_EQ(g_->Reprendre("tovani-mivo-1", "pro").error().Message, inconnue);
  EXPECT_EQ(g_->Reprendre("tovani-mivo-9", "pro").error().Message, inconnue);

  g_->MajInfos("tovani-mivo-1", [](Infos& i) { i.SessionClaude = std::string(uuid); });
  EXPECT_EQ(g_->Reprendre("tovani-mivo-1", "absent").error().Message, "Compte inconnu : absent");
  EXPECT_EQ(g_->Reprendre("tovani-mivo-1", "pro").error().Message, "Conversation introuvable sur cet ordinateur.");
  EXPECT_EQ(noms(), (std::vector<std::string>{"tovani-mivo-1"}));
}

TEST_F(Reprise, NouvelAgentDeLAutreCompteReprendLaConversation) {
  const auto transcript = conversation();
  fs::create_directories(profil("pro"));
  agentAyantParle("tovani-mivo-1");
  detail::suivreConversations(etat());  // the old file has a reader

  auto id = g_->Reprendre("tovani-mivo-1", "pro");
  ASSERT_TRUE(id) << id.error().Message;
  EXPECT_EQ(*id, "tovani-pro-1");
  const auto copie = profil("pro") / "projects" / transcript.parent_path().filename() / transcript.filename();
  ASSERT_TRUE(fs::exists(copie));

  // It runs with --resume: what it is told goes on in the copied conversation.
  ASSERT_TRUE(attendreQue([&] { return Pret(ecran(*id)); })) << ecran(*id);
  ASSERT_TRUE(g_->Donner(*id, "la suite"));
  ASSERT_TRUE(attendreQue([&] { return lire(copie).find("la suite") != std::string::npos; })) << ecran(*id);
  EXPECT_NE(lire(copie).find("bonjour"), std::string::npos);
  // The chat follows the copy, not the file left behind (the session's
  // first hook names the conversation).
  g_->MajInfos(*id, [](Infos& i) { i.SessionClaude = std::string(uuid); });
  g_->Rafraichir();
  const auto chat = g_->Conversation(*id);
  ASSERT_TRUE(chat);
  std::string textes;
  for (const auto& m : *chat) textes += json::Encoder(m);
  EXPECT_NE(textes.find("la suite"), std::string::npos) << textes;
}

TEST_F(Reprise, ClaudeQuiQuitteAussitot) {
  conversation();
  fs::create_directories(profil("pro"));
  agentAyantParle("tovani-mivo-1");
  g_->CommandeClaude = {"sh", "-c", "sleep 0.3"};
  EXPECT_EQ(g_->Reprendre("tovani-mivo-1", "pro").error().Message,
            "Claude n'a pas pu reprendre la conversation sur pro.");
}

TEST_F(Reprise, AgentExterne) {
  conversation();
  fs::create_directories(profil("pro"));
  {
    detail::Externe x;
    x.sessionClaude = std::string(uuid);
    x.id = "ext-0e9a33dd";
    x.compte = "mivo";
    x.dossier = projet().string();
    x.etat = etats::Attend;
    x.depuis = x.vu = std::chrono::system_clock::now();
    std::lock_guard v(etat().mu);
    etat().externes[x.id] = x;
  }
  auto id = g_->Reprendre("ext-0e9a33dd", "pro");
  ASSERT_TRUE(id) << id.error().Message;
  EXPECT_EQ(*id, "tovani-pro-1");
}

}  // namespace
}  // namespace tovani::agents
