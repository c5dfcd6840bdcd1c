// QR Code Model 2 for the pairing link: byte mode, level M, versions 1 to 15,
// and its rendering as a grayscale PNG image.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::qr {

inline constexpr std::string_view texteTropLong = "texte trop long pour le QR code";

// The encoded symbol, without quiet zone.
struct Code {
  int Taille = 0;                          // modules per side: 17 + 4 × version
  std::vector<std::vector<bool>> Modules;  // [ligne][colonne], true = dark

  // 8-bit grayscale PNG with a 4-module quiet zone, each module a square of
  // tailleModule pixels.
  Resultat<std::vector<std::uint8_t>> PNG(int tailleModule) const;
};

// The smallest version that holds the text's bytes as they are (UTF-8);
// texteTropLong past 412 bytes, the most version 15-M holds.
Resultat<Code> Encoder(std::string_view texte);

namespace detail {

inline constexpr int versionMin = 1;
inline constexpr int versionMax = 15;
inline constexpr int nombreMasques = 8;

// Encodes in the given version with the given mask instead of choosing them;
// lets tests compare the symbol with another encoder's, module for module.
Resultat<Code> EncoderForce(std::string_view texte, int version, int masque);

// The mask penalty of a whole symbol, Modules being Taille rows of Taille.
int Penalite(const Code& code);

}  // namespace detail

}  // namespace tovani::qr
