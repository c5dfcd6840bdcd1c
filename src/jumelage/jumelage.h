// Pairing: the paired phones ("appareils.json"), the rotating six-digit code,
// the pairing window, the guessing lock-out, token issue and look-up, and the
// answers of the pairing endpoint and of the desktop page's pairing panel.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modeles/modeles.h"

namespace tovani::jumelage {

inline constexpr auto dureeCode = std::chrono::minutes(5);
inline constexpr auto dureeFenetre = std::chrono::minutes(10);
inline constexpr int essaisParCode = 5;
inline constexpr auto premierBlocage = std::chrono::seconds(30);  // doubled at each lock-out
inline constexpr auto blocageMax = std::chrono::minutes(15);
// Wrong codes and lock-outs count per source address. Across addresses a
// bucket bounds them too: it holds this many wrong codes and gains one back
// per period; empty, it refuses everyone. One address at its own bound
// never empties it; several guessing together do.
inline constexpr int essaisCommunsMax = 30;
inline constexpr auto recuperationEssai = std::chrono::minutes(1);
// Addresses remembered at most; past it those not locked out are forgotten.
inline constexpr std::size_t adressesSuiviesMax = 4096;
inline constexpr std::size_t octetsJeton = 32;
inline constexpr std::size_t limiteCorps = 65536;  // pairing request body
inline constexpr int tailleModuleQR = 6;
inline constexpr std::string_view fichierAppareils = "appareils.json";

struct Appareil {
  std::string ID, Nom, Modele, JetonSHA256;
  Date JumeleLe;
  std::optional<Date> VuLe;  // never seen while absent
  bool operator==(const Appareil&) const = default;
  static constexpr auto champs() {
    return std::tuple{json::champ("id", &Appareil::ID),          json::champ("nom", &Appareil::Nom),
                      json::champ("modele", &Appareil::Modele),  json::champ("jetonSHA256", &Appareil::JetonSHA256),
                      json::champ("jumeleLe", &Appareil::JumeleLe), json::champ("vuLe", &Appareil::VuLe, json::oe)};
  }
};

enum class Issue { Reussi, MauvaisCode, Bloque, Ferme };
struct Tentative {
  Issue issue;
  std::string jeton;  // in clear, only on success
};

struct CodeActuel {
  std::string Code;
  Date Fin;
};

// The pairing store; every operation may be called from any thread.
class Jumelage {
 public:
  using Horloge = std::function<Date()>;
  // Saves the list; runs outside the store's lock, one at a time.
  using Enregistreur = std::function<void(const std::vector<Appareil>&)>;

  // An empty clock means the system's; an empty writer, "appareils.json".
  static Jumelage Nouveau(const std::filesystem::path& dossier, Horloge horloge = {}, Enregistreur enregistreur = {});
  Jumelage(Jumelage&&) noexcept;
  ~Jumelage();

  CodeActuel Code();
  void Ouvrir();
  void Renouveler();
  std::vector<Appareil> Appareils() const;
  // `adresse` is the peer's: wrong codes and lock-outs count per address.
  Tentative Jumeler(std::string_view code, std::string_view id, std::string_view nom, std::string_view modele,
                    std::string_view adresse = {});
  std::optional<Appareil> AppareilPourJeton(std::string_view jeton) const;
  void MarquerVu(std::string_view id);
  void Revoquer(std::string_view id);

  // After a pairing, a renewal or a revocation, never under the lock. Set it
  // before the store is shared.
  std::function<void()> SurChangement;

 private:
  struct Etat;
  explicit Jumelage(std::unique_ptr<Etat> etat);
  void prevenir() const;
  std::unique_ptr<Etat> e_;
};

// SHA-256 of the text's bytes, 64 lowercase hexadecimal characters.
std::string Empreinte(std::string_view texte);

// The answer of POST /v1/jumelage to the body read so far (at most
// limiteCorps + 1 bytes are needed to tell an oversized one).
struct ReponseHTTP {
  int Statut = 0;
  std::string Corps;
  std::string Appareil;  // the phone just paired, on success: its older connections must go
};
ReponseHTTP RepondreJumelage(std::string_view corps, Jumelage& store, HoteJumele hote, std::string_view adresse = {});

// The pairing link and its address list ("," between addresses).
std::string Adresses(std::string_view ipLocale, std::string_view nomOrdinateur, std::string_view ipTailscale);
std::string LienJumelage(std::string_view nom, std::string_view adresses, int port, std::string_view code,
                         std::string_view empreinte);

struct InfosJumelage {
  std::string Lien, PNG, Code, Fin, Nom;
  std::vector<std::string> Appareils;
  bool operator==(const InfosJumelage&) const = default;
  static constexpr auto champs() {
    using I = InfosJumelage;
    return std::tuple{json::champ("lien", &I::Lien), json::champ("png", &I::PNG),   json::champ("code", &I::Code),
                      json::champ("fin", &I::Fin),   json::champ("nom", &I::Nom),   json::champ("appareils", &I::Appareils)};
  }
};
// qr turns the link into the PNG's base64 text, "" when it cannot.
using ImageQR = std::function<std::string(std::string_view lien)>;
InfosJumelage Informations(Jumelage& store, std::string_view nom, std::string_view adresses, int port,
                           std::string_view empreinte, const ImageQR& qr);

}  // namespace tovani::jumelage
