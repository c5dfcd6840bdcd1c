// A libvterm colour in the grid's code: 0 default, palette p → p + 1,
// 24-bit c → c + 257 (internal).
#pragma once

#include <vterm.h>

#include <cstdint>

namespace tovani::sessions::detail {

inline std::int32_t CodeCouleur(const VTermColor& c, bool avantPlan) {
  if (avantPlan ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return 0;
  if (VTERM_COLOR_IS_INDEXED(&c)) return static_cast<std::int32_t>(c.indexed.idx) + 1;
  return static_cast<std::int32_t>((c.rgb.red << 16) | (c.rgb.green << 8) | c.rgb.blue) + 257;
}

}  // namespace tovani::sessions::detail
