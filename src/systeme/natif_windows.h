// What the Windows layers share: UTF-8 to and from the system's UTF-16, the
// running executable's path, and the process's own environment.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovani::systeme::natif {

std::wstring Large(std::string_view utf8);
std::string Etroit(std::wstring_view utf16);
// Empty when the system does not say.
std::filesystem::path ExecutableCourant();
// "name=value" for each variable, without the shell's per-drive folders ("=C:=C:\…").
std::vector<std::string> Environnement();
// Variables as CreateProcessW takes them: each "name=value" ended by a NUL, then one more.
std::wstring BlocEnvironnement(const std::vector<std::string>& variables);

}  // namespace tovani::systeme::natif
