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
inline constexpr auto delaiReformuler = 20s;

inline constexpr std::string_view pasDisponible = "Pas encore disponible sur cet ordinateur.";

struct Hote::Impl {
  Hote& h;
  explicit Impl(Hote& hote) : h(hote) {}

  detail::Reseau reseau;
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
  std::function<Energie()> energie = [] { return Energie{std::nullopt, true, false, 10, false}; };
  std::function<std::vector<Fichier>()> fichiers = [] { return std::vector<Fichier>{}; };
  std::function<std::vector<MessageChat>(const std::string&)> conversation = [](const std::string&) {
    return std::vector<MessageChat>{};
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
  std::function<Resultat<Energie>(const MessageTelephone&)> reglerEnergie;
  std::function<bool(const std::string& id)> supprimerFichier;
  // The agent manager's local commands, for every command the host does not answer.
  std::function<agents::ReponseLocale(const RequeteLocale&)> localAgents = [](const RequeteLocale& r) {
    return agents::ReponseLocale{false, "Commande inconnue : " + r.Commande};
  };

  std::unique_ptr<agents::Hote> pont;

  void ajouter(const std::shared_ptr<Client>& c);
  void retirer(const std::shared_ptr<Client>& c);
  void envoyerGrilles();
  // Registers the client and reads its messages on a thread of its own;
  // `avant` runs first on that thread (it may read files).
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
};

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
// Whether a program of that name is found on the PATH.
bool surLeChemin(std::string_view programme);
// The welcome summary of the page's first visit, as JSON.
std::string bienvenue(const fs::path& maison, const std::function<std::string()>& sourceIA,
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
