// Between the icon's bus side and its dialog.
#pragma once

#include <string>

namespace tovani::icone::detail {

// A modal dialog on the display, until closed; false when no display can
// be opened.
bool dialogue(const std::string& titre, const std::string& texte);

}  // namespace tovani::icone::detail
