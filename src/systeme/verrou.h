// An exclusive lock on a file, held until the object goes away; the kernel
// releases it when the process dies, however it dies.
#pragma once

#include <filesystem>
#include <optional>

#include "systeme/erreur.h"

namespace tovani::systeme {

class Verrou {
 public:
  // Creates the file when missing (0600) and takes the lock without waiting:
  // none when another open of the file holds it, in this process or another.
  static Resultat<std::optional<Verrou>> Prendre(const std::filesystem::path& chemin);

  Verrou(Verrou&& autre) noexcept;
  Verrou& operator=(Verrou&& autre) noexcept;
  Verrou(const Verrou&) = delete;
  Verrou& operator=(const Verrou&) = delete;
  ~Verrou();

 private:
  explicit Verrou(int descripteur) : descripteur_(descripteur) {}
  int descripteur_ = -1;
};

}  // namespace tovani::systeme
