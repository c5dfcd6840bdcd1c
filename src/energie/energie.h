// Power: keeps the PC awake while it is useful, watches the battery, warns the
// agents and puts the PC to sleep when the battery runs low, and publishes
// the power state whenever it changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "modeles/modeles.h"

namespace tovani::energie {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::string_view nomReglages = "reglages.json";
inline constexpr std::int64_t seuilParDefaut = 10, seuilMin = 1, seuilMax = 50;
inline constexpr std::size_t capaciteDemandes = 4;  // keep-awake requests waiting for the worker
inline constexpr std::string_view racineAlimentation = "/sys/class/power_supply";

inline constexpr std::string_view messageAgents =
    "Batterie faible : enregistre tout ton travail, note dans le chat ce qui reste à faire, mets en pause les "
    "rendus, studios et serveurs que tu as lancés, puis arrête-toi.";
inline constexpr std::string_view pushVeille = "Batterie faible : mise en veille du système";
inline constexpr std::string_view pushExtinction = "Les agents ont enregistré leur travail : l'ordinateur s'éteint.";

// Every wait of the package; tests shorten them.
struct Delais {
  std::chrono::milliseconds premiere = 1s;      // first watch step after the start
  std::chrono::milliseconds periode = 30s;      // then one every period
  std::chrono::milliseconds garde = 180s;       // the low-battery sleep comes at the latest after this
  std::chrono::milliseconds avantSondage = 5s;  // agents warned: first look at them after this
  std::chrono::milliseconds sondage = 500ms;    // then this often
  int sondages = 360;                           // and at most this many times
};

// What the PC says of its power: a usable battery percentage, and mains.
struct Lecture {
  std::optional<std::int64_t> Batterie;
  bool Secteur = true;
  bool operator==(const Lecture&) const = default;
};

// Windows' SYSTEM_POWER_STATUS, as GetSystemPowerStatus fills it.
struct StatutAlimentation {
  std::uint8_t ACLineStatus = 0, BatteryFlag = 0, BatteryLifePercent = 0, SystemStatusFlag = 0;
  std::uint32_t BatteryLifeTime = 0, BatteryFullLifeTime = 0;
};
// The reading a status gives: none and mains unless it holds a system
// battery with a known percentage.
Lecture LireStatut(const StatutAlimentation& s);

// Where the system's services are reached; tests give their own.
struct Systeme {
  std::string bus;                          // D-Bus address of logind's bus; empty: the system bus
  std::chrono::milliseconds delaiBus = 5s;  // one logind call at most
  bool affichage = true;                    // false: leave the displays alone
  std::string ecran;                        // X display name; empty: $DISPLAY
};

// The system batteries and mains adapters under racine; none and mains
// when no battery gives a usable reading.
Lecture Alimentation(const fs::path& racine = racineAlimentation);
// The keep-awake action: true holds a logind sleep and idle inhibitor (and
// suspends the screen saver when a display is open), false lets them go.
std::function<void(bool)> Eveil(const Systeme& s = {});
// Displays off, then logind's suspend; a failure is logged.
void MettreEnVeille(const Systeme& s = {});
// logind's power-off in delaiExtinction, with this message to the sessions.
inline constexpr std::string_view messageExtinction = "Tovani : extinction demandée depuis le téléphone.";
inline constexpr auto delaiExtinction = 5s;
Resultat<> Eteindre(const Systeme& s = {});
// Withdraws a power-off that Eteindre scheduled.
Resultat<> AnnulerExtinction(const Systeme& s = {});
// logind's suspend, at once; the failure is given back.
Resultat<> Suspendre(const Systeme& s = {});
// Locks this user's session through logind ($XDG_SESSION_ID, else the
// session logind picks for the caller).
Resultat<> Verrouiller(const Systeme& s = {});

struct Options {
  Systeme systeme;
  fs::path alimentation{racineAlimentation};
};

class Gestion {
 public:
  // Defaults, then "reglages.json" of dossier.
  static std::unique_ptr<Gestion> Nouvelle(const fs::path& dossier, Options options = {});
  ~Gestion();  // stops and joins every task
  Gestion(const Gestion&) = delete;
  Gestion& operator=(const Gestion&) = delete;

  void Demarrer();
  void Arreter();  // safe twice
  tovani::Energie Etat();
  bool AntiVeille() const;
  // Changes the given settings (threshold held to 1–50), saves, then Appliquer.
  void Regler(std::optional<bool> antiVeille, std::optional<std::int64_t> seuil);
  void Appliquer();
  void Verifier();

  // Set before Demarrer; each one may stay unset.
  std::function<Lecture()> Lire;
  std::function<void(std::function<void()> ensuite)> PrevenirAgents;
  std::function<void(const std::string&)> Notifier;
  std::function<void()> MettreEnVeille;
  std::function<void(const tovani::Energie&)> Diffuser;
  std::function<std::size_t()> Connectes;  // phones, pages not counted
  std::function<void(bool)> Eveil;         // run by the worker alone, on its own thread
  Delais delais;

  struct Impl;

 private:
  Gestion();
  std::unique_ptr<Impl> impl_;
};

// Warning the agents before the PC sleeps or powers off.
struct Agents {
  std::function<std::vector<Agent>()> Liste;
  std::function<bool(const std::string& session, const std::vector<std::string>& touches)> Touches;
  std::function<bool(const std::string& session, std::string_view texte, bool entree)> Coller;
};
// Agents with a live session that work, wait or ask get the warning (a
// pending prompt dismissed first); their identifiers, in list order.
std::vector<std::string> Prevenir(const Agents& a);
// Waits until none of ids is working, within the bounds of d; false when stopped.
bool AttendreAgents(const Agents& a, const std::vector<std::string>& ids, const Delais& d, std::stop_token arret);
// Agents with a live session that are neither stopped nor finished.
int Ouverts(const std::vector<Agent>& liste);

}  // namespace tovani::energie
