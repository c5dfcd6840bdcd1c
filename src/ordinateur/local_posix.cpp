// The real machine behind the actions: programs started detached, logind,
// the desktop-entry folders and the user's home.
#include <sys/wait.h>
#include <unistd.h>

#include "energie/energie.h"
#include "installation/installation.h"
#include "ordinateur/interne.h"
#include "outils/outils.h"
#include "systeme/systeme.h"

namespace tovani::ordinateur {

namespace {

constexpr auto periodeRecolte = 2s;  // how often a started program is looked at until it ends

// A started program is reaped once it ends, without a thread of its own.
void recolter(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
  detail::Echeancier().Programmer(periodeRecolte, [pid] { recolter(pid); });
}

Resultat<> lancer(const std::vector<std::string>& commande) {
  if (commande.empty()) return echec("commande vide");
  const int pid = installation::DemarrerDetache(commande.front(), {commande.begin() + 1, commande.end()});
  if (pid <= 0) return echec(commande.front() + " : introuvable");
  recolter(pid);
  return {};
}

bool present(std::string_view programme) { return !systeme::SurLeChemin(programme).empty(); }

Resultat<> verrouiller() {
  auto r = energie::Verrouiller();
  if (r) return {};
  // Without logind's answer, its own client may still reach it another way.
  if (outils::Executer({"loginctl", "lock-session"})) return {};
  return std::unexpected(r.error());
}

}  // namespace

Systeme Local() {
  Systeme s = detail::Commun();
  s.Lancer = lancer;
  s.Present = present;
  s.Verrouiller = verrouiller;
  std::string donnees = systeme::Variable("XDG_DATA_HOME");
  s.Applications = {"/usr/share/applications", donnees.empty() ? s.Maison / ".local" / "share" / "applications"
                                                                : fs::path(donnees) / "applications"};
  s.TopsParSeconde = ::sysconf(_SC_CLK_TCK);
  return s;
}

}  // namespace tovani::ordinateur
