// The announcement through the Avahi daemon. Avahi answers asynchronously on
// its own thread; Publier waits for the entry group's verdict so that a
// missing daemon or a name collision comes back as the error.
#include <condition_variable>
#include <mutex>
#include <optional>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include "bonjour/bonjour.h"
#include "systeme/systeme.h"

namespace tovani::bonjour {

namespace {
constexpr std::string_view prefixe = "avahi";

std::string messageAvahi(int code) { return std::string(prefixe) + " : " + avahi_strerror(code); }
}  // namespace

struct Annonce::Etat {
  std::string nom;
  std::uint16_t port = 0;
  std::vector<std::string> txt;

  AvahiThreadedPoll* boucle = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* groupe = nullptr;
  bool demarree = false;

  std::mutex mu;
  std::condition_variable cv;
  bool tranche = false;               // guarded by mu
  std::optional<std::string> erreur;  // guarded by mu

  Etat() = default;
  Etat(const Etat&) = delete;
  Etat& operator=(const Etat&) = delete;

  ~Etat() {
    // The loop's thread must be gone before the client is freed; freeing the
    // client frees its group, which withdraws the service.
    if (demarree) avahi_threaded_poll_stop(boucle);
    if (client) avahi_client_free(client);
    if (boucle) avahi_threaded_poll_free(boucle);
  }

  // The first verdict wins; later state changes do not reopen it.
  void trancher(std::optional<std::string> e) {
    {
      std::lock_guard verrou(mu);
      if (tranche) return;
      tranche = true;
      erreur = std::move(e);
    }
    cv.notify_all();
  }

  void enregistrer(AvahiClient* c) {
    groupe = avahi_entry_group_new(c, &Etat::surGroupe, this);
    if (!groupe) return trancher(messageAvahi(avahi_client_errno(c)));
    // Avahi's lists prepend, and the daemon puts them on the wire in the
    // order they were added: adding front to back keeps the phones' order.
    AvahiStringList* liste = nullptr;
    for (const std::string& t : txt) {
      liste = avahi_string_list_add_arbitrary(liste, reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
    }
    int r = avahi_entry_group_add_service_strlst(groupe, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                 nom.c_str(), std::string(typeService).c_str(),
                                                 std::string(domaine).c_str(), nullptr, port, liste);
    avahi_string_list_free(liste);
    if (r >= 0) r = avahi_entry_group_commit(groupe);
    if (r < 0) trancher(messageAvahi(r));
  }

  static void surClient(AvahiClient* c, AvahiClientState etat, void* u) {
    auto* e = static_cast<Etat*>(u);
    switch (etat) {
      case AVAHI_CLIENT_S_RUNNING:
        if (!e->groupe) e->enregistrer(c);
        break;
      case AVAHI_CLIENT_FAILURE:
        e->trancher(messageAvahi(avahi_client_errno(c)));
        break;
      default:
        // The daemon is still settling its own host name; it calls again.
        break;
    }
  }

  static void surGroupe(AvahiEntryGroup* g, AvahiEntryGroupState etat, void* u) {
    auto* e = static_cast<Etat*>(u);
    switch (etat) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        e->trancher(std::nullopt);
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        e->trancher(messageAvahi(AVAHI_ERR_COLLISION));
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        e->trancher(messageAvahi(avahi_client_errno(avahi_entry_group_get_client(g))));
        break;
      default:
        break;
    }
  }
};

Annonce::Annonce() = default;
Annonce::Annonce(std::unique_ptr<Etat> etat) : s(std::move(etat)) {}
Annonce::Annonce(Annonce&&) noexcept = default;
Annonce& Annonce::operator=(Annonce&&) noexcept = default;
Annonce::~Annonce() = default;

void Annonce::Retirer() { s.reset(); }

Resultat<Annonce> Publier(std::string_view identifiant, std::string_view nom, std::uint16_t port) {
  auto e = std::make_unique<Annonce::Etat>();
  e->nom = std::string(nom);
  e->port = port;
  e->txt = Enregistrements(identifiant, nom, systeme::NomOrdinateur(), IPLocale());

  e->boucle = avahi_threaded_poll_new();
  if (!e->boucle) return echec(messageAvahi(AVAHI_ERR_NO_MEMORY));
  // Without AVAHI_CLIENT_NO_FAIL a missing daemon fails right here. The
  // client's first callbacks run inside this call, before the loop's thread.
  int code = 0;
  e->client = avahi_client_new(avahi_threaded_poll_get(e->boucle), AvahiClientFlags(0), &Annonce::Etat::surClient,
                               e.get(), &code);
  if (!e->client) return echec(messageAvahi(code));
  if (avahi_threaded_poll_start(e->boucle) < 0) return echec(messageAvahi(AVAHI_ERR_FAILURE));
  e->demarree = true;

  std::unique_lock verrou(e->mu);
  if (!e->cv.wait_for(verrou, delaiPublication, [&] { return e->tranche; })) {
    verrou.unlock();
    return echec(std::string(prefixe) + " : le service n'est pas confirmé après " +
                 std::to_string(std::chrono::seconds(delaiPublication).count()) + " s");
  }
  if (e->erreur) {
    std::string message = *e->erreur;
    verrou.unlock();
    return echec(std::move(message));
  }
  verrou.unlock();
  return Annonce(std::move(e));
}

}  // namespace tovani::bonjour
