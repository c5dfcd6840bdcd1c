/*
 * Runs Reduire on raw RGBA arrays, and Decoder and ApercuDe on encoded bytes. The reduction tests
 * build their images with uni, so sizes and samples can be compared exactly. The decoding tests
 * encode an image first, then check what comes back. The last test feeds bytes that are no usable
 * image and expects no preview.
 */
#include <png.h>

#include <gtest/gtest.h>

#include "boite/essai_boite_test.h"

namespace tovani::boite {
namespace {

// Pixels holds four bytes a pixel with no row padding, so l * h copies of c fill it.
Image uni(int l, int h, std::array<std::uint8_t, 4> c) {
  Image i{l, h, {}};
  for (int k = 0; k < l * h; ++k) i.Pixels.insert(i.Pixels.end(), c.begin(), c.end());
  return i;
}

TEST(Reduire, TaillesDuFiltre) {
  struct Cas {
    int l, h, cote, nl, nh;
  };
  // The long side comes down to cote and the other follows, rounded down: 3 x 1000 at 512 gives 3
  // * 512 / 1000 = 1. A side never falls to 0: 2000 x 1 at 1600 would give 0.8 and stays 1. An
  // image already within cote keeps its size.
  const Cas cas[] = {
      {1000, 750, 512, 512, 384}, {750, 1000, 512, 384, 512}, {512, 300, 512, 512, 300},
      {100, 50, 512, 100, 50},    {3, 1000, 512, 1, 512},     {2000, 1, 1600, 1600, 1},
  };
  for (const auto& c : cas) {
    const Image r = Reduire(uni(c.l, c.h, {1, 2, 3, 4}), c.cote);
    EXPECT_EQ(r.Largeur, c.nl) << c.l << "x" << c.h;
    EXPECT_EQ(r.Hauteur, c.nh) << c.l << "x" << c.h;
    EXPECT_EQ(r.Pixels.size(), static_cast<std::size_t>(c.nl) * static_cast<std::size_t>(c.nh) * 4);
    EXPECT_EQ(r.Pixels[0], 1);
    EXPECT_EQ(r.Pixels[3], 4);
  }
}

// Averages in 16 bits, then the high byte: 0 and 255 give 127.
TEST(Reduire, MoyenneDesEchantillons) {
  Image i = uni(4, 2, {0, 0, 0, 255});
  // Columns 1 and 3 become red, so each 2 x 2 block that makes one output pixel holds two 0 and
  // two 255.
  for (int x : {1, 3}) {
    for (int y : {0, 1}) i.Pixels[static_cast<std::size_t>(y * 4 + x) * 4] = 255;
  }
  const Image r = Reduire(i, 2);
  ASSERT_EQ(r.Largeur, 2);
  ASSERT_EQ(r.Hauteur, 1);
  EXPECT_EQ(r.Pixels, (std::vector<std::uint8_t>{127, 0, 0, 255, 127, 0, 0, 255}));
}

TEST(Decoder, JPEGReduitParSaDCT) {
  const std::string jpeg = essai::JPEG(4000, 3000);
  auto entiere = Decoder(jpeg);
  ASSERT_TRUE(entiere);
  EXPECT_EQ(entiere->Largeur, 4000);
  auto reduite = Decoder(jpeg, 512);
  ASSERT_TRUE(reduite);
  // The size passed to Decoder is a floor for the reduced decoding, not an exact target: 4000 / 4
  // = 1000 is still above 512.
  EXPECT_EQ(reduite->Largeur, 1000);  // 1/8 would give 500, under 512
  EXPECT_EQ(reduite->Hauteur, 750);
  auto petite = Decoder(essai::JPEG(300, 200), 512);
  ASSERT_TRUE(petite);
  EXPECT_EQ(petite->Largeur, 300);
}

TEST(Decoder, PNGEtGIF) {
  const Image source = uni(600, 20, {10, 200, 30, 255});
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = 600;
  png.height = 20;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t n = 0;
  // With a null buffer libpng only stores the needed size in n; the second call writes the bytes.
  ASSERT_TRUE(png_image_write_to_memory(&png, nullptr, &n, 0, source.Pixels.data(), 0, nullptr));
  std::string octets(n, '\0');
  ASSERT_TRUE(png_image_write_to_memory(&png, octets.data(), &n, 0, source.Pixels.data(), 0, nullptr));
  auto i = Decoder(octets);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->Largeur, 600);
  EXPECT_EQ(i->Pixels, source.Pixels);
  auto apercu = ApercuDe(octets);
  ASSERT_TRUE(apercu);
  // 20 * 512 / 600 = 17.07, rounded down to 17.
  EXPECT_EQ(essai::TailleJPEG(*apercu), (std::pair{512, 17}));

  // One red pixel.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                        "!\xf9\x04\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                        43);
  auto g = Decoder(gif);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Pixels, (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST(Decoder, OctetsAbimes) {
  const std::string jpeg = essai::JPEG(64, 64);
  for (const std::string& s : {std::string(), std::string("texte"), jpeg.substr(0, 20), std::string("\x89PNG\r\n\x1A\n", 8),
                               std::string("GIF89a\xff\xff\xff\xff", 10)}) {
    // The size tells which case failed, as the bytes may not be printable.
    EXPECT_FALSE(ApercuDe(s)) << s.size();
  }
  // Cut in the middle of its data: whatever it gives, it gives it safely.
  (void)ApercuDe(jpeg.substr(0, jpeg.size() / 2));
}

}  // namespace
}  // namespace tovani::boite
