#include "embarque.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace tovani::hote_cmd {
namespace {

TEST(Embarque, PorteLOutilTelQuIlAEteConstruit) {
  std::ifstream in(TOVANI_OUTIL_CONSTRUIT, std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<char> fichier((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto e = OutilEmbarque();
  ASSERT_EQ(e.size(), fichier.size());
  EXPECT_TRUE(std::equal(e.begin(), e.end(), reinterpret_cast<const std::uint8_t*>(fichier.data())));
  EXPECT_EQ(e[0], 0x7f);  // an ELF executable
}

}  // namespace
}  // namespace tovani::hote_cmd
