// When a folder's state can stand for its listing. A folder's times have a
// granularity: an entry added within the tick of the state a listing saw,
// but after that listing, leaves the state as it was. So a state is trusted
// only once a listing that began at least one tick after the state was
// first seen found the folder still in it: anything later changes the state.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "boite/boite.h"
#include "boite/disque.h"

namespace tovani::boite {

// The box folder as its complete listings saw it.
struct Vue {
  disque::Etat etat;
  Monotone::time_point depuis;  // after the first listing that saw this state had read it
  Monotone::time_point prise;   // before the listing that gave `noms` began
  std::shared_ptr<const std::vector<std::string>> noms;
};

// Whether a folder still in the state of `v` holds exactly `v.noms`.
bool Sure(const Vue& v);

// The view after one more complete listing, of a folder in state `etat`,
// that began at `debut` and had read the state by `fin`. Overlapping
// rescans bring theirs in any order: the latest listing's names are kept.
Vue Retenir(const Vue* avant, const disque::Etat& etat, Monotone::time_point debut, Monotone::time_point fin,
            std::shared_ptr<const std::vector<std::string>> noms);

}  // namespace tovani::boite
