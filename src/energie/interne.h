// The package's private parts, shared by its translation units.
#pragma once

#include <optional>
#include <string>

#include "energie/energie.h"

namespace tovani::energie::detail {

// "reglages.json".
struct Reglages {
  bool AntiVeille = false;
  std::int64_t SeuilArret = seuilParDefaut;
  bool operator==(const Reglages&) const = default;
  static constexpr auto champs() {
    using json::champ;
    return std::tuple{champ("antiVeille", &Reglages::AntiVeille), champ("seuilArret", &Reglages::SeuilArret)};
  }
};

// Defaults for what the file lacks; a threshold of 0 is no threshold.
Reglages LireReglages(const fs::path& fichier);
Resultat<> EcrireReglages(const fs::path& fichier, const Reglages& r);
// A whole small file, none when it cannot be read.
std::optional<std::string> LireFichier(const fs::path& fichier);

// logind over D-Bus. Inhiber gives the inhibitor's descriptor, held open
// while it is wanted.
Resultat<int> Inhiber(const Systeme& s);
Resultat<> Suspendre(const Systeme& s);
// The power-off `dans` from now, with messageExtinction to the sessions.
Resultat<> ProgrammerExtinction(const Systeme& s, std::chrono::microseconds dans);
Resultat<> AnnulerExtinction(const Systeme& s);
Resultat<> VerrouillerSession(const Systeme& s, const std::string& session);

// The X display of s, when one opens; closed with the object.
class Ecran {
 public:
  explicit Ecran(const Systeme& s);
  ~Ecran();
  Ecran(const Ecran&) = delete;
  Ecran& operator=(const Ecran&) = delete;
  void EconomiseurSuspendu(bool suspendu);  // the screen saver and blanking
  void Eteindre();                          // displays off through DPMS

 private:
  bool utilisable();  // open, and its server still there
  void* affichage_ = nullptr;
  bool perdu_ = false;
};

}  // namespace tovani::energie::detail
