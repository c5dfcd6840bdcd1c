// The registry of phones ("push.json") and the sending of one push.
#include "push/push.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "push/interne.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

#ifndef TOVANI_APNS_CLE
#define TOVANI_APNS_CLE "0000000000"
#endif
#ifndef TOVANI_APNS_EQUIPE
#define TOVANI_APNS_EQUIPE "0000000000"
#endif

namespace tovani::push {

namespace {

// The registry holds the phones' push tokens, so only the owner may read or write it.
constexpr auto permissionFichier = fs::perms::owner_read | fs::perms::owner_write;
constexpr std::string_view sujet = "tovani.app";
// The APNs answers handled apart: 200 is accepted, 400 a bad request, 410 a token that is no
// longer active.
constexpr int statutOK = 200, statutRefus = 400, statutParti = 410;

// A missing file is a normal first start and gives an empty registry without a word. An unreadable
// or damaged one is logged and also gives an empty registry, so the service still starts; the next
// save then replaces it.
std::map<std::string, Appareil> charger(const fs::path& fichier) {
  std::error_code ec;
  if (!fs::exists(fichier, ec)) return {};
  Resultat<std::map<std::string, Appareil>> lu = echec("pas un fichier");
  // A folder in its place reads as damaged, not as an exception.
  if (fs::is_regular_file(fichier, ec)) {
    std::ifstream f(fichier, std::ios::binary);
    std::string texte{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    lu = f.bad() ? Resultat<std::map<std::string, Appareil>>(echec("illisible"))
                 : json::Decoder<std::map<std::string, Appareil>>(texte);
  }
  if (!lu) {
    journal::Log("push : {} ignoré ({}), aucun téléphone inscrit", fichier.string(), lu.error().message);
    return {};
  }
  return std::move(*lu);
}

}  // namespace

Cle CleQuimo() {
  fs::path maison = systeme::Maison();
  // Without a home folder the key is looked for under the current one.
  if (maison.empty()) maison = ".";
  Cle c;
  c.IDCle = TOVANI_APNS_CLE;
  c.Equipe = TOVANI_APNS_EQUIPE;
  c.Sujet = std::string(sujet);
  c.Fichier = maison / ".config" / "glim-apns" / ("AuthKey_" + c.IDCle + ".p8");
  return c;
}

bool JetonValide(std::string_view jeton) {
  if (jeton.empty() || jeton.size() > jetonMax) return false;
  for (char x : jeton) {
    const bool hexa = (x >= '0' && x <= '9') || (x >= 'a' && x <= 'f') || (x >= 'A' && x <= 'F');
    if (!hexa) return false;
  }
  return true;
}

// A null horloge means the system clock. A null transport means HTTP/2 if there is a key; with
// neither, p has no transport and envoyer does nothing, while the registry works as usual.
std::shared_ptr<Push> Push::Nouveau(const fs::path& dossier, std::optional<Cle> cle,
                                    std::unique_ptr<Transport> transport, std::unique_ptr<Horloge> horloge) {
  std::shared_ptr<Push> p(new Push());
  p->cle_ = std::move(cle);
  p->fichier_ = dossier / fichierRegistre;
  p->appareils_ = charger(p->fichier_);
  p->horloge_ = horloge ? std::move(horloge) : HorlogeSysteme();
  if (transport) p->transport_ = std::move(transport);
  else if (p->cle_) p->transport_ = TransportHTTP2(*p->cle_);
  return p;
}

// Arreter may already have been called by the owner, so stopping twice has to stay harmless.
Push::~Push() { Arreter(); }

void Push::Arreter() {
  // Timers first: they may still hand pushes to the transport.
  if (horloge_) horloge_->Arreter();
  if (transport_) transport_->Arreter();
}

void Push::sauver(std::uint64_t numero, std::string texte) {
  // Writes happen outside `mu_`; an older text never replaces a newer one.
  std::lock_guard l(ecriture_);
  // If one thread takes version 4 and another version 5, and 5 is written first, the thread
  // holding 4 stops here.
  if (numero <= ecrite_) return;
  ecrite_ = numero;
  (void)systeme::EcrireAtomique(fichier_, texte, permissionFichier);
}

// Changes one phone's record and saves the whole registry. The change runs under mu_, so it should
// only touch the Appareil it is given. With creer false an unknown phone is left alone and nothing
// is written.
void Push::modifier(const std::string& appareil, const std::function<void(Appareil&)>& changement, bool creer) {
  std::uint64_t numero = 0;
  std::string texte;
  {
    std::lock_guard l(mu_);
    if (!creer && !appareils_.contains(appareil)) return;
    changement(appareils_[appareil]);
    texte = json::Encoder(appareils_);
    // Text and number are taken under the same lock, so a higher number always means newer
    // content; sauver relies on this.
    numero = ++versions_;
  }
  sauver(numero, std::move(texte));
}

void Push::oter(const std::string& appareil) {
  std::uint64_t numero = 0;
  std::string texte;
  {
    std::lock_guard l(mu_);
    appareils_.erase(appareil);
    texte = json::Encoder(appareils_);
    numero = ++versions_;
  }
  sauver(numero, std::move(texte));
}

// Replaces the alert token and its environment together; the activity token and the muted kinds
// stay as they were.
void Push::Enregistrer(const std::string& appareil, const std::string& jeton, bool bac) {
  if (!JetonValide(jeton)) {
    journal::Log("push : jeton refusé pour l'appareil {} (hexadécimal attendu)", appareil);
    return;
  }
  modifier(appareil, [&](Appareil& a) {
    a.Jeton = jeton;
    a.Bac = bac;
  });
}

void Push::Activite(const std::string& appareil, const std::string& jeton) {
  if (!JetonValide(jeton)) {
    journal::Log("push : jeton d'activité refusé pour l'appareil {} (hexadécimal attendu)", appareil);
    return;
  }
  modifier(appareil, [&](Appareil& a) { a.Activite = jeton; });
}

void Push::Regler(const std::string& appareil, const std::vector<std::string>& coupes) {
  modifier(appareil, [&](Appareil& a) { a.Coupes = coupes; });
}

void Push::Oublier(const std::string& appareil) { oter(appareil); }

// Returns a copy, so the caller can go through it without the lock while other threads change the
// registry.
std::map<std::string, Appareil> Push::Appareils() const {
  std::lock_guard l(mu_);
  return appareils_;
}

// Builds one APNs request. bac picks the development host, and the suffix extends the topic:
// "tovani.app" with "push-type.liveactivity" gives "tovani.app.push-type.liveactivity". cle_ must
// be set, which envoyer checks first.
Requete Push::requete(const std::string& jeton, bool bac, const std::string& type, int priorite,
                      const std::string& suffixe, const std::string& charge, const std::string& jwt) const {
  Requete r;
  r.URL = "https://" + (bac ? cle_->HoteDeveloppement : cle_->HoteProduction) + std::string(cheminAPNs) + jeton;
  r.Corps = charge;
  std::string sujet = cle_->Sujet;
  if (!suffixe.empty()) sujet += "." + suffixe;
  r.Entetes = {{"authorization", "bearer " + jwt},
               {"apns-push-type", type},
               {"apns-priority", std::to_string(priorite)},
               {"apns-topic", sujet}};
  return r;
}

// Sends one push, and at most one more to the other environment. Failures are not returned to the
// caller: an invalid token and refusals from APNs are logged.
void Push::envoyer(const std::string& appareil, const std::string& jeton, bool bac, std::string type, int priorite,
                   std::string suffixe, std::string charge) {
  if (!cle_ || !transport_) return;
  // The token goes into the URL's path: anything but hexadecimal stays out.
  if (!JetonValide(jeton)) {
    journal::Log("APNs {} : jeton de l'appareil {} invalide, rien n'est envoyé", type, appareil);
    return;
  }
  auto jwt = JetonFournisseur();
  if (!jwt) return;
  // Handles the final answer, whether it comes from the first attempt or the second.
  auto fin = [this, appareil, type](const Reponse& r) {
    // The token is dead, so it is cleared to keep later pushes from using it. Only the token of
    // this push type goes; the rest of the record stays.
    if (r.Statut == statutParti || r.Corps.find("Unregistered") != std::string::npos) {
      modifier(appareil, [&](Appareil& a) {
        if (type == "liveactivity") a.Activite.reset();
        else a.Jeton.reset();
      }, false);
    }
    if (r.Statut != statutOK) journal::Log("APNs {} : {} {}", type, r.Statut, r.Corps);
  };
  // Prepared now because the answer may come after this function has returned, when its arguments
  // are gone. Only the host differs from the first request.
  auto autre = requete(jeton, !bac, type, priorite, suffixe, charge, *jwt);
  transport_->Envoyer(
      requete(jeton, bac, type, priorite, suffixe, charge, *jwt),
      [this, appareil, bac, fin, autre = std::move(autre)](Reponse r) mutable {
        // Any other answer, success included, is final. A second host helps only when APNs does
        // not recognise the token.
        if (r.Statut != statutRefus || r.Corps.find("BadDeviceToken") == std::string::npos) return fin(r);
        // The token belongs to the other environment: try it once there.
        transport_->Envoyer(std::move(autre), [this, appareil, bac, fin](Reponse r2) {
          // The environment is corrected only once the other one has accepted the push. With bac
          // true, a refusal by the development host and a 200 from production store false, so the
          // next push goes straight to production. Passing false for creer keeps a phone forgotten
          // in the meantime from coming back.
          if (r2.Statut == statutOK) modifier(appareil, [&](Appareil& a) { a.Bac = !bac; }, false);
          fin(r2);
        });
      });
}

}  // namespace tovani::push
