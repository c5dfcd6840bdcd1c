// Golden screens of the tests, 160 × 48 as the emulator's text gives them.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tovani::agents::test {

inline std::string Ecran(const std::string& nom) {
  std::ifstream f(std::string(TOVANI_DONNEES_TEST) + "/" + nom, std::ios::binary);
  EXPECT_TRUE(f) << nom;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace tovani::agents::test
