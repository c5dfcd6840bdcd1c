#include "agents/releve.h"

namespace tovani::agents::detail {

// The queue, its file and its rules come with the handover itself; until
// then a check hands nothing over.
std::vector<Annonce> Releve::Verifier(const std::vector<tovani::Agent>&, std::chrono::system_clock::time_point,
                                      const Donner&) {
  return {};
}

Releve NouvelleReleve(const std::filesystem::path&, const std::filesystem::path&) { return Releve{}; }

}  // namespace tovani::agents::detail
