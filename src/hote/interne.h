// The host's private state, shared by its translation units.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <utility>

#include "hote/client.h"
#include "hote/hote.h"
#include "hote/reseau.h"
#include "systeme/taches.h"
#include "systeme/verrou.h"

namespace tovani::hote {

inline constexpr int idTLS = 1;
inline constexpr int idLocal = 2;
inline constexpr std::size_t limiteAction = 1 << 20;
inline constexpr std::size_t limiteCorpsOrdinaire = 64 * 1024;

inline constexpr std::string_view pasDisponible = "Pas encore disponible sur cet ordinateur.";
inline constexpr std::string_view tropDeDemandes = "Trop de demandes en cours";

// Work from peers runs on this many threads, with this many tasks waiting
// at most; a client has its messages handled in order, one at a time.
inline constexpr std::size_t filsTravail = 16;
inline constexpr std::size_t capaciteTravail = 4096;
// What one client may have received and not yet handled, in bytes; past it
// the connection closes with 1008.
inline constexpr std::size_t limiteRecusOctets = 2 * detail::limiteMessageWS;
inline constexpr std::uint16_t fermeturePolitique = 1008;
inline constexpr std::uint16_t fermetureSurcharge = 1013;  // the host cannot take more work now
// Background commands one client (a page, a phone, a device over HTTPS) may
// have waiting at once: well below the pool's threads.
inline constexpr int limiteEnCours = 4;
// The longest text typed or pasted into a terminal at once.
inline constexpr std::size_t limiteTexteAgent = 1 << 20;
inline constexpr std::string_view texteTropLong = "Texte trop long (1 Mio au plus).";

// Connections each listener takes: the loopback one serves one machine,
// so it does not count per address.
inline constexpr detail::Limites limitesTLS{512, 128, 16, std::chrono::seconds(5), 50, 20};
inline constexpr detail::Limites limitesLocal{512, 128, 128, std::chrono::seconds(5), 0, 1};

struct Hote::Impl {
  Hote& h;
  explicit Impl(Hote& hote) : h(hote) {}

  // Peers' work; stopped before the network so nothing it posts outlives it.
  taches::Bassin travail{filsTravail, capaciteTravail};
  taches::Echeancier echeances;  // deadlines of requests waiting for a reply
  detail::Reseau reseau{travail};
  taches::Groupe taches;
  std::optional<systeme::Verrou> verrouDossier;  // the data folder is this host's alone

  mutable std::mutex mu;  // clients, servers, listeners
  // Taken before mu: the page state's file and what the pages were sent of
  // it change together, and a joining page gets one or the other.
  std::mutex muEtatTerminal;
  std::set<std::shared_ptr<Client>> clients;
  bool serveurTLS = false, serveurLocal = false;
  int port = 0, portLocal = 0;
  std::vector<EtapeInstallation> installation;

  // Seams to the components that join the host later; each default is what
  // the host offers without that component.
  std::function<std::vector<Agent>()> listeAgents = [] { return std::vector<Agent>{}; };
  std::function<tovani::Energie()> energie = [] { return tovani::Energie{std::nullopt, true, false, 10, false}; };
  std::function<std::vector<Fichier>()> fichiers = [] { return std::vector<Fichier>{}; };
  // A conversation's history handed to suivre, in order with the new
  // messages its followers are sent.
  using Suivre = std::function<void(const std::vector<MessageChat>&)>;
  std::function<void(const std::string&, const Suivre&)> suivreConversation = [](const std::string&,
                                                                                  const Suivre& suivre) {
    suivre({});
  };
  std::function<bool(const std::shared_ptr<Client>&, const Repondre&, const MessageTelephone&)> traiterAgents =
      [](const std::shared_ptr<Client>&, const Repondre&, const MessageTelephone&) { return false; };
  std::function<void(const std::shared_ptr<Client>&)> reinitialiserSuivi = [](const std::shared_ptr<Client>&) {};
  std::function<bool(const std::shared_ptr<Client>&, const std::string&)> recuLocal =
      [](const std::shared_ptr<Client>&, const std::string&) { return false; };
  std::function<std::optional<std::string>(const std::string& agent)> grilleJSON = [](const std::string&) {
    return std::optional<std::string>();
  };
  std::function<void(const std::string& brut)> appliquerEntree;
  std::function<Resultat<tovani::Energie>(const MessageTelephone&)> reglerEnergie;
  std::function<bool(const std::string& id)> supprimerFichier;
  // The agent manager's local commands, for every command the host does not answer.
  std::function<agents::ReponseLocale(const RequeteLocale&)> localAgents = [](const RequeteLocale& r) {
    return agents::ReponseLocale{false, "Commande inconnue : " + r.Commande};
  };
  std::function<void(const RequeteLocale&, std::function<void(agents::ReponseLocale)>)> localAgentsPuis =
      [this](const RequeteLocale& r, std::function<void(agents::ReponseLocale)> fin) { fin(localAgents(r)); };

  std::unique_ptr<agents::Hote> pont;

  // POST /v1/action requests waiting for their reply, per device.
  std::mutex muActions;
  std::map<std::string, int> actionsEnCours;

  // The power manager's callbacks and the host's power seams.
  void brancherEnergie();
  // Warns the agents that work, wait or ask; ensuite runs once they are done.
  void prevenirAgents(std::function<void()> ensuite);

  void ajouter(const std::shared_ptr<Client>& c);
  void retirer(const std::shared_ptr<Client>& c);
  // Sends followed grids that changed; with echos, only each typing page's
  // own agent.
  void envoyerGrilles(bool echos);
  // Registers the client and handles its messages in order on the pool;
  // `avant` runs first there (it may read files).
  std::shared_ptr<detail::RecepteurWS> servir(const std::shared_ptr<Client>& c, std::function<void()> avant = {});
  detail::Aiguillage routerTLS(const detail::RequeteHTTP& tete);
  detail::Aiguillage routerLocal(const detail::RequeteHTTP& tete);
  detail::Aiguillage routeCommande(const detail::RequeteHTTP& tete);
  detail::Aiguillage routeWeb(const detail::RequeteHTTP& tete);
  detail::Aiguillage routePage(const detail::RequeteHTTP& tete);
  detail::Aiguillage routePiece(const detail::RequeteHTTP& tete);
  detail::Aiguillage routeFichier(const detail::RequeteHTTP& tete);  // below /v1/fichiers/, authenticated
  bool recuPage(const std::shared_ptr<Client>& c, const std::string& brut);
  // Saves the page state and sends it to every page but `expediteur` (may be null).
  void ecrireEtatTerminal(std::string_view valeur, const Client* expediteur);
  void ecrireEtatTerminalVerrouille(std::string_view valeur, const Client* expediteur);  // muEtatTerminal held
  fs::path fichierTerminal() const;
  fs::path dossierPieces() const;
  std::optional<jumelage::Appareil> appareil(const detail::RequeteHTTP& r) const;
  // Closes every phone connection of that device, telling it "revoque".
  void deconnecter(const std::string& appareil);
  // Whether a loopback request names this machine in its Host header (a
  // page from elsewhere, through DNS rebinding, names its own).
  bool hoteLocal(const detail::RequeteHTTP& r) const;
};

// "127.0.0.1:port", "localhost:port" or "[::1]:port", ignoring case.
bool hoteBoucle(std::string_view hote, int port);
// A page's Origin that may open its WebSocket: none (no browser), or a
// page served from this machine.
bool origineBoucle(std::string_view origine);

detail::ReponseHTTP ecrireJSON(unsigned statut, std::string json);
detail::ReponseHTTP ecrireTexte(unsigned statut, std::string texte);  // text/plain; charset=utf-8
template <class T>
detail::ReponseHTTP ecrireJSON(unsigned statut, const T& valeur) {
  return ecrireJSON(statut, json::Encoder(valeur));
}

std::vector<Ecran> Ecrans();

inline constexpr std::size_t limiteLocal = 1 << 20;
inline constexpr std::size_t limiteEtatTerminal = 8 << 20;
inline constexpr std::uint64_t limitePiece = std::uint64_t{2} << 30;
inline constexpr std::string_view nomFichierTerminal = "terminal.json";
inline constexpr std::string_view nomDossierPieces = "Pièces";

// "Authorization" exactly "Bearer " + jeton, compared in constant time;
// jetonPage also takes a "j." + jeton WebSocket subprotocol.
bool autoriseLocal(const detail::RequeteHTTP& r, std::string_view jeton);
bool jetonPage(const detail::RequeteHTTP& r, std::string_view jeton);
// The offered WebSocket subprotocols, stripped of white space.
std::vector<std::string> sousProtocoles(const detail::RequeteHTTP& r);
// The first name among "nom", "base 2.ext", "base 3.ext"… that is free in dossier.
fs::path libreDans(const fs::path& dossier, const std::string& nom);
// Every JSON string (keys too) equal to an old identifier becomes the new one.
std::string remplacerIDs(std::string_view valeur, const std::map<std::string, std::string>& ids);
// The welcome summary of the page's first visit, as JSON.
std::string bienvenue(const fs::path& maison, const std::function<std::string(const taches::Contexte&)>& sourceIA,
                      std::chrono::milliseconds delaiIA);
// The embedded page file at this path below "/terminal/", none when absent.
struct FichierWeb {
  std::string_view nom, contenu;
};
std::span<const FichierWeb> fichiersWeb();  // generated from web/ at build time
std::optional<FichierWeb> trouverWeb(std::string_view chemin);

// A file created where nothing stood, readable by this user only.
class FichierNeuf {
 public:
  static Resultat<FichierNeuf> Creer(const fs::path& chemin);
  FichierNeuf(FichierNeuf&& autre) noexcept : fd_(std::exchange(autre.fd_, -1)) {}
  FichierNeuf& operator=(FichierNeuf&&) = delete;
  ~FichierNeuf();
  Resultat<> Ecrire(std::string_view octets);
  Resultat<> Fermer();

 private:
  explicit FichierNeuf(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tovani::hote
