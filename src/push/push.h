// Notifications to the paired iPhones through APNs: the push key, the
// registry of device tokens ("push.json"), the signed provider token, one
// push with its error handling, and the rules that decide what is sent,
// when and to whom (alerts, background refreshes, Live Activity content).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modeles/modeles.h"

namespace tovani::push {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::string_view fichierRegistre = "push.json";
inline constexpr std::string_view hoteProduction = "api.push.apple.com";
inline constexpr std::string_view hoteDeveloppement = "api.sandbox.push.apple.com";
inline constexpr std::string_view cheminAPNs = "/3/device/";
inline constexpr std::string_view suffixeActivite = "push-type.liveactivity";

inline constexpr auto dureeJWT = 3000s;           // provider token reuse
inline constexpr auto limiteRequete = 20s;        // one HTTP request
inline constexpr std::size_t corpsGarde = 4096;   // response body kept
inline constexpr std::size_t jetonMax = 512;      // hexadecimal digits of a device token
inline constexpr std::size_t envoisEnAttente = 1024;  // pushes queued for the network at most

// Rules' timings and limits.
inline constexpr auto espacementActivite = 2s;
inline constexpr auto espacementEtat = 15s;
inline constexpr auto rattrapageEtat = 15s;
inline constexpr auto fenetreConsigne = 180s;
inline constexpr auto delaiFin = 20s;
inline constexpr std::int64_t seuilRemise = 80, seuilPeu = 90, seuilPlus = 96, niveauPlus = 97;
inline constexpr std::size_t corpsAlerte = 400;
inline constexpr std::size_t agentsCompacts = 12, todosCompacts = 3, tacheCompacte = 60, todoCompact = 50;
inline constexpr std::size_t lignesActivite = 5, texteLigne = 60;

// The APNs signing key and where pushes go.
struct Cle {
  fs::path Fichier;        // PEM, PKCS#8, ECDSA P-256
  std::string IDCle;       // the JWT "kid"
  std::string Equipe;      // the JWT "iss"
  std::string Sujet;       // the app's bundle identifier
  std::string HoteProduction{hoteProduction};
  std::string HoteDeveloppement{hoteDeveloppement};
  fs::path Autorite;       // certificates trusted for the endpoints; empty: the system's
  std::chrono::milliseconds Limite = limiteRequete;
};

// The maker's key: ~/.config/glim-apns/AuthKey_<id>.p8.
Cle CleQuimo();

// One registered phone.
struct Appareil {
  std::optional<std::string> Jeton;
  bool Bac = false;
  std::optional<std::string> Activite;
  std::vector<std::string> Coupes;
  bool operator==(const Appareil&) const = default;
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("jeton", &Appareil::Jeton, oe), champ("bac", &Appareil::Bac),
                      champ("activite", &Appareil::Activite, oe), champ("coupes", &Appareil::Coupes, oe)};
  }
};

struct Requete {
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Entetes;  // in order
  std::string Corps;
};
struct Reponse {
  int Statut = 0;  // 0: the network failed
  std::string Corps;
};

// Sends requests; the answer comes back through the callback, on the
// transport's own task, once per request.
class Transport {
 public:
  using Rappel = std::function<void(Reponse)>;
  virtual ~Transport() = default;
  virtual void Envoyer(Requete r, Rappel fin) = 0;
  // Ends the task; requests not answered yet are dropped, later ones ignored.
  virtual void Arreter() = 0;
};
// HTTP/2 over TLS on one worker task and one connection per host, each
// request limited to `c.Limite`.
std::unique_ptr<Transport> TransportHTTP2(const Cle& c);

// Time and one-shot timers; tests give their own.
class Horloge {
 public:
  virtual ~Horloge() = default;
  virtual Date Maintenant() = 0;
  // f runs once, `apres` from now, on the clock's task; it must not block.
  virtual void Programmer(std::chrono::nanoseconds apres, std::function<void()> f) = 0;
  // Timers not run yet are dropped; later Programmer calls do nothing.
  virtual void Arreter() = 0;
};
std::unique_ptr<Horloge> HorlogeSysteme();

// "HH:MM" on the local day of `maintenant`, else the French weekday before it.
std::string Heure(const Date& t, const Date& maintenant);
// The lock-screen content and the background refresh's list, as JSON text.
std::string ContenuActivite(const std::vector<Agent>& agents);
std::string ListeCompacte(const std::vector<Agent>& agents);
// A device token fit for a URL path: hexadecimal, not empty, bounded.
bool JetonValide(std::string_view jeton);

class Push {
 public:
  // The registry is read from dossier/push.json (a damaged file: empty).
  // Without a transport or a clock, the network and the system's.
  static std::shared_ptr<Push> Nouveau(const fs::path& dossier, std::optional<Cle> cle,
                                       std::unique_ptr<Transport> transport = nullptr,
                                       std::unique_ptr<Horloge> horloge = nullptr);
  ~Push();
  Push(const Push&) = delete;
  Push& operator=(const Push&) = delete;

  // Set before the first call, never changed after.
  std::function<std::set<std::string>()> Connectes = [] { return std::set<std::string>{}; };
  std::function<std::set<std::string>()> Jumeles;  // unset: every registered device
  // The agent's current record (none when gone) and whether the user interrupted it.
  std::function<std::pair<std::optional<Agent>, bool>(const std::string&)> EtatActuel;
  std::chrono::nanoseconds DelaiFin = delaiFin;
  std::string NomOrdinateur = "PC";

  void Enregistrer(const std::string& appareil, const std::string& jeton, bool bac);
  void Activite(const std::string& appareil, const std::string& jeton);
  void Regler(const std::string& appareil, const std::vector<std::string>& coupes);
  void Oublier(const std::string& appareil);
  std::map<std::string, Appareil> Appareils() const;

  void AgentsChanges(const std::vector<Agent>& agents);
  void ConsigneEnvoyee(const std::string& agent);
  void Message(const std::string& texte, const std::optional<Agent>& agent);
  void Annoncer(const std::string& titre, const std::string& texte, const std::string& agent);
  void Energie(const std::string& texte);
  void Fichier(const tovani::Fichier& f);

  // Stops the timers and the transport: nothing is sent afterwards.
  void Arreter();

  // The provider token, made again after `dureeJWT`.
  Resultat<std::string> JetonFournisseur();

  struct Alerte;

 private:
  Push() = default;
  // `creer`: a missing entry is made; else a missing device is left alone.
  void modifier(const std::string& appareil, const std::function<void(Appareil&)>& changement, bool creer = true);
  void oter(const std::string& appareil);
  void sauver(std::uint64_t numero, std::string texte);
  std::map<std::string, Appareil> destinataires();
  void envoyer(const std::string& appareil, const std::string& jeton, bool bac, std::string type, int priorite,
               std::string suffixe, std::string charge);
  Requete requete(const std::string& jeton, bool bac, const std::string& type, int priorite,
                  const std::string& suffixe, const std::string& charge, const std::string& jwt) const;
  void alerte(const Alerte& a);
  void verifierSeuils(const std::vector<Agent>& agents);
  void confirmerFin(const Agent& a);
  void etat(std::vector<Agent> agents, bool urgent);
  void pousser(bool urgent);

  std::optional<Cle> cle_;
  fs::path fichier_;
  mutable std::mutex mu_;
  std::map<std::string, Appareil> appareils_;
  std::string jwt_;
  Date jwtCree_;
  std::map<std::string, Agent> precedents_;
  bool premier_ = true;
  std::map<std::string, Date> consignes_;
  std::map<std::string, std::int64_t> seuils_;
  Date dernierEtat_, dernierActivite_;
  std::string dernierContenu_, dernierCompact_;
  bool prevu_ = false, rattrapage_ = false;
  std::vector<Agent> enAttente_;
  std::uint64_t versions_ = 0;  // registry serialisations made
  std::mutex ecriture_;
  std::uint64_t ecrite_ = 0;    // the newest one on disk
  std::unique_ptr<Horloge> horloge_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace tovani::push
