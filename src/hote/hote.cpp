#include "hote/hote.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "bonjour/bonjour.h"
#include "qr/qr.h"
#include "hote/interne.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"
#include "systeme/verrou.h"

namespace tovani::hote {

Resultat<> PreparerDossier(const fs::path& dossier) {
  if (auto r = systeme::CreerDossierPrive(dossier); !r) return r;
  std::error_code ec;
  fs::permissions(dossier, fs::perms::owner_all, ec);
  if (ec) return echec(fmt::format("{} : {}", dossier.string(), ec.message()));
  return {};
}

Configuration ConfigurationApp() {
  Configuration c;
  c.Dossier = systeme::DossierDonnees();
  c.FichierLocal = FichierLocal();
  c.Nom = systeme::NomOrdinateur();
  c.RacineFichiers = systeme::DossierTovani();
  return c;
}

fs::path FichierLocal() {
  if (auto v = systeme::Variable("TOVANI_LOCAL"); !v.empty()) return v;
  return systeme::Maison() / ".config" / "tovani" / "hote-local.json";
}

namespace {

constexpr const char* fichierVerrou = "hote.lock";

// The loopback token, kept protected so that an open page still gets in
// after the host restarts.
constexpr const char* fichierJetonLocal = "jeton-local";
constexpr std::size_t octetsJetonLocal = 24;

bool jetonBienForme(std::string_view j) {
  return j.size() == 2 * octetsJetonLocal &&
         std::all_of(j.begin(), j.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The token kept in the data folder, else a new one kept there.
std::string jetonLocalGarde(const fs::path& dossier) {
  const fs::path chemin = dossier / fichierJetonLocal;
  const auto garde = systeme::LireFichier(chemin);
  if (garde) {
    if (auto clair = systeme::Deproteger(systeme::Octets(garde->begin(), garde->end()))) {
      std::string jeton(clair->begin(), clair->end());
      if (jetonBienForme(jeton)) return jeton;
    }
  }
  if (garde || garde.error().message != systeme::fichierAbsent) {
    journal::Log("jeton du canal local illisible ({}) : un nouveau est fait", chemin.string());
  }
  std::string jeton = systeme::Hex(octetsJetonLocal);
  auto protege = systeme::Proteger(systeme::Octets(jeton.begin(), jeton.end()));
  if (!protege) {
    journal::Log("jeton du canal local non gardé : {}", protege.error().message);
    return jeton;
  }
  const std::string_view octets(reinterpret_cast<const char*>(protege->data()), protege->size());
  if (auto r = systeme::EcrireAtomique(chemin, octets, fs::perms(0600)); !r) {
    journal::Log("jeton du canal local non gardé : {}", r.error().message);
  }
  return jeton;
}

// The token the description file holds now; none when unreadable.
std::optional<std::string> jetonDecrit(const fs::path& fichier) {
  const auto texte = systeme::LireFichier(fichier);
  if (!texte) return std::nullopt;
  auto infos = json::Decoder<InfosLocales>(*texte);
  if (!infos) return std::nullopt;
  return infos->Jeton;
}

// The agent manager's view of the host.
class PontAgents final : public agents::Hote, public agents::Presence {
 public:
  explicit PontAgents(hote::Hote& h) : h_(h) {}
  void AgentsChanges(const std::vector<Agent>& l) override { h_.Push->AgentsChanges(l); }
  void Annoncer(const std::string& titre, const std::string& texte, const std::string& agent) override {
    h_.Push->Annoncer(titre, texte, agent);
  }
  std::vector<std::shared_ptr<agents::Suiveur>> Clients() override {
    auto c = h_.Clients();
    return {c.begin(), c.end()};
  }
  bool ConversationSuivie() override { return h_.ConversationSuivie(); }
  void ConsigneEnvoyee(const std::string& agent) override { h_.Push->ConsigneEnvoyee(agent); }
  void Diffuser(const tovani::MessageHote& m) override { h_.Diffuser(m); }
  void Notif(const std::string& texte, const std::optional<Agent>& agent) override {
    h_.Push->Message(texte, agent ? std::optional<std::string>(agent->ID) : std::nullopt);
    if (h_.Notifier) h_.Notifier(agent ? agent->Nom : std::string("Tovani"), texte);
  }
  void OuvrirTerminal(const std::string& agent) override {
    if (h_.OuvrirTerminal) h_.OuvrirTerminal(agent);
  }
  std::optional<tovani::Energie> EnergieActuelle() override { return h_.Energie->Etat(); }
  double InactiviteSecondes() override {
    return std::chrono::duration<double>(systeme::Inactivite()).count();
  }
  int TelephonesConnectes() override { return static_cast<int>(h_.NombreClients()); }

 private:
  hote::Hote& h_;
};

}  // namespace

Hote::Hote() : impl_(std::make_unique<Impl>(*this)) {}

Hote::Impl& Interne(Hote& h) { return *h.impl_; }

Hote::~Hote() {
  Arreter();
  if (Energie) Energie->Arreter();
  if (Agents) Agents->Arreter();
  impl_->taches.Arreter();
  impl_->echeances.Arreter();  // waiting requests get their answer of no answer
  impl_->travail.Arreter();
  impl_->reseau.Terminer();
}

Resultat<std::unique_ptr<Hote>> Hote::Nouveau(Configuration config) {
  if (auto r = PreparerDossier(config.Dossier); !r) return std::unexpected(r.error());
  // Two hosts on one folder would overwrite each other's files.
  auto verrou = systeme::Verrou::Prendre(config.Dossier / fichierVerrou);
  if (!verrou) return echec("dossier de données", verrou.error());
  if (!verrou->has_value()) {
    return echec(fmt::format("un autre Tovani utilise déjà le dossier de données {}", config.Dossier.string()));
  }
  // A host killed while writing left its temporaries (some hold token hashes).
  std::size_t restes = systeme::SupprimerTemporaires(config.Dossier);
  if (!config.FichierLocal.empty()) {
    restes += systeme::SupprimerTemporaires(config.FichierLocal.parent_path(), config.FichierLocal.filename().string());
  }
  if (restes > 0) journal::Log("{} fichiers temporaires abandonnés supprimés", restes);

  auto identite = identite::ChargerOuCreer(config.Dossier, config.Nom);
  if (!identite) return echec("identité", identite.error());

  std::unique_ptr<Hote> h(new Hote());
  h->Config = std::move(config);
  h->impl_->verrouDossier = std::move(*verrou);
  h->Identite = std::move(*identite);
  h->Jumelage = std::make_unique<jumelage::Jumelage>(jumelage::Jumelage::Nouveau(h->Config.Dossier));
  h->Sessions = std::make_shared<sessions::Gestion>();
  h->impl_->grilleJSON = [s = h->Sessions.get()](const std::string& agent) { return s->GrilleJSON(agent); };
  h->Energie = energie::Gestion::Nouvelle(h->Config.Dossier);
  h->JetonLocal = jetonLocalGarde(h->Config.Dossier);
  h->Push = sansPush();
  h->Boite = boite::Boite::Nouvelle(h->Config.RacineFichiers.empty() ? h->Config.Dossier : h->Config.RacineFichiers,
                                    h->Config.Dossier);
  // New box files also go to the push service; every change to the clients.
  h->Boite->Annoncer = [hote = h.get()](const tovani::MessageHote& m) {
    if (auto t = m.find("t"); t != m.end() && t->second.texte == R"("fichier")") {
      if (auto f = m.find("fichier"); f != m.end()) {
        if (auto fichier = json::Decoder<tovani::Fichier>(f->second.texte)) hote->Push->Fichier(*fichier);
      }
    }
    hote->Diffuser(m);
  };
  // The pairing link as the page shows it: a QR code's PNG in base64, ""
  // when the link does not fit in one.
  h->ImageQR = [](std::string_view lien) {
    auto code = qr::Encoder(lien);
    if (!code) return std::string();
    auto png = code->PNG(jumelage::tailleModuleQR);
    return png ? systeme::Base64(*png) : std::string();
  };

  auto& i = *h->impl_;
  i.recuLocal = [&i](const std::shared_ptr<Client>& c, const std::string& brut) { return i.recuPage(c, brut); };
  i.pont = std::make_unique<PontAgents>(*h);
  h->Agents = agents::Gestion::Nouvelle(*i.pont, *h->Sessions, h->Config.Dossier);
  h->Agents->Tests = h->Config.Tests;
  h->Agents->Travail = [&i](std::function<void(std::stop_token)> t) { return i.travail.Soumettre(std::move(t)); };
  agents::Gestion* a = h->Agents.get();
  i.listeAgents = [a] { return a->Liste(); };
  i.suivreConversation = [a](const std::string& id, const Impl::Suivre& suivre) { a->Conversation(id, suivre); };
  i.traiterAgents = [a](const std::shared_ptr<Client>&, const Repondre& r, const MessageTelephone& m) {
    return a->Traiter(r, m);
  };
  i.reinitialiserSuivi = [a](const std::shared_ptr<Client>& c) { a->ReinitialiserSuivi(*c); };
  i.localAgents = [a](const RequeteLocale& r) { return a->Local(r); };
  i.localAgentsPuis = [a](const RequeteLocale& r, std::function<void(agents::ReponseLocale)> fin) {
    a->LocalPuis(r, std::move(fin));
  };
  i.brancherEnergie();
  boite::Boite* b = h->Boite.get();
  i.fichiers = [b] { return b->Fichiers(); };
  i.supprimerFichier = [b](const std::string& id) { return b->Supprimer(id); };
  h->NouvelAgent = [a](const std::string& compte, const std::string& dossier,
                       const std::string& conversation) -> Resultat<std::string> {
    auto r = a->Nouveau(compte, dossier, "", conversation);
    if (!r) return echec(r.error().Message);
    return *r;
  };
  return h;
}

namespace {

detail::Limites limites(detail::Limites l, std::chrono::milliseconds poignee) {
  l.poigneeTLS = poignee;
  return l;
}

}  // namespace

Resultat<> Hote::Demarrer() {
  auto& i = *impl_;
  {
    std::lock_guard verrou(i.mu);
    if (i.serveurTLS) return echec("hôte déjà démarré");
  }
  // The TLS context lives in the listener; this one only configures it.
  std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> tls(detail::NouveauContexteTLS(), detail::LibererContexteTLS);
  if (!tls) return echec("TLS : contexte impossible");
  if (auto r = Identite.ConfigurationTLS(tls.get()); !r) return echec("TLS", r.error());

  // Connections, files and terminals share the descriptors: all there are.
  systeme::LeverLimiteDescripteurs();
  auto port = i.reseau.Ecouter(idTLS, "", Config.Port, tls.get(),
                               [&i](const detail::RequeteHTTP& r) { return i.routerTLS(r); }, delaiEnteteTLS,
                               limites(limitesTLS, delais.poignee));
  if (!port) {
    return echec(fmt::format("port {} occupé (un autre Tovani est-il ouvert ?) : {}", Config.Port, port.error().message));
  }
  auto portLoc = i.reseau.Ecouter(idLocal, "127.0.0.1", Config.PortLocal, nullptr,
                                  [&i](const detail::RequeteHTTP& r) { return i.routerLocal(r); }, delaiEnteteLocal,
                                  limites(limitesLocal, delais.poignee));
  if (!portLoc) {
    i.reseau.Arreter(idTLS, 0ms);
    return echec("canal local", portLoc.error());
  }
  {
    std::lock_guard verrou(i.mu);
    i.serveurTLS = i.serveurLocal = true;
    i.port = *port;
    i.portLocal = *portLoc;
  }
  Energie->Demarrer();
  Agents->Demarrer();
  Boite->Demarrer();
  i.reseau.inactiviteWS = delais.pong;
  i.reseau.delaiCorps = delais.corps;
  i.reseau.Servir(idTLS);
  i.reseau.Servir(idLocal);
  // Grids go out at most every 100 ms, and only after a screen changed (or
  // a page started following): an idle host does not wake at all. A page
  // typing into an agent gets that agent's grid as soon as it changes, at
  // most every 16 ms.
  i.taches.Lancer([&i](std::stop_token arret) {
    using Horloge = std::chrono::steady_clock;
    std::uint64_t vu = ~std::uint64_t{0};
    Horloge::time_point prochain{};
    bool enRetard = false;  // a change is waiting for the next tick
    for (;;) {
      {
        std::lock_guard verrou(i.mu);
        if (!i.serveurTLS) return;
      }
      const std::uint64_t n = sessions::ChangementsEcrans();
      if (n == vu && !enRetard) {
        if (!sessions::AttendreChangement(vu, arret)) return;
        continue;
      }
      const auto maintenant = Horloge::now();
      if (maintenant >= prochain) {
        i.envoyerGrilles(false);
        prochain = maintenant + i.h.delais.grilles;
        enRetard = false;
      } else if (n != vu) {
        i.envoyerGrilles(true);
        enRetard = true;
      }
      vu = n;
      if (!taches::Dormir(arret, periodeEcho)) return;
    }
  });

  if (!Config.FichierLocal.empty()) {
    InfosLocales infos{PortLocal(), JetonLocal};
    if (auto r = systeme::EcrireAtomique(Config.FichierLocal, json::Encoder(infos), fs::perms(0600)); !r) {
      return echec("canal local", r.error());
    }
  }
  return {};
}

void Hote::Arreter() {
  auto& i = *impl_;
  bool tls, local;
  {
    std::lock_guard verrou(i.mu);
    tls = i.serveurTLS;
    local = i.serveurLocal;
    i.serveurTLS = i.serveurLocal = false;
  }
  // The grid sender, asleep until a screen changes, sees the servers gone.
  sessions::SignalerChangement();
  if (tls) i.reseau.Arreter(idTLS, graceArret);
  if (local) i.reseau.Arreter(idLocal, 0ms);
  // Its watch may still publish: it stops before the host goes, started or not.
  if (Boite) Boite->Arreter();
  if (!tls && !local) return;
  for (auto& c : Clients()) c->Fermer();
  // Told first, joined last: a task blocked on a terminal its agent no
  // longer reads wakes only when that terminal closes.
  Agents->SignalerArret();
  Energie->Arreter();
  Sessions->FermerTout();
  Agents->Arreter();
  Sessions->FermerTout();  // opened by a launch that was past its last check
  // Another host may have written its own description since: leave that one.
  if (!Config.FichierLocal.empty() && jetonDecrit(Config.FichierLocal) == std::optional(JetonLocal)) {
    std::error_code ec;
    fs::remove(Config.FichierLocal, ec);
  }
}

int Hote::Port() const {
  std::lock_guard verrou(impl_->mu);
  return impl_->port;
}

int Hote::PortLocal() const {
  std::lock_guard verrou(impl_->mu);
  return impl_->portLocal;
}

std::vector<std::shared_ptr<Client>> Hote::Clients() const {
  std::lock_guard verrou(impl_->mu);
  return {impl_->clients.begin(), impl_->clients.end()};
}

bool Hote::ConversationSuivie() const {
  std::lock_guard verrou(impl_->mu);
  return std::any_of(impl_->clients.begin(), impl_->clients.end(), [](const std::shared_ptr<Client>& c) {
    std::lock_guard v(c->mu);
    return !c->suiviConversation.empty();
  });
}

std::size_t Hote::NombreClients() const {
  std::lock_guard verrou(impl_->mu);
  std::size_t n = 0;
  for (auto& c : impl_->clients) n += c->Local ? 0 : 1;
  return n;
}

std::set<std::string> Hote::AppareilsConnectes() const {
  std::lock_guard verrou(impl_->mu);
  std::set<std::string> r;
  for (auto& c : impl_->clients) {
    if (!c->Local) r.insert(c->Appareil);
  }
  return r;
}

std::set<std::string> Hote::AppareilsJumeles() const {
  std::set<std::string> r;
  for (auto& a : Jumelage->Appareils()) r.insert(a.ID);
  return r;
}

void Hote::Diffuser(const tovani::MessageHote& message) {
  const std::string texte = json::Encoder(message);
  for (auto& c : Clients()) c->Diffuser(texte);
}

tovani::Hote Hote::MessageHote() const {
  tovani::Hote h{Identite.HostID, Config.Nom, std::string(systemeHote), Config.Version, std::nullopt};
  if (Tailscale) h.Tailscale = Tailscale();
  return h;
}

void Hote::Revoquer(const std::string& appareil) {
  Jumelage->Revoquer(appareil);
  Push->Oublier(appareil);
  impl_->deconnecter(appareil);
}

void Hote::Impl::deconnecter(const std::string& appareil) {
  for (auto& c : h.Clients()) {
    if (!c->Local && c->Appareil == appareil) {
      c->Envoyer(MsgRevoque());
      c->Fermer();
    }
  }
}

jumelage::InfosJumelage Hote::InfosJumelage() {
  std::string ipTailscale;
  if (Tailscale) {
    if (auto t = Tailscale()) ipTailscale = t->IP;
  }
  const std::string adresses = jumelage::Adresses(bonjour::IPLocale(), systeme::NomOrdinateur(), ipTailscale);
  auto qr = [this](std::string_view lien) { return ImageQR ? ImageQR(lien) : std::string(); };
  return jumelage::Informations(*Jumelage, Config.Nom, adresses, Port(), Identite.Empreinte(), qr);
}

// ---- clients

void Hote::Impl::ajouter(const std::shared_ptr<Client>& c) {
  {
    std::lock_guard verrou(mu);
    clients.insert(c);
  }
  if (!c->Local) {
    // Revoked between its token check and now, it may have missed the
    // revocation's look at the clients: the store, updated first, tells.
    const auto appareils = h.Jumelage->Appareils();
    // Re-paired meanwhile, its token is an old one: the same.
    if (std::none_of(appareils.begin(), appareils.end(), [&](const auto& a) {
          return a.ID == c->Appareil && (c->jetonSHA256.empty() || a.JetonSHA256 == c->jetonSHA256);
        })) {
      c->Envoyer(MsgRevoque());
      c->Fermer();
    } else {
      h.Jumelage->MarquerVu(c->Appareil);
    }
  }
  if (h.SurClients) h.SurClients(h.NombreClients());
  h.Energie->Appliquer();
}

void Hote::Impl::retirer(const std::shared_ptr<Client>& c) {
  {
    std::lock_guard verrou(mu);
    clients.erase(c);
  }
  reinitialiserSuivi(c);
  if (h.SurClients) h.SurClients(h.NombreClients());
  h.Energie->Appliquer();
}

void Hote::Impl::envoyerGrilles(bool echos) {
  std::vector<std::shared_ptr<Client>> pages;
  {
    std::lock_guard verrou(mu);
    for (auto& c : clients) {
      if (c->Local) pages.push_back(c);
    }
  }
  const auto maintenant = std::chrono::steady_clock::now();
  for (auto& c : pages) {
    std::vector<std::string> suivis;
    {
      std::lock_guard verrou(c->mu);
      const bool tape = maintenant < c->frappeJusqua;
      if (!echos) {
        suivis = c->suivis;
      } else if (tape && std::find(c->suivis.begin(), c->suivis.end(), c->frappeAgent) != c->suivis.end()) {
        suivis = {c->frappeAgent};
      }
    }
    for (auto& agent : suivis) {
      auto grille = grilleJSON(agent);
      if (!grille) continue;
      {
        std::lock_guard verrou(c->mu);
        auto& dernier = c->grilles[agent];
        if (dernier == *grille) continue;
        dernier = *grille;
      }
      tovani::MessageHote m = NouveauMessage("grille", "agent", agent);
      m["grille"] = json::Brut{*grille};
      c->Envoyer(m);
    }
  }
}

namespace {

// Handles one client's messages in order on the pool, so a slow operation
// never stalls the network threads, and a client holds one worker at most.
class Lecteur final : public detail::RecepteurWS, public std::enable_shared_from_this<Lecteur> {
 public:
  Lecteur(Hote::Impl& h, std::shared_ptr<Client> c) : h_(h), c_(std::move(c)), file_(h.travail) {}

  // Joins the client first; false when the pool takes no more work.
  bool Rejoindre(std::function<void()> avant) {
    return file_.Ajouter([soi = shared_from_this(), avant = std::move(avant)](std::stop_token) {
      if (avant) avant();
      soi->h_.ajouter(soi->c_);
    });
  }

  void Recu(std::string texte) override {
    const std::size_t n = texte.size();
    // A client sending faster than it is served is cut: what it queues
    // is memory the host holds for it.
    if (recus_.fetch_add(n) + n > limiteRecusOctets) {
      c_->Fermer(fermeturePolitique);
      return;
    }
    const bool pris = file_.Ajouter([soi = shared_from_this(), texte = std::move(texte), n](std::stop_token) {
      soi->traiter(texte);
      soi->recus_ -= n;
    });
    if (!pris) {
      recus_ -= n;
      c_->Fermer(fermetureSurcharge);
    }
  }

  void Fin() override {
    auto soi = shared_from_this();
    // After whatever it sent; on a full pool, here and now.
    if (!file_.Ajouter([soi](std::stop_token) { soi->partir(); })) partir();
  }

 private:
  void partir() {
    c_->Fermer();
    h_.retirer(c_);
  }

  void traiter(const std::string& texte) {
    if (c_->Ferme()) return;  // closed for what it sent: the rest is dropped
    if (c_->Local && h_.recuLocal(c_, texte)) return;
    auto m = LireMessageTelephone(texte);
    if (!m) {
      c_->Envoyer(MsgErreur("Message illisible"));
      return;
    }
    std::weak_ptr<Client> faible = c_;
    h_.h.Recu(c_, [faible](const tovani::MessageHote& r) {
      if (auto c = faible.lock()) c->Envoyer(r);
    }, *m);
  }

  Hote::Impl& h_;
  std::shared_ptr<Client> c_;
  taches::Sequence file_;
  std::atomic<std::size_t> recus_{0};
};

}  // namespace

std::shared_ptr<detail::RecepteurWS> Hote::Impl::servir(const std::shared_ptr<Client>& c,
                                                         std::function<void()> avant) {
  auto lecteur = std::make_shared<Lecteur>(*this, c);
  // Joining may write the paired phones' file: not on a network thread.
  if (!lecteur->Rejoindre(std::move(avant))) c->Fermer(fermetureSurcharge);
  return lecteur;
}

}  // namespace tovani::hote
