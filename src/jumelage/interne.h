// Shared by the package's files, not part of its surface.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "jumelage/jumelage.h"

namespace tovani::jumelage::detail {

inline constexpr int plageCode = 1'000'000;

// Six decimal digits, uniform over 000000..999999.
std::string NouveauCode();
std::string NouveauJeton();
// Equal texts, in a time that does not depend on where they differ.
bool EgauxTempsConstant(std::string_view a, std::string_view b);

// A missing or damaged file gives an empty list.
std::vector<Appareil> Charger(const std::filesystem::path& fichier);
// Two-space indented array, "[]" when empty.
std::string TexteAppareils(const std::vector<Appareil>& appareils);
// Failures are logged only: the list in memory stays authoritative.
void Enregistrer(const std::filesystem::path& fichier, const std::vector<Appareil>& appareils);

}  // namespace tovani::jumelage::detail
