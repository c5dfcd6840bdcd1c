#include "demarrage.h"

#include <csignal>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "bonjour/bonjour.h"
#include "hote/hote.h"
#include "ia/ia.h"
#include "options.h"
#include "processus.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::hote_cmd {

namespace fs = std::filesystem;

namespace {

constexpr const char* fichierJournal = "tovani-hote.log";
constexpr std::string_view messageDesinstalle =
    "Tovani ne démarrera plus avec Windows. Le dossier %LOCALAPPDATA%\\Tovani peut être supprimé ; tes données "
    "(%APPDATA%\\Tovani et ~\\Tovani) sont gardées.";
constexpr std::string_view messageDejaLance =
    "Tovani est déjà lancé. Pour installer cette version, quitte Tovani (icône près de l'horloge, Quitter) puis "
    "relance ce fichier.";

}  // namespace

int Demarrer(const std::string& programme, const std::vector<std::string>& arguments) {
  // 1. Options.
  Analyse a = AnalyserOptions(arguments);
  if (a.issue == Issue::Aide) {
    std::fputs(Utilisation(programme).c_str(), stdout);
    return 0;
  }
  if (a.issue == Issue::Erreur) {
    std::fprintf(stderr, "%s\n%s", a.message.c_str(), Utilisation(programme).c_str());
    return 2;
  }
  const Options o = a.options;

  // 2. Uninstalling builds no host and opens nothing.
  if (o.desinstaller) {
    erreur(std::string(messageDesinstalle));
    return 0;
  }

  // Signals go to the console wait, and a peer that hangs up never ends us.
  std::signal(SIGPIPE, SIG_IGN);
  preparerSignaux();

  // 3.–5. Configuration, data folder, log.
  hote::Configuration config = hote::ConfigurationApp();
  if (o.port != 0) {
    config.Port = o.port;
    config.PortLocal = o.port + 1;
  }
  // A folder that cannot be made is reported once the host is built. The
  // console mode logs to standard error and leaves no file behind.
  if (hote::PreparerDossier(config.Dossier) && !o.console) {
    if (std::FILE* f = ouvrirJournal(config.Dossier / fichierJournal)) journal::DefinirSortie(f);
  }

  // 6.–7. One interactive host at a time; the console mode skips the guard.
  if (!o.console) {
    if (!unSeul()) {
      if (horsInstallation()) erreur(std::string(messageDejaLance));
      else journal::Log("Tovani est déjà lancé.");
      return 0;
    }
  }

  // 8. The host and its components.
  auto h = hote::Hote::Nouveau(config);
  if (!h) {
    erreur("Tovani ne peut pas démarrer : " + h.error().message);
    return 1;
  }
  hote::Hote& hote = **h;

  // 9.–10. The assistant, its jobs bound to the host.
  const auto assistant = ia::IA::Nouvelle();
  hote.Reformuler = std::bind_front(&ia::IA::Reformuler, assistant);
  hote.SourceIA = std::bind_front(&ia::IA::Source, assistant);
  hote.Suggerer = std::bind_front(&ia::IA::Suggerer, assistant);
  hote.Repartir = std::bind_front(&ia::IA::Repartir, assistant);

  // 15. Agents find the companion tool beside the host first on their PATH
  // (set before the manager's loop starts, which reads it without a lock).
  if (const std::string exe = executable(); !exe.empty()) {
    std::string chemin = "PATH=" + fs::path(exe).parent_path().string();
    chemin += ":";
    chemin += systeme::Variable("PATH");
    hote.Agents->EnvSup.push_back(std::move(chemin));
  }

  // 14. Listening.
  if (auto r = hote.Demarrer(); !r) {
    erreur("Tovani ne peut pas démarrer : " + r.error().message);
    return 1;
  }

  // 16. Pinned agents of the desktop page come back, in the background.
  std::thread epingles([&hote] { hote.RelancerEpingles(); });

  // 18. The announcement on the local network.
  std::optional<bonjour::Annonce> annonce;
  if (!o.sansBonjour) {
    auto p = bonjour::Publier(hote.Identite.HostID, config.Nom, static_cast<std::uint16_t>(hote.Port()));
    if (p) {
      annonce = std::move(*p);
    } else {
      journal::Log("Bonjour : {} (le téléphone peut toujours se connecter par l'adresse IP)", p.error().message);
    }
  }

  // 19.–20. The start-up line.
  const std::string code = hote.Jumelage->Code().Code;
  journal::Log("Tovani {} démarré sur {}, port {}, canal local {}. Code de jumelage : {}", hote::versionHote,
               config.Nom, hote.Port(), hote.PortLocal(), code);

  // 21. Waiting: the console until a signal; the tray mode waits the same way
  // until it has its icon.
  if (o.console) {
    std::cout << fmt::format("Tovani {} : port {}. Code de jumelage : {}. Ctrl+C pour arrêter.\n", hote::versionHote,
                             hote.Port(), code)
              << std::flush;
  }
  attendreFin();

  // 22. Shutdown.
  hote.Arreter();
  epingles.join();
  if (annonce) annonce->Retirer();
  h->reset();
  return 0;
}

}  // namespace tovani::hote_cmd
