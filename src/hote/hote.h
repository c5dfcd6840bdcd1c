// The host: owns the identity, the pairing store and the other long-lived
// components, the connected clients and the two servers (TLS on the LAN for
// phones, plain HTTP on 127.0.0.1 for the companion tool and the page).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agents/gestion.h"
#include "boite/boite.h"
#include "energie/energie.h"
#include "hote/push.h"
#include "identite/identite.h"
#include "jumelage/jumelage.h"
#include "modeles/modeles.h"
#include "sessions/sessions.h"
#include "systeme/taches.h"

namespace tovani::hote {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::string_view versionHote = "1.2.1";
inline constexpr int portTLS = 47800;
inline constexpr int portLocal = 47801;
inline constexpr auto delaiEnteteTLS = 15s;
inline constexpr auto delaiEnteteLocal = 10s;
inline constexpr auto graceArret = 2s;
inline constexpr auto periodeGrilles = 100ms;
inline constexpr auto periodeEcho = 16ms;   // a typing page sees its agent's screen at ~60/s
inline constexpr auto dureeFrappe = 1s;     // how long after a keystroke a page counts as typing

struct Configuration {
  fs::path Dossier;
  int Port = portTLS;
  int PortLocal = portLocal;
  fs::path FichierLocal;
  std::string Nom;
  std::string Version{versionHote};
  fs::path RacineFichiers;
  bool Tests = false;
};

Configuration ConfigurationApp();
// Creates the data folder when missing and makes it the user's alone.
Resultat<> PreparerDossier(const fs::path& dossier);
// $TOVANI_LOCAL, else ~/.config/tovani/hote-local.json.
fs::path FichierLocal();

class Client;
// Where replies to one incoming message go.
using Repondre = std::function<void(const MessageHote&)>;

class Hote {
 public:
  static Resultat<std::unique_ptr<Hote>> Nouveau(Configuration config);
  ~Hote();

  Resultat<> Demarrer();
  void Arreter();
  int Port() const;
  int PortLocal() const;

  std::vector<std::shared_ptr<Client>> Clients() const;
  std::size_t NombreClients() const;
  bool ConversationSuivie() const;  // some client follows an agent's chat
  std::set<std::string> AppareilsConnectes() const;
  std::set<std::string> AppareilsJumeles() const;
  void Diffuser(const tovani::MessageHote& message);
  tovani::Hote MessageHote() const;
  void Revoquer(const std::string& appareil);
  // One incoming message; `client` is null over HTTPS.
  void Recu(const std::shared_ptr<Client>& client, const Repondre& repondre, const MessageTelephone& m);
  jumelage::InfosJumelage InfosJumelage();
  // One command of the companion tool, a hook or a page; the host answers
  // its own, the agent manager the rest.
  agents::ReponseLocale Local(const RequeteLocale& requete);
  // The same, answered through fin, maybe later and from another thread: a
  // question an agent asks holds no thread while it waits.
  void LocalPuis(const RequeteLocale& requete, std::function<void(agents::ReponseLocale)> fin);
  // The desktop page's saved state ("terminal.json"), "{}" when unreadable.
  std::string EtatTerminal() const;
  // Asks every open page to show the agent; false when none is open.
  bool MontrerTerminal(const std::string& agent);
  // Restarts the pinned agents that no longer run; once, at start.
  void RelancerEpingles();
  // Warns the agents, then powers off once they are done (Eteindre); gives
  // at once how many agents are open.
  int EteindreProprement();

  Configuration Config;
  identite::Identite Identite;
  std::unique_ptr<jumelage::Jumelage> Jumelage;
  std::shared_ptr<sessions::Gestion> Sessions;
  std::unique_ptr<agents::Gestion> Agents;  // after Sessions: it goes first
  // The power manager; the tray's "Rester éveillé" calls
  // Energie->Regler(!Energie->AntiVeille(), std::nullopt).
  std::unique_ptr<energie::Gestion> Energie;  // after Agents: it goes first
  std::shared_ptr<hote::Push> Push;
  std::unique_ptr<boite::Boite> Boite;
  std::string JetonLocal;

  // Set before Demarrer unless said otherwise; unset means unavailable.
  // The assistant's jobs; each call ends by the context's deadline.
  std::function<std::string(const taches::Contexte&, const std::string& texte, const std::string& mode,
                            const std::string& agent)>
      Reformuler;
  std::function<std::optional<std::string>(const taches::Contexte&, const std::string& question,
                                           const std::vector<std::string>& choix, const std::string& ecran,
                                           const std::string& dossier)>
      Suggerer;
  std::function<std::map<std::string, std::string>(const taches::Contexte&, const std::string& demande,
                                                   const std::vector<tovani::Agent>& agents, bool tous)>
      Repartir;  // agent → instruction
  std::function<std::vector<tovani::MessageHote>(const std::string& nom, const std::string& valeur,
                                                 const std::optional<std::string>& demande)>
      Action;
  std::function<void(const std::string&)> Coller;
  std::function<Resultat<>()> Eteindre;
  std::function<Resultat<>()> AnnulerExtinction;  // withdraws what Eteindre scheduled
  std::function<void(const std::string& brut)> Entree;  // one input event from a phone; never waits
  std::function<void(const std::string& agent)> OuvrirTerminal;
  std::function<void(const std::string& titre, const std::string& texte)> Notifier;  // may be set later
  std::function<void(std::size_t)> SurClients;                                       // may be set later
  std::function<std::optional<tovani::Tailscale>()> Tailscale;
  std::function<std::string(const taches::Contexte&)> SourceIA;  // the assistant's source, for the welcome summary
  // Starts an agent on an account and folder, resuming the conversation when
  // not empty; gives the new agent's identifier.
  std::function<Resultat<std::string>(const std::string& compte, const std::string& dossier,
                                      const std::string& conversation)>
      NouvelAgent;
  // Waits that tests shorten.
  struct Delais {
    std::chrono::milliseconds action = 15s;  // POST /v1/action's wait for a reply
    std::chrono::milliseconds pong = 30s;    // a silent WebSocket is dropped; pinged after half
    std::chrono::milliseconds sourceIA = 1500ms;  // the welcome summary's wait for SourceIA
    std::chrono::milliseconds reformuler = 20s;   // "ia.reformuler"'s wait for Reformuler
    std::chrono::milliseconds suggestion = 40s;   // "ia.suggestion"'s and "repartir"'s wait for Suggerer, Repartir
    std::chrono::milliseconds corps = 30s;        // a request body that stops coming is dropped
    std::chrono::milliseconds poignee = 5s;       // a TLS handshake not done by then is dropped
    std::chrono::milliseconds grilles = periodeGrilles;  // the grid tick for followed screens
  } delais;

  // The PNG (base64) of a pairing link's QR code, "" when it cannot be made.
  std::function<std::string(std::string_view)> ImageQR;

  struct Impl;

 private:
  Hote();
  std::unique_ptr<Impl> impl_;
  friend class Client;
  friend Impl& Interne(Hote& h);
};

// The host's private state, for the package's own files and harnesses.
Hote::Impl& Interne(Hote& h);

}  // namespace tovani::hote
