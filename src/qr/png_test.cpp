/*
 * Checks the PNG rendering by decoding it again: a text goes through Encoder and PNG, lire returns
 * the image's size and gray values, and each pixel is compared with the module it comes from. The
 * second test covers refusals, for module sizes out of range and for a grid that contradicts
 * Taille.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "qr/qr.h"

namespace tovani::qr {
namespace {

struct Image {
  int largeur = 0, hauteur = 0;
  std::vector<std::uint8_t> gris;
};

// Decodes with libpng, requiring an 8-bit single-channel file.
Image lire(const std::vector<std::uint8_t>& octets) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, octets.data(), octets.size())) << image.message;
  // Colour type 0 (grayscale) and bit depth 8, as they stand in the IHDR chunk.
  EXPECT_GE(octets.size(), 26u);
  EXPECT_EQ(octets[24], 8) << "profondeur";
  EXPECT_EQ(octets[25], 0) << "type de couleur";
  Image resultat{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  image.format = PNG_FORMAT_GRAY;
  // The size follows from the format as well as the dimensions, so the format is set first: one
  // byte per pixel here.
  resultat.gris.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, resultat.gris.data(), 0, nullptr)) << image.message;
  return resultat;
}

TEST(PNG, Version1EnModulesDe6) {
  const auto code = Encoder("tovani");
  ASSERT_TRUE(code);
  ASSERT_EQ(code->Taille, 21);
  const auto octets = code->PNG(6);
  ASSERT_TRUE(octets) << octets.error().message;
  const Image image = lire(*octets);
  // 6 × (21 + 2 × 4) pixels.
  ASSERT_EQ(image.largeur, 174);
  ASSERT_EQ(image.hauteur, 174);

  // Every pixel: white in the 4-module margin, else its module's colour.
  for (int y = 0; y < 174; ++y) {
    for (int x = 0; x < 174; ++x) {
      // Pixels 0 to 23 give -4 to -1, 24 gives 0, 149 gives 20, and 150 gives 21, past the symbol.
      const int ligne = y / 6 - 4, colonne = x / 6 - 4;
      const bool dedans = ligne >= 0 && ligne < 21 && colonne >= 0 && colonne < 21;
      const int attendu = dedans && code->Modules[ligne][colonne] ? 0 : 255;
      ASSERT_EQ(image.gris[y * 174 + x], attendu) << "pixel (" << x << ", " << y << ")";
    }
  }
}

TEST(PNG, TaillesRefusees) {
  const auto code = Encoder("tovani");
  ASSERT_TRUE(code);
  for (int taille : {0, -3, 100000}) EXPECT_FALSE(code->PNG(taille)) << taille;
  // One row short: 20 rows where Taille says 21.
  Code boiteux{21, std::vector<std::vector<bool>>(20, std::vector<bool>(21))};
  EXPECT_FALSE(boiteux.PNG(6));
}

}  // namespace
}  // namespace tovani::qr
