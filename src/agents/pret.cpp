// Whether a freshly started Claude Code shows its prompt.
#include <array>

#include "agents/lecture.h"

namespace tovani::agents {

namespace {

// Older versions showed the first marks; today's show one of the mode footers
// ("auto mode on", "manual mode on"...) under the input line.
constexpr std::array marquesPret{
    std::string_view{"? for shortcuts"},  std::string_view{"│ >"},           std::string_view{"> Try"},
    std::string_view{"bypass permissions"}, std::string_view{"auto mode"},     std::string_view{"manual mode on"},
    std::string_view{"accept edits on"},  std::string_view{"plan mode on"},
};

}  // namespace

bool Pret(std::string_view ecran) {
  for (auto m : marquesPret) {
    if (ecran.find(m) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace tovani::agents
