// A throw-away root and data folder, and files made to measure.
#pragma once

#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "boite/boite.h"

namespace tovani::boite::essai {

namespace fs = std::filesystem;

// Gives tests a temporary directory that lives as long as its Dossier object, plus helpers to
// write and read whole files and to make and measure JPEGs. The Racine fixture builds a fresh
// Boite in SetUp over two paths inside such a directory, so no test sees another's files.
class Dossier {
 public:
  Dossier() {
    // mkdtemp replaces the six X in place, so it needs a writable string that ends with them.
    std::string modele = (fs::temp_directory_path() / "tovani-boite-XXXXXX").string();
    chemin_ = ::mkdtemp(modele.data());
  }
  ~Dossier() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(chemin_, ec);
  }
  const fs::path& Chemin() const { return chemin_; }

 private:
  fs::path chemin_;
};

inline void Ecrire(const fs::path& p, std::string_view texte) {
  std::ofstream(p, std::ios::binary) << texte;
}

inline std::string Lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A JPEG of a smooth gradient.
inline std::string JPEG(int l, int h) {
  Image i{l, h, std::vector<std::uint8_t>(static_cast<std::size_t>(l) * static_cast<std::size_t>(h) * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < l; ++x) {
      auto* p = &i.Pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(l) + static_cast<std::size_t>(x)) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / l);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 128;
      p[3] = 255;
    }
  }
  // value() throws if encoding fails, which fails the test at once.
  return EncoderJPEG(i, 90).value();
}

// The size a JPEG declares, {0, 0} when it is none.
inline std::pair<int, int> TailleJPEG(const std::string& octets) {
  tjhandle tj = tjInitDecompress();
  int l = 0, h = 0, s = 0, c = 0;
  const bool ok = tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(octets.data()), octets.size(), &l, &h,
                                      &s, &c) == 0;
  tjDestroy(tj);
  return ok ? std::pair{l, h} : std::pair{0, 0};
}

class Racine : public ::testing::Test {
 protected:
  void SetUp() override {
    boite = Boite::Nouvelle(tmp.Chemin() / "racine", tmp.Chemin() / "donnees");
  }
  fs::path Donnees() const { return tmp.Chemin() / "donnees"; }

  // Declared before boite, so destroyed after it: the folder still exists while the box shuts
  // down.
  Dossier tmp;
  std::unique_ptr<Boite> boite;
};

}  // namespace tovani::boite::essai
