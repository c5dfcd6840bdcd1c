// The companion tool's executable and the program's icon (the page's
// "icone.png"), carried inside the host at build time so that the
// installation can write them beside the host.
#pragma once

#include <cstdint>
#include <span>

namespace tovani::hote_cmd {

std::span<const std::uint8_t> OutilEmbarque();
std::span<const std::uint8_t> IconeEmbarquee();

}  // namespace tovani::hote_cmd
