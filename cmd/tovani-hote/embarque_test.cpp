/*
 * Checks that each embedded span equals, in size and then byte for byte, the file whose path a
 * build macro gives.
 */
#include "embarque.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace tovani::hote_cmd {
namespace {

void memesOctets(const char* chemin, std::span<const std::uint8_t> e) {
  std::ifstream in(chemin, std::ios::binary);
  ASSERT_TRUE(in) << chemin;
  const std::vector<char> fichier((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Sizes must match first, because the comparison below reads e.size() bytes from the file's
  // buffer.
  ASSERT_EQ(e.size(), fichier.size()) << chemin;
  EXPECT_TRUE(std::equal(e.begin(), e.end(), reinterpret_cast<const std::uint8_t*>(fichier.data()))) << chemin;
}

TEST(Embarque, PorteLOutilEtLIconeTelsQuIlsOntEteConstruits) {
  memesOctets(TOVANI_OUTIL_CONSTRUIT, OutilEmbarque());
  EXPECT_EQ(OutilEmbarque()[0], 0x7f);  // an ELF executable
  memesOctets(TOVANI_ICONE_SOURCE, IconeEmbarquee());
  // A PNG begins with 0x89, then the letters P, N, G.
  EXPECT_EQ(IconeEmbarquee()[1], 'P');
}

}  // namespace
}  // namespace tovani::hote_cmd
