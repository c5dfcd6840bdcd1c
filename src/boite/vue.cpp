// The trust a folder's state earns from its listings.
#include "boite/vue.h"

#include <algorithm>

namespace tovani::boite {

bool Sure(const Vue& v) { return v.prise - v.depuis >= grainHorodatage; }

Vue Retenir(const Vue* avant, const disque::Etat& etat, Monotone::time_point debut, Monotone::time_point fin,
            std::shared_ptr<const std::vector<std::string>> noms) {
  // A new state starts with prise no later than depuis, so Sure refuses it until another listing.
  if (!avant || !(avant->etat == etat)) return Vue{etat, fin, debut, std::move(noms)};
  Vue v = *avant;
  // An overlapping listing may finish last yet have seen the state first.
  v.depuis = std::min(v.depuis, fin);
  if (debut >= v.prise) {
    v.prise = debut;
    v.noms = std::move(noms);
  }
  return v;
}

}  // namespace tovani::boite
