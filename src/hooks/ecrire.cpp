// Writing planned settings, each after a backup of the text it replaces.
#include <fmt/format.h>

#include "hooks/interne.h"
#include "systeme/systeme.h"

namespace tovani::hooks {

namespace {

constexpr std::string_view marqueSauvegarde = ".avant-tovani-";
// Beyond this many backups in one second something else is wrong.
constexpr int sauvegardesParSeconde = 100;

// "2025-03-01T09-15-00Z": UTC to the second, with no ":" so that every file
// system takes it.
std::string horodatage(Instant quand) {
  using namespace std::chrono;
  const auto secondes = floor<seconds>(quand);
  const auto jour = floor<days>(secondes);
  const year_month_day date(jour);
  const hh_mm_ss heure(secondes - jour);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), heure.hours().count(),
                     heure.minutes().count(), heure.seconds().count());
}

// The hooks pass and the status pass may back up one file within one second:
// the second backup takes the next free name, so the first, which holds the
// user's own text, is never replaced. The name is claimed with a hard link,
// which fails rather than replace, so two installers at once cannot collide.
Resultat<fs::path> sauvegarder(const fs::path& fichier, std::string_view texte, Instant quand) {
  std::string base = fichier.string();
  base += marqueSauvegarde;
  base += horodatage(quand);
  std::string provisoire = base;
  provisoire += ".ecriture-";
  provisoire += systeme::Hex(4);
  if (auto r = systeme::EcrireAtomique(provisoire, texte, permissionPrivee); !r) return std::unexpected(r.error());

  Resultat<fs::path> resultat = echec(base + " : trop de sauvegardes dans la même seconde");
  for (int n = 1; n <= sauvegardesParSeconde; ++n) {
    fs::path nom = n == 1 ? base : fmt::format("{}-{}", base, n);
    std::error_code ec;
    fs::create_hard_link(provisoire, nom, ec);
    if (!ec) {
      resultat = nom;
      break;
    }
    if (ec != std::errc::file_exists) {
      resultat = echec(nom.string() + " : " + ec.message());
      break;
    }
  }
  std::error_code ec;
  fs::remove(provisoire, ec);
  return resultat;
}

}  // namespace

Bilan Ecrire(const std::vector<Plan>& plans, Instant quand) {
  Bilan bilan;
  for (const auto& plan : plans) {
    std::error_code ec;
    if (fs::exists(plan.Fichier, ec)) {
      if (auto s = sauvegarder(plan.Fichier, plan.Avant, quand); !s) {
        bilan.Issue = echec("sauvegarde", s.error());
        return bilan;
      }
    }
    // A linked settings file (kept with the user's dotfiles, say) is
    // rewritten where it lives: replacing the link would cut it loose.
    fs::path cible = plan.Fichier;
    if (fs::is_symlink(fs::symlink_status(plan.Fichier, ec))) {
      cible = fs::canonical(plan.Fichier, ec);
      if (ec) {
        bilan.Issue = echec(plan.Fichier.string() + " : " + ec.message());
        return bilan;
      }
    }
    if (auto r = systeme::EcrireAtomique(cible, plan.Apres, permissionPrivee); !r) {
      bilan.Issue = std::unexpected(r.error());
      return bilan;
    }
    bilan.Ecrits.push_back(plan.Fichier);
  }
  return bilan;
}

}  // namespace tovani::hooks
