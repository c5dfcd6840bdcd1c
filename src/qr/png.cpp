// Rendering as an 8-bit grayscale PNG through libpng's simplified writer,
// which reports failures in the image record instead of jumping out.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "qr/qr.h"

namespace tovani::qr {
namespace {

constexpr int zoneCalme = 4;  // light modules around the symbol
constexpr std::uint8_t noir = 0;
constexpr std::uint8_t blanc = 255;
// Keeps the image (and its buffer) of a version-15 code under about 30 MB.
constexpr int tailleModuleMax = 64;

}  // namespace

Resultat<std::vector<std::uint8_t>> Code::PNG(int tailleModule) const {
  if (tailleModule < 1 || tailleModule > tailleModuleMax) {
    return echec("taille de module invalide pour le QR code : " + std::to_string(tailleModule));
  }
  const bool forme = Taille >= 0 && Modules.size() == static_cast<std::size_t>(Taille) &&
                     std::all_of(Modules.begin(), Modules.end(), [&](const auto& ligne) {
                       return ligne.size() == static_cast<std::size_t>(Taille);
                     });
  if (!forme) return echec("QR code mal formé");
  const int cote = tailleModule * (Taille + 2 * zoneCalme);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(cote) * cote, blanc);
  for (int i = 0; i < Taille; ++i) {
    for (int j = 0; j < Taille; ++j) {
      if (!Modules[i][j]) continue;
      for (int dy = 0; dy < tailleModule; ++dy) {
        const std::size_t y = static_cast<std::size_t>(zoneCalme + i) * tailleModule + dy;
        const std::size_t x = static_cast<std::size_t>(zoneCalme + j) * tailleModule;
        std::memset(&pixels[y * cote + x], noir, tailleModule);
      }
    }
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(cote);
  image.height = static_cast<png_uint_32>(cote);
  image.format = PNG_FORMAT_GRAY;

  // First call sizes the output, second fills it.
  png_alloc_size_t taille = 0;
  if (!png_image_write_to_memory(&image, nullptr, &taille, 0, pixels.data(), 0, nullptr)) {
    return echec(std::string("image PNG du QR code : ") + image.message);
  }
  std::vector<std::uint8_t> octets(taille);
  if (!png_image_write_to_memory(&image, octets.data(), &taille, 0, pixels.data(), 0, nullptr)) {
    return echec(std::string("image PNG du QR code : ") + image.message);
  }
  octets.resize(taille);
  return octets;
}

}  // namespace tovani::qr
