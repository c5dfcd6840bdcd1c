// The file box: files offered to the phone and files received from it. For
// now, the rule that makes a name sent by a client safe to create.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovani::boite {

// A client-supplied name reduced to a plain file name that cannot leave its
// folder nor name a device; none when nothing usable is left.
std::optional<std::string> NomRecu(std::string_view brut);

}  // namespace tovani::boite
