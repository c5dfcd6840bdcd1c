// The host's private state, shared by its translation units.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "hote/client.h"
#include "hote/hote.h"
#include "hote/reseau.h"
#include "systeme/taches.h"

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

  mutable std::mutex mu;  // clients, servers, listeners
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

  std::unique_ptr<agents::Hote> pont;

  std::mutex muGrilles;
  std::map<std::string, std::pair<std::uint64_t, std::string>> grillesEncodees;
  std::optional<std::string> grilleEncodee(sessions::Gestion& s, const std::string& agent);

  void ajouter(const std::shared_ptr<Client>& c);
  void retirer(const std::shared_ptr<Client>& c);
  void envoyerGrilles();
  std::shared_ptr<detail::RecepteurWS> servir(const std::shared_ptr<Client>& c);
  detail::Aiguillage routerTLS(const detail::RequeteHTTP& tete);
  detail::Aiguillage routerLocal(const detail::RequeteHTTP& tete);
  std::optional<jumelage::Appareil> appareil(const detail::RequeteHTTP& r) const;
};

detail::ReponseHTTP ecrireJSON(unsigned statut, std::string json);
template <class T>
detail::ReponseHTTP ecrireJSON(unsigned statut, const T& valeur) {
  return ecrireJSON(statut, json::Encoder(valeur));
}

std::vector<Ecran> Ecrans();

}  // namespace tovani::hote
