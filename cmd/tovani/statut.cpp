// The status line: Claude Code's status data goes to the host, then the
// user's own status-line command, if any, draws the line as before.
#include <cstdio>

#include "outil.h"
#include "plateforme.h"

namespace tovani::outil {

int Statut(const Arguments& a) {
  auto r = Commune("statut");
  // The data speaks for the account (its limits), not for one agent.
  r.Agent.clear();
  r.Dossier.clear();
  r.Hook = LireEntree(maxEntree, attenteEntree);
  (void)Demander(r);

  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] != "--suite") continue;
    std::fflush(stdout);
    auto code = Executer(CommandeShell(), a[i + 1], r.Hook);
    return code ? *code : 1;
  }
  return 0;
}

}  // namespace tovani::outil
