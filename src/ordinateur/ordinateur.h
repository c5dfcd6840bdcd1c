// The phone's actions on the computer: applications, links, clipboard,
// running builds, today's prompts, screenshot, lock and sleep. Everything
// that changes the machine or reads the desktop goes through Systeme, so
// that tests see the call instead of its effect.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modeles/modeles.h"
#include "systeme/erreur.h"

namespace tovani::ordinateur {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Horloge = std::chrono::system_clock;

inline constexpr int coteCapture = 1600;   // the screenshot's longer side at most
inline constexpr int qualiteCapture = 80;  // its JPEG quality
inline constexpr auto attenteVeille = 1s;  // the reply leaves before the PC sleeps
inline constexpr std::size_t lignesLuesHistorique = 400;  // per profile, from the end
inline constexpr std::size_t lignesHistorique = 200;
inline constexpr std::size_t longueurPrompt = 2000;  // code points of one prompt shown

inline constexpr std::string_view appIntrouvable = "App introuvable sur ce PC.";
inline constexpr std::string_view lienRefuse = "Lien non pris en charge.";

// The machine as the actions see it; Local() gives the real one.
struct Systeme {
  // Starts a program detached from the host, by argument vector (no shell).
  std::function<Resultat<>(const std::vector<std::string>& argv)> Lancer;
  // Whether a program is on the PATH.
  std::function<bool(std::string_view programme)> Present;
  std::function<Resultat<>()> Verrouiller;
  std::function<Resultat<>()> Suspendre;
  // Runs f once, that long from now, off the caller's thread.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> PlusTard;
  std::function<Resultat<std::string>()> LirePressePapiers;
  std::function<Resultat<>(const std::string&)> Coller;
  // The primary monitor as a JPEG file's bytes.
  std::function<Resultat<std::vector<std::uint8_t>>()> Capture;
  std::vector<fs::path> Applications;  // desktop-entry folders, in precedence order
  fs::path Proc = "/proc";
  long TopsParSeconde = 100;  // the clock ticks of /proc/*/stat
  fs::path Maison;            // where the Claude Code profiles are
  std::function<Horloge::time_point()> Maintenant = [] { return Horloge::now(); };
};

// The real machine: the display named by DISPLAY, logind, the user's folders.
Systeme Local();

// The CLIPBOARD selection of the display named by DISPLAY, as UTF-8 text;
// "" when nobody offers text.
Resultat<std::string> LirePressePapiers();
Resultat<> Coller(const std::string& texte);
inline constexpr std::size_t limitePressePapiers = 16 << 20;  // bytes read from the clipboard at most
inline constexpr auto delaiPressePapiers = 3s;  // an owner that does not answer by then is given up
// The primary monitor (XRandR; the whole screen without one) as JPEG:
// XShm, XGetImage when shared memory is refused.
Resultat<std::vector<std::uint8_t>> Capture();

// One "mac.action" that the host does not answer itself; its replies in order.
std::vector<MessageHote> Executer(const Systeme& s, const std::optional<std::string>& demande,
                                  const std::string& nom, const std::string& valeur);

// A desktop entry's keys of the [Desktop Entry] group that matter here.
struct EntreeBureau {
  std::string Nom, Exec, Type;
  bool Cachee = false;  // NoDisplay or Hidden
};
std::optional<EntreeBureau> LireEntreeBureau(std::string_view texte);
// An Exec value split into arguments as the Desktop Entry format says, its
// field codes removed; none when its quoting is broken.
std::optional<std::vector<std::string>> DecouperExec(std::string_view exec);
// Application name → its desktop file, the first folder's first entry of a
// name winning; uninstallers, readmes and hidden entries left out.
std::map<std::string, fs::path> Raccourcis(const std::vector<fs::path>& dossiers);
// The names, sorted by their lowercase forms.
std::vector<std::string> Apps(const std::vector<fs::path>& dossiers);
// The argument vector that starts an entry: gio, else gtk-launch, else its Exec.
std::optional<std::vector<std::string>> CommandeLancement(const fs::path& entree,
                                                          const std::function<bool(std::string_view)>& present);
// Whether a link may be opened: http or https with a host.
bool LienAccepte(std::string_view url);

struct Processus {
  std::string Commande;
  std::string Dossier;  // no source fills it
  Horloge::time_point Debut;
};
// Every process of a /proc-like root with a command line; the start times
// from each stat and the root's boot time.
std::vector<Processus> LireProcessus(const fs::path& proc, long topsParSeconde, Horloge::time_point maintenant);
// The known long-running commands among them, "label · depuis durée", sorted, once each.
std::vector<std::string> Builds(const std::vector<Processus>& processus, Horloge::time_point maintenant);
// "12 min", "1 h 05".
std::string Duree(std::chrono::seconds ecoule);
// Today's prompts of every Claude Code profile under maison, newest first.
std::vector<std::string> Historique(Horloge::time_point debut, const fs::path& maison);
// Today at 00:00, local time.
Horloge::time_point DebutDuJour(Horloge::time_point maintenant);

// A screenshot's pixels (blue, green, red, unused) brought to coteCapture
// and encoded; the colours are put in order once the image is small.
Resultat<std::vector<std::uint8_t>> EncoderCapture(const std::uint8_t* bgrx, int largeur, int hauteur, std::size_t pasLigne);

}  // namespace tovani::ordinateur
