// The system's message box.
#include <windows.h>

#include "icone/interne.h"
#include "systeme/natif_windows.h"

namespace tovani::icone::detail {

// Converts both strings to wide text, blocks until the user closes the box, and returns false when
// the system could not show it.
bool dialogue(const std::string& titre, const std::string& texte) {
  return MessageBoxW(nullptr, systeme::natif::Large(texte).c_str(), systeme::natif::Large(titre).c_str(),
                     MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND) != 0;
}

}  // namespace tovani::icone::detail
