// Reading and re-encoding a profile's "settings.json".
#include <fstream>
#include <iterator>

#include <boost/json.hpp>

#include "hooks/interne.h"
#include "modeles/json.h"
#include "systeme/systeme.h"

namespace tovani::hooks {

namespace {

constexpr std::string_view nomReglages = "settings.json";
constexpr std::string_view objetVide = "{}";
constexpr std::size_t profondeurMax = 128;  // as the shared codec reads

// The Claude Code settings files as written back: readable, stable diffs.
constexpr json::Format formatReglages{.indentation = 2, .trier = true, .echapperHTML = false};

}  // namespace

namespace {

std::optional<bj::value> analyserAvec(std::string_view texte, bool utf8Invalide) {
  bj::parse_options options;
  options.allow_invalid_utf8 = utf8Invalide;
  options.max_depth = profondeurMax;
  boost::system::error_code ec;
  bj::value v = bj::parse(bj::string_view(texte.data(), texte.size()), ec, {}, options);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace

// Strict: a file with bytes that are not UTF-8 would come back with them
// replaced, so it is left alone instead.
std::optional<bj::value> analyser(std::string_view texte) { return analyserAvec(texte, false); }

Resultat<std::string> lireFichier(const fs::path& chemin) {
  auto texte = systeme::LireFichier(chemin);
  if (!texte && texte.error().message != systeme::dossierALaPlace) return echec("lecture impossible");
  return texte;
}

Resultat<Reglages> lire(const fs::path& profil) {
  Reglages r{profil / nomReglages, std::string(objetVide), {}};
  const auto laisse = r.chemin.string() + " : laissé tel quel";
  std::error_code ec;
  // Only a file that is not there at all starts from "{}": anything else in
  // its place (a folder, a broken link, an unreadable file) is left alone.
  if (fs::symlink_status(r.chemin, ec).type() != fs::file_type::not_found) {
    auto texte = lireFichier(r.chemin);
    if (!texte) return echec(laisse, texte.error());
    r.texte = std::move(*texte);
  }
  auto valeur = analyser(r.texte);
  if (!valeur && analyserAvec(r.texte, true)) return echec(laisse + " : pas de l'UTF-8 valide");
  if (!valeur) return echec(laisse + " : pas du JSON valide");
  if (valeur->is_object()) {
    r.objet = std::move(valeur->get_object());
  } else if (!valeur->is_null()) {
    return echec(laisse + " : pas un objet JSON");
  }
  return r;
}

std::optional<std::string> encoder(const bj::value& valeur) {
  auto texte = json::Reformater(bj::serialize(valeur), formatReglages);
  if (!texte) return std::nullopt;
  while (!texte->empty() && texte->back() == '\n') texte->pop_back();
  return std::move(*texte);
}

Passe planifier(const fs::path& maison, std::string_view cle, const Changement& changer) {
  Passe passe;
  for (const auto& profil : Profils(maison)) {
    auto lu = lire(profil);
    if (!lu) {
      passe.Ecartes.push_back(lu.error());
      continue;
    }
    auto nouveau = changer(*lu);
    if (!nouveau) continue;
    std::optional<std::string> apres;
    if (!lu->objet.contains(cle)) apres = Inserer(cle, nouveau->at(cle), lu->texte);
    if (!apres) {
      apres = encoder(*nouveau);
      if (!apres) {
        passe.Ecartes.push_back({lu->chemin.string() + " : laissé tel quel : encodage impossible"});
        continue;
      }
      *apres += '\n';
    }
    passe.Plans.push_back({lu->chemin, std::move(lu->texte), std::move(*apres)});
  }
  return passe;
}

}  // namespace tovani::hooks
