// The companion tool's executable, carried inside the host at build time so
// that the installation can write it beside the host.
#pragma once

#include <cstdint>
#include <span>

namespace tovani::hote_cmd {

std::span<const std::uint8_t> OutilEmbarque();

}  // namespace tovani::hote_cmd
