// Errors are values: every fallible operation returns Resultat<T>.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tovani {

struct Erreur {
  std::string message;
};

template <class T = void>
using Resultat = std::expected<T, Erreur>;

inline std::unexpected<Erreur> echec(std::string message) {
  return std::unexpected(Erreur{std::move(message)});
}

// "prefixe : cause", the one way errors are wrapped.
inline Erreur envelopper(std::string_view prefixe, const Erreur& cause) {
  return Erreur{std::string(prefixe) + " : " + cause.message};
}

inline std::unexpected<Erreur> echec(std::string_view prefixe, const Erreur& cause) {
  return std::unexpected(envelopper(prefixe, cause));
}

}  // namespace tovani
