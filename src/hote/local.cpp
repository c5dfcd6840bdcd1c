// The routes of the loopback server (companion tool and desktop page).
#include "hote/interne.h"

namespace tovani::hote {

detail::Aiguillage Hote::Impl::routerLocal(const detail::RequeteHTTP&) {
  detail::Aiguillage a;
  a.limiteCorps = limiteCorpsOrdinaire;
  a.traiter = [](detail::RequeteHTTP&, std::stop_token) {
    detail::ReponseHTTP r;
    r.statut = 404;
    r.entetes = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.corps = "404 page not found\n";
    return r;
  };
  return a;
}

}  // namespace tovani::hote
