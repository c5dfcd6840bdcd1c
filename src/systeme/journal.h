// The log: one line per event, "YYYY/MM/DD HH:MM:SS message".
#pragma once

#include <cstdio>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tovani::journal {

// Where lines go (standard error until the host opens its log file).
void DefinirSortie(std::FILE* sortie);
void Ecrire(std::string_view message);

template <class... A>
void Log(fmt::format_string<A...> format, A&&... args) {
  Ecrire(fmt::format(format, std::forward<A>(args)...));
}

}  // namespace tovani::journal
