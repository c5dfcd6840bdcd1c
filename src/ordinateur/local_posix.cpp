// The real machine behind the actions: programs started detached, logind,
// the desktop-entry folders and the user's home.
#include <sys/wait.h>
#include <unistd.h>

#include "energie/energie.h"
#include "installation/installation.h"
#include "ordinateur/ordinateur.h"
#include "outils/outils.h"
#include "systeme/systeme.h"
#include "systeme/taches.h"

namespace tovani::ordinateur {

namespace {

constexpr auto periodeRecolte = 2s;  // how often a started program is looked at until it ends

taches::Echeancier& echeancier() {
  static taches::Echeancier e;
  return e;
}

// A started program is reaped once it ends, without a thread of its own.
void recolter(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
  echeancier().Programmer(periodeRecolte, [pid] { recolter(pid); });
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
  Systeme s;
  s.Lancer = lancer;
  s.Present = present;
  s.Verrouiller = verrouiller;
  s.Suspendre = [] { return energie::Suspendre(); };
  s.PlusTard = [](std::chrono::milliseconds d, std::function<void()> f) { echeancier().Programmer(d, std::move(f)); };
  s.LirePressePapiers = [] { return LirePressePapiers(); };
  s.Coller = [](const std::string& t) { return Coller(t); };
  s.Capture = [] { return Capture(); };
  fs::path maison = systeme::Maison();
  if (maison.empty()) maison = ".";
  s.Maison = maison;
  std::string donnees = systeme::Variable("XDG_DATA_HOME");
  s.Applications = {"/usr/share/applications",
                    donnees.empty() ? maison / ".local" / "share" / "applications" : fs::path(donnees) / "applications"};
  s.TopsParSeconde = ::sysconf(_SC_CLK_TCK);
  return s;
}

}  // namespace tovani::ordinateur
