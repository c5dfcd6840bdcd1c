// A manager that launches agents for real: Claude Code is the stand-in, the
// home, profile and data folders are temporary, the waits are short, and the
// host records what it is told.
#pragma once

#include <cctype>
#include <functional>
#include <mutex>

#include "agents/essai_commun_test.h"

namespace tovani::agents::essai {

class HoteTemoin : public Hote {
 public:
  void AgentsChanges(const std::vector<Agent>&) override {}
  void Annoncer(const std::string&, const std::string&, const std::string&) override {}
  std::vector<std::shared_ptr<Suiveur>> Clients() override { return {}; }
  void ConsigneEnvoyee(const std::string& agent) override {
    std::lock_guard v(mu);
    consignes.push_back(agent);
  }
  void Diffuser(const MessageHote&) override {}
  void Notif(const std::string&, const std::optional<Agent>&) override {}
  void OuvrirTerminal(const std::string& agent) override {
    std::lock_guard v(mu);
    terminaux.push_back(agent);
  }
  std::vector<std::string> Consignes() {
    std::lock_guard v(mu);
    return consignes;
  }

  std::mutex mu;
  std::vector<std::string> consignes, terminaux;
};

// The replies a phone receives.
class Telephone {
 public:
  std::function<void(const MessageHote&)> Repondre() {
    return [this](const MessageHote& m) {
      std::lock_guard v(mu_);
      recus_.push_back(m);
    };
  }
  // The next reply not yet taken, once it came.
  std::optional<MessageHote> Reponse() {
    std::optional<MessageHote> m;
    attendreQue([&] {
      std::lock_guard v(mu_);
      if (pris_ >= recus_.size()) return false;
      m = recus_[pris_++];
      return true;
    });
    return m;
  }
  std::size_t Nombre() {
    std::lock_guard v(mu_);
    return recus_.size();
  }

 private:
  std::mutex mu_;
  std::vector<MessageHote> recus_;
  std::size_t pris_ = 0;
};

class Lancements : public Banc<HoteTemoin> {
 protected:
  // An agent never inherits the profile of the session that started the host.
  Lancements() : Banc("tovani-lancement-", "profil-hote") {}

  void SetUp() override {
    Banc::SetUp();
    approuver("mivo", projet());
    g_ = Gestion::Nouvelle(hote_, sessions_, donnees());
    g_->Tests = true;
    g_->CommandeClaude = {TOVANI_FAUX_CLAUDE};
    g_->EnvSup = {"FAUX_CLAUDE_DELAI=100", "FAUX_CLAUDE_TOUCHES=" + touches().string()};
    g_->AttentePret = 15s;
    auto& a = etat().attentes;
    a.controle = 20ms;
    a.interruption = 3s;
    a.avantArret = 50ms;
    a.arret = 10s;
    a.reprise = 1500ms;
    a.repriseMarge = 500ms;
  }

  fs::path profil(std::string_view compte) const { return detail::dossierCompte(compte, racine_); }
  // The account's profile already trusts that folder.
  // (Claude Code keeps it beside the default profile, inside the others.)
  fs::path fichierConfiance(std::string_view compte) const {
    return compte == compteParDefaut ? racine_ / ".claude.json" : profil(compte) / ".claude.json";
  }
  void approuver(std::string_view compte, const fs::path& dossier) {
    fs::create_directories(profil(compte));
    ecrireConfiance(fichierConfiance(compte), dossier);
  }
  // The folder of a conversation's transcript, as Claude Code names it.
  static std::string nomProjet(const std::string& chemin) {
    std::string r;
    for (const unsigned char c : chemin) {
      if (std::isalnum(c) && c < 0x80) r += static_cast<char>(c);
      else if ((c & 0xC0) != 0x80) r += '-';
    }
    return r;
  }

  // The stand-in, as the host would have launched it in the project.
  void claude(const std::string& id) {
    auto env = detail::environnement(detail::environnementHote(), id, "", g_->EnvSup);
    auto r = sessions_.Ouvrir(id, {TOVANI_FAUX_CLAUDE}, projet().string(), env, 0, 0);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(attendreQue([&] { return Pret(sessions_.Ecran(id).value_or("")); })) << *sessions_.Ecran(id);
  }
  // A session that shows texte and writes every byte it receives to fichier.
  fs::path enregistreur(const std::string& id, const std::string& texte = "pret") {
    const auto fichier = racine_ / (id + ".octets");
    auto r = sessions_.Ouvrir(id, {"sh", "-c", "stty raw -echo; printf '" + texte + "'; exec cat > '" + fichier.string() + "'"},
                              projet().string(), {}, 0, 0);
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_TRUE(ecranContient(id, texte));
    return fichier;
  }
  std::string ecran(const std::string& id) const { return sessions_.Ecran(id).value_or("(fermée)"); }

  std::vector<std::string> noms() const {
    std::vector<std::string> n;
    for (const auto& s : sessions_.Sessions()) n.push_back(s.Nom);
    return n;
  }
};

}  // namespace tovani::agents::essai
