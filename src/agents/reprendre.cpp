// A conversation continued by a new agent, possibly under another account:
// its transcript is copied into that account's profile first, since Claude
// Code resumes only the conversations it finds in its own.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "agents/interne.h"
#include "agents/lancement.h"
#include "conversations/conversations.h"
#include "sessions/sessions.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::agents {

namespace fs = std::filesystem;

namespace detail {

namespace {

using Montre = std::chrono::steady_clock;

constexpr fs::perms permissionFichierCopie = fs::perms::owner_read | fs::perms::owner_write;

std::unexpected<tovani::Erreur> echecChemin(const fs::path& p, const std::error_code& ec) {
  return echec(fmt::format("{} : {}", p.string(), ec.message()));
}

// Paths compare as the file system of the agents' system does: ignoring case.
bool memeChemin(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  auto texte = [&](const fs::path& p) {
    auto s = fs::absolute(p, ec).lexically_normal().string();
    for (auto& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  return texte(a) == texte(b);
}

Resultat<std::string> lire(const fs::path& p) {
  auto texte = systeme::LireFichier(p);
  if (!texte) return echecChemin(p, std::make_error_code(std::errc::io_error));
  return texte;
}


}  // namespace

Resultat<> CopierConversation(const fs::path& transcript, const fs::path& dossierProjet) {
  if (auto r = systeme::CreerDossierPrive(dossierProjet); !r) return r;
  const auto dest = dossierProjet / transcript.filename();
  if (memeChemin(dest, transcript)) return {};  // already in that profile

  std::error_code ec;
  const auto source = fs::last_write_time(transcript, ec);
  if (ec) return echecChemin(transcript, ec);
  std::error_code ecDest;
  const auto cible = fs::last_write_time(dest, ecDest);
  // A newer copy is the conversation continued there: keep it.
  if (ecDest || cible < source) {
    auto octets = lire(transcript);
    if (!octets) return std::unexpected(octets.error());
    if (auto r = systeme::EcrireAtomique(dest, *octets, permissionFichierCopie); !r) return r;
  }

  // Claude Code keeps a conversation's tool results beside it, in a folder of its name.
  auto compagnon = transcript;
  compagnon.replace_extension();
  const auto copieCompagnon = dossierProjet / compagnon.filename();
  if (fs::is_directory(compagnon, ec) && !fs::exists(copieCompagnon, ec)) {
    fs::copy(compagnon, copieCompagnon, fs::copy_options::recursive, ec);  // a partial copy still resumes
  }
  return {};
}

}  // namespace detail

std::expected<std::string, Erreur> Gestion::Reprendre(const std::string& agent, const std::string& compte) {
  auto& e = *etat_;
  std::string session, dossier;
  {
    std::lock_guard v(e.mu);
    const auto externe = std::find_if(e.externes.begin(), e.externes.end(),
                                      [&](const auto& p) { return p.second.id == agent; });
    if (externe != e.externes.end()) {
      session = externe->second.sessionClaude;
      dossier = externe->second.dossier;
    } else {
      if (const auto it = e.infos.find(agent); it != e.infos.end() && it->second.SessionClaude) {
        session = *it->second.SessionClaude;
      }
      for (const auto& a : e.derniers) {
        if (a.ID == agent) dossier = a.Dossier;
      }
    }
  }
  if (session.empty() || dossier.empty()) {
    return detail::refusLancement("Conversation de cet agent inconnue (il doit avoir parlé au moins une fois depuis Tovani).");
  }
  const auto config = detail::Configuration(compte, Maison);
  if (!config) return detail::refusLancement(fmt::format("Compte inconnu : {}", compte));
  const auto transcript = conversations::Journal(session, Maison);
  if (transcript.empty()) return detail::refusLancement("Conversation introuvable sur cet ordinateur.");

  const auto profil = detail::dossierCompte(compte, Maison);
  if (auto r = detail::CopierConversation(transcript, profil / "projects" / transcript.parent_path().filename()); !r) {
    return detail::refusLancement(fmt::format("Copie de la conversation impossible : {}", r.error().message));
  }
  {
    // Claude Code goes on writing in the copy: the reader of the old file
    // would show a conversation that no longer moves.
    std::lock_guard v(e.mu);
    e.lecteurs.erase(session);
    e.absents.erase(session);
    e.Modifie();
  }
  if (auto d = conversations::DossierConversation(transcript); !d.empty()) {
    if (std::error_code ec; fs::is_directory(d, ec)) dossier = std::move(d);
  }

  std::set<std::string> avant;
  for (const auto& s : Sessions.Sessions()) avant.insert(s.Nom);
  e.taches.Lancer([&e, compte, dossier, session](std::stop_token arret) {
    auto r = detail::nouveau(e, compte, dossier, {}, session, false, arret);
    if (!r) journal::Log("Reprise de {} sur {} : {}", session, compte, r.error().Message);
  });

  // The new agent is the first session of the account that was not there.
  using Montre = std::chrono::steady_clock;
  const auto& attentes = e.attentes;
  const auto debut = Montre::now();
  const auto jeton = e.taches.Jeton();
  std::string id;
  for (;;) {
    if (id.empty()) {
      for (const auto& s : Sessions.Sessions()) {
        if (!avant.contains(s.Nom) && CompteEtNumero(s.Nom).first == compte) {
          id = s.Nom;
          break;
        }
      }
    }
    const auto ecoule = Montre::now() - debut;
    if (!id.empty() && ecoule > attentes.reprise - attentes.repriseMarge) {
      if (Sessions.Existe(id)) return id;
      return detail::refusLancement(fmt::format("Claude n'a pas pu reprendre la conversation sur {}.", compte));
    }
    if (ecoule >= attentes.reprise) break;
    const auto reste = attentes.reprise - ecoule;
    if (!taches::Dormir(jeton, std::min<Montre::duration>(attentes.controle, reste))) break;
  }
  if (!id.empty()) return id;
  return detail::refusLancement("Le nouvel agent ne s'est pas ouvert.");
}

}  // namespace tovani::agents
