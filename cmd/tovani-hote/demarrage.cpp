#include "demarrage.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "agents/gestion.h"
#include "bonjour/bonjour.h"
#include "embarque.h"
#include "energie/energie.h"
#include "entrees/entrees.h"
#include "hote/hote.h"
#include "hote/push.h"
#include "icone/icone.h"
#include "installation/installation.h"
#include "ia/ia.h"
#include "options.h"
#include "ordinateur/ordinateur.h"
#include "outils/outils.h"
#include "page.h"
#include "plateau.h"
#include "push/push.h"
#include "processus.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"
#include "systeme/taches.h"

namespace tovani::hote_cmd {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto delaiNotificationInstalle = 2s;
// A signal that comes while the icon is not serving yet is passed on again.
constexpr auto relanceQuitter = 50ms;

constexpr const char* fichierJournal = "tovani-hote.log";
constexpr std::string_view messageDejaLance =
    "Tovani est déjà lancé. Pour installer cette version, quitte Tovani (icône près de l'horloge, Quitter) puis "
    "relance ce fichier.";

// Every message box of the start-up.
void erreur(const std::string& texte) { icone::Message("Tovani", texte); }

// Git and Claude Code for the agents, reported in the log and as notifications.
void preparerOutils(hote::Hote& h, std::stop_token arret) {
  outils::Preparation p;
  p.GitPresent = [] { return outils::GitPresent(systeme::Variable("PATH")); };
  p.TrouverClaude = [] { return agents::TrouverClaude(); };
  p.Executer = [arret](const outils::Commande& c) { return outils::Executer(c, arret); };
  p.Signaler = [&h](const std::string& titre, const std::string& texte) {
    journal::Log("{} : {}", titre, texte);
    if (h.Notifier) h.Notifier(titre, texte);
  };
  p.NouvelleCommande = [&h](outils::Commande c) { h.Agents->DefinirCommandeClaude(std::move(c)); };
  outils::Preparer(p);
}

// The tray's loop on this thread until "Quitter" or a signal; a desktop
// without a session bus keeps the host running until a signal.
void lancerIcone(icone::Icone& icone) {
  std::promise<void> signal;
  auto recu = signal.get_future();
  std::atomic<bool> fini{false};
  std::thread signaux([&] {
    attendreFin();
    signal.set_value();
    while (!fini) {
      icone.Quitter();
      std::this_thread::sleep_for(relanceQuitter);
    }
  });
  if (auto r = icone.Lancer(TexteBulle(0)); !r) {
    journal::Log("Icône : {} ; Tovani continue sans icône.", r.error().message);
    recu.wait();
  }
  fini = true;
  // Quit from the menu: the signal thread still waits and is woken so.
  if (recu.wait_for(0s) != std::future_status::ready) reveillerFin();
  signaux.join();
}

// The farewell names the folders of this system, which the user may delete.
std::string messageDesinstalle(const installation::Emplacements& e) {
  return fmt::format(
      "Tovani ne démarrera plus avec la session. Le dossier {} peut être supprimé ; tes données ({} et {}) sont "
      "gardées.",
      systeme::Abreger(e.Bin.parent_path().string()), systeme::Abreger(systeme::DossierDonnees().string()),
      systeme::Abreger(systeme::DossierTovani().string()));
}

}  // namespace

int Demarrer(const std::string& programme, const std::vector<std::string>& arguments) {
  rejoindreConsole();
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
  const installation::Emplacements lieux = installation::EmplacementsUtilisateur();
  if (o.desinstaller) {
    installation::Desinstaller(lieux);
    erreur(messageDesinstalle(lieux));
    return 0;
  }

  // Signals go to the console wait, and a peer that hangs up never ends us.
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
  // The installation comes before anything else is built, and may hand
  // over to the installed copy.
  if (!o.console) {
    const fs::path exe = installation::ExecutableCourant();
    if (!unSeul()) {
      if (installation::HorsInstallation(lieux, exe)) erreur(std::string(messageDejaLance));
      else ouvrirTerminalExistant(config.FichierLocal);
      return 0;
    }
    const installation::Contexte contexte{
        .Lieux = lieux,
        .Executable = exe,
        .OutilEmbarque = OutilEmbarque(),
        .IconePNG = IconeEmbarquee(),
        .Liberer = libererInstance,
        .Lancer = [&o](const fs::path& hote) {
          std::vector<std::string> arguments{std::string(installation::argumentPremier)};
          // Ports and announcement chosen for this run stay those of the installed copy.
          if (o.port != 0) arguments.insert(arguments.end(), {"--port", std::to_string(o.port)});
          if (o.sansBonjour) arguments.emplace_back("--sans-bonjour");
          if (installation::LancerDetache(hote, arguments)) return true;
          // This process goes on in its place: it takes the guard back.
          (void)unSeul();
          return false;
        },
    };
    if (installation::Installer(contexte)) return 0;
  }

  // 8. The host and its components.
  auto h = hote::Hote::Nouveau(config);
  if (!h) {
    erreur("Tovani ne peut pas démarrer : " + h.error().message);
    return 1;
  }
  hote::Hote& hote = **h;
  // 12. The phone's power-off.
  hote.Eteindre = [] { return energie::Eteindre(); };
  hote.AnnulerExtinction = [] { return energie::AnnulerExtinction(); };
  // The computer's actions and the phone as touchpad and keyboard.
  hote.Action = [machine = ordinateur::Local()](const std::string& nom, const std::string& valeur,
                                                const std::optional<std::string>& demande) {
    return ordinateur::Executer(machine, demande, nom, valeur);
  };
  hote.Coller = [](const std::string& texte) {
    if (auto r = ordinateur::Coller(texte); !r) journal::Log("presse-papiers : {}", r.error().message);
  };
  hote.Entree = [entrees = std::make_shared<entrees::Entrees>(entrees::InjecteurX11())](const std::string& brut) {
    entrees->Appliquer(brut);
  };

  // The tray's callbacks are in place before anything runs that reads them.
  auto icone = std::make_unique<icone::Icone>();
  if (!o.console) {
    icone->PNG.assign(IconeEmbarquee().begin(), IconeEmbarquee().end());
    Bureau bureau;
    bureau.Demarrage = [lieux] { return !installation::DemarrageAuto(lieux).empty(); };
    bureau.DefinirDemarrage = [lieux](bool actif) { installation::DefinirDemarrage(lieux, actif); };
    bureau.AntiVeille = [&hote] { return hote.Energie->AntiVeille(); };
    bureau.Regler = [&hote](bool actif) { hote.Energie->Regler(actif, std::nullopt); };
    bureau.OuvrirDossier = [dossier = config.RacineFichiers] {
      (void)installation::LancerDetache("xdg-open", {dossier.string()});
    };
    BrancherIcone(hote, *icone, std::move(bureau));
  }

  // 9.–10. The assistant, its jobs bound to the host.
  const auto assistant = ia::IA::Nouvelle();
  hote.Reformuler = std::bind_front(&ia::IA::Reformuler, assistant);
  hote.SourceIA = std::bind_front(&ia::IA::Source, assistant);
  hote.Suggerer = std::bind_front(&ia::IA::Suggerer, assistant);
  hote.Repartir = std::bind_front(&ia::IA::Repartir, assistant);

  // 15. Agents find the companion tool beside the host first on their PATH
  // (set before the manager's loop starts, which reads it without a lock).
  if (const fs::path exe = installation::ExecutableCourant(); !exe.empty()) {
    std::string chemin = "PATH=" + fs::path(exe).parent_path().string();
    chemin += ":";
    chemin += systeme::Variable("PATH");
    hote.Agents->EnvSup.push_back(std::move(chemin));
  }

  // 12. The desktop page: an open one shows the agent and comes forward,
  // else a new window opens. The console mode opens no window.
  if (!o.console) {
    hote.OuvrirTerminal = [&hote](const std::string& agent) {
      if (hote.MontrerTerminal(agent) && devant()) return;
      ouvrirPage(hote.PortLocal(), hote.JetonLocal, agent);
    };
  }

  // 13. Notifications to the iPhone, only with the push key.
  hote::BrancherPush(hote, push::CleQuimo());

  // 14. Listening.
  if (auto r = hote.Demarrer(); !r) {
    erreur("Tovani ne peut pas démarrer : " + r.error().message);
    return 1;
  }

  // 16.–17. Pinned agents of the desktop page come back, and the tray host
  // gets its tools, in the background.
  taches::Groupe fond;
  fond.Lancer([&hote](std::stop_token) { hote.RelancerEpingles(); });
  if (!o.console) fond.Lancer([&hote](std::stop_token arret) { preparerOutils(hote, arret); });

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

  // 21. Waiting: the console until a signal, the tray until "Quitter".
  if (o.console) {
    std::cout << fmt::format("Tovani {} : port {}. Code de jumelage : {}. Ctrl+C pour arrêter.\n", hote::versionHote,
                             hote.Port(), code)
              << std::flush;
    attendreFin();
  } else {
    if (o.premier) {
      fond.Lancer([&hote](std::stop_token) {
        if (hote.OuvrirTerminal) hote.OuvrirTerminal("");
      });
      fond.Lancer([&hote](std::stop_token arret) {
        if (!taches::Dormir(arret, delaiNotificationInstalle)) return;
        if (hote.Notifier) {
          hote.Notifier("Tovani est installé",
                        "Il démarre avec la session. Code de jumelage pour l'iPhone : " + hote.Jumelage->Code().Code);
        }
      });
    }
    lancerIcone(*icone);
  }

  // 22. Shutdown; the icon's actions end before the host goes.
  hote.Arreter();
  fond.Arreter();
  hote.SurClients = {};
  hote.Notifier = {};
  icone.reset();
  if (annonce) annonce->Retirer();
  h->reset();
  return 0;
}

}  // namespace tovani::hote_cmd
