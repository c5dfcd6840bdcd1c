// The tray icon as a StatusNotifierItem with its menu as com.canonical.dbusmenu,
// and notifications through org.freedesktop.Notifications, all over sd-bus.
// The bus is used from the Lancer thread only; other threads leave their
// requests under the lock and wake the loop through an eventfd.
#include <poll.h>
#include <png.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "icone/icone.h"
#include "icone/interne.h"
#include "systeme/journal.h"
#include "systeme/taches.h"

namespace tovani::icone {

namespace {

// Serves a tray icon, its menu and notifications from one loop. Lancer opens the session bus,
// exports the item and menu objects, registers with the panel's watcher, then alternates between
// bus messages, other threads' requests and sleeping in poll. Bulle, Notifier and Quitter change
// fields under the mutex and write to the eventfd; the loop turns them into signals, calls or its
// end. Bus callbacks run inside sd_bus_process on the loop's thread, so menu entries and image
// need no lock, while user actions go to a task group. Message uses a short-lived connection of
// its own.
constexpr const char* cheminItem = "/StatusNotifierItem";
constexpr const char* ifaceItem = "org.kde.StatusNotifierItem";
constexpr const char* cheminMenu = "/MenuBar";
constexpr const char* ifaceMenu = "com.canonical.dbusmenu";
constexpr const char* nomVeilleur = "org.kde.StatusNotifierWatcher";
constexpr const char* cheminVeilleur = "/StatusNotifierWatcher";
constexpr const char* nomNotifications = "org.freedesktop.Notifications";
constexpr const char* cheminNotifications = "/org/freedesktop/Notifications";
constexpr const char* nomApplication = "Tovani";
constexpr std::uint32_t versionMenu = 3;
// -1 leaves the display time to the notification service.
constexpr std::int32_t expirationParDefaut = -1;
constexpr std::uint8_t urgenceCritique = 2;
constexpr std::uint64_t attenteMessage = 2'000'000;  // µs a message's notification may take

// sd-bus returns negated errno values, hence the sign: -2 gives the text of errno 2.
std::string erreurBus(int r) { return std::strerror(-r); }

// The dbusmenu label: "_" marks a mnemonic there.
std::string etiquette(const std::string& titre) {
  std::string r;
  for (char c : titre) {
    r += c;
    // Doubling makes the underscore literal: "a_b" is sent as "a__b" and shown as "a_b".
    if (c == '_') r += '_';
  }
  return r;
}

// Compares what the panel shows. Action is left out because std::function has no such comparison;
// reconstruire stores the new list even when this says equal, so new actions still take effect.
bool memesEntrees(const std::vector<Element>& a, const std::vector<Element>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Titre != b[i].Titre || a[i].Grise != b[i].Grise || a[i].Coche != b[i].Coche) return false;
  }
  return true;
}

// With reponse the call waits for the service's answer, up to attenteMessage; without it the
// message is only sent, with no reply asked for, and just errors in building or sending come back.
int envoyerNotification(sd_bus* bus, const std::string& titre, const std::string& texte, bool urgent,
                        sd_bus_message** reponse, sd_bus_error* erreur) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, nomNotifications, cheminNotifications, nomNotifications, "Notify");
  if (r < 0) return r;
  const std::string t = Couper(titre, longueurTitre), x = Couper(texte, longueurTexte);
  // The first 0u means that no earlier notification is replaced, and the final 0 is the length of
  // the empty actions array.
  r = sd_bus_message_append(m, "susssas", nomApplication, 0u, "", t.c_str(), x.c_str(), 0);
  // The hints array is opened even when nothing goes in, because Notify's signature requires it.
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0 && urgent) r = sd_bus_message_append(m, "{sv}", "urgency", "y", urgenceCritique);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "i", expirationParDefaut);
  if (r >= 0) {
    r = reponse ? sd_bus_call(bus, m, attenteMessage, erreur, reponse) : sd_bus_send(bus, m, nullptr);
  }
  // sd-bus holds its own reference to a message it has queued, so ours is released whatever the
  // outcome.
  sd_bus_message_unref(m);
  return r;
}

}  // namespace

// Its address is the userdata of the bus callbacks, so it must stay put while the slots exist; the
// unique_ptr in Icone sees to that.
struct Icone::Impl {
  explicit Impl(Icone& i) : icone(i) {}
  Icone& icone;

  mutable std::mutex mu;  // what other threads leave for the loop
  std::string bulle;
  // Merges several Bulle calls into one signal, and tells Lancer that a tooltip was set before it
  // started.
  bool bulleChangee = false;
  std::vector<std::pair<std::string, std::string>> notifs;
  bool quitter = false;
  // True from the end of Lancer's set-up until its loop ends; while it is false, Notifier and
  // Quitter do nothing.
  bool enMarche = false;
  // Other threads write to it only while enMarche is true, checked under mu. Lancer opens it
  // before setting that flag and closes it after clearing it, so no write reaches a closed
  // descriptor.
  int reveil = -1;
  // Atomic because Affichee reads it from other threads without taking mu.
  std::atomic<bool> affichee{false};

  // The loop thread's own.
  sd_bus* bus = nullptr;
  std::string nom;
  std::vector<Element> entrees;
  // Makes the first reading count as a change even when the menu is empty.
  bool construit = false;
  std::uint32_t revision = 1;
  std::vector<std::uint8_t> pixels;  // ARGB32, network byte order
  int largeur = 0, hauteur = 0;
  bool signale = false;  // the missing panel was logged

  taches::Groupe actions;

  // Adds 1 to the eventfd's counter. Several writes before the loop reads merge into one wake-up,
  // which is enough, since the loop takes all the waiting requests at once.
  void reveiller() {
    if (reveil < 0) return;
    const std::uint64_t un = 1;
    (void)!::write(reveil, &un, sizeof un);
  }

  void lancerAction(const std::function<void()>& a) {
    if (!a) return;
    // The function is copied into the task: the Element it came from may be replaced by a menu
    // rebuild while the action is still running.
    actions.Lancer([a](std::stop_token) { a(); });
  }

  // Uses libpng's simplified interface. On a missing or unreadable image pixels stays as it was,
  // empty at first, and the icon is then served without a picture.
  void decoderImage() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (icone.PNG.empty() || !png_image_begin_read_from_memory(&image, icone.PNG.data(), icone.PNG.size())) return;
    // Set between the two libpng calls, because both the buffer size and the conversion depend on
    // it. This format stores the bytes as A, R, G, B, the order the pixmap property needs.
    image.format = PNG_FORMAT_ARGB;
    std::vector<std::uint8_t> p(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.data(), 0, nullptr)) {
      png_image_free(&image);
      return;
    }
    pixels = std::move(p);
    largeur = static_cast<int>(image.width);
    hauteur = static_cast<int>(image.height);
  }

  // The menu, read again from the caller; true when it changed.
  bool reconstruire() {
    // Menu runs on the loop's thread without mu held, so it may itself call Bulle or Notifier; no
    // bus message is handled until it returns.
    std::vector<Element> nouvelles = icone.Menu ? icone.Menu() : std::vector<Element>{};
    const bool change = !construit || !memesEntrees(nouvelles, entrees);
    entrees = std::move(nouvelles);
    construit = true;
    if (change) {
      ++revision;
      // The last argument, 0, names the root as the parent whose layout changed, so the whole menu
      // is to be read again.
      sd_bus_emit_signal(bus, cheminMenu, ifaceMenu, "LayoutUpdated", "ui", revision, 0);
    }
    return change;
  }

  // Asynchronous, so the loop is not held up: the handler runs later, inside sd_bus_process, with
  // the reply or an error. The argument is our own bus name, which tells the watcher whom to
  // query.
  void enregistrer() {
    sd_bus_call_method_async(
        bus, nullptr, nomVeilleur, cheminVeilleur, nomVeilleur, "RegisterStatusNotifierItem",
        [](sd_bus_message* m, void* u, sd_bus_error*) -> int {
          auto* self = static_cast<Impl*>(u);
          const sd_bus_error* e = sd_bus_message_get_error(m);
          self->affichee = e == nullptr;
          // Registration is tried again whenever a watcher appears, but its failure is logged once
          // in the object's life.
          if (e && !self->signale) {
            self->signale = true;
            journal::Log("Icône : pas de zone de notification sur ce bureau ({}) ; Tovani continue sans icône.",
                         e->message ? e->message : e->name);
          }
          if (!e) journal::Log("Icône : affichée dans la zone de notification.");
          return 0;
        },
        this, "s", nom.c_str());
  }

  // What other threads asked for; false when the loop must end.
  bool traiterDemandes() {
    std::string texte;
    bool changee = false, fin = false;
    std::vector<std::pair<std::string, std::string>> aEnvoyer;
    {
      // Requests are taken out under the lock and sent after its release, so other threads never
      // wait for the bus. Notifications queued before Quitter still go out in this last pass.
      std::lock_guard v(mu);
      changee = std::exchange(bulleChangee, false);
      aEnvoyer.swap(notifs);
      fin = quitter;
    }
    // The signal carries no text; the panel reads the ToolTip property again, which infobulle
    // answers.
    if (changee) sd_bus_emit_signal(bus, cheminItem, ifaceItem, "NewToolTip", "");
    for (const auto& [titre, corps] : aEnvoyer) envoyerNotification(bus, titre, corps, false, nullptr, nullptr);
    return !fin;
  }

  // Writes one menu item and, at the root, its children.
  int ecrireElement(sd_bus_message* r, int id) {
    // Id, properties, then children, each child wrapped in a variant. k carries the first error
    // through: once it is negative, no later step runs. An entry below the root gets an empty
    // children array, so the recursion goes one level deep.
    int k = sd_bus_message_open_container(r, 'r', "ia{sv}av");
    if (k >= 0) k = sd_bus_message_append(r, "i", id);
    if (k >= 0) k = ecrireProprietes(r, id);
    if (k >= 0) k = sd_bus_message_open_container(r, 'a', "v");
    if (k >= 0 && id == 0) {
      for (std::size_t i = 0; i < entrees.size() && k >= 0; ++i) {
        k = sd_bus_message_open_container(r, 'v', "(ia{sv}av)");
        // Ids are list positions plus one, since 0 is the root: three entries get 1, 2 and 3.
        if (k >= 0) k = ecrireElement(r, static_cast<int>(i + 1));
        if (k >= 0) k = sd_bus_message_close_container(r);
      }
    }
    if (k >= 0) k = sd_bus_message_close_container(r);
    if (k >= 0) k = sd_bus_message_close_container(r);
    return k;
  }

  // Shared by GetLayout and GetGroupProperties, so that both describe an entry in the same way.
  int ecrireProprietes(sd_bus_message* r, int id) {
    int k = sd_bus_message_open_container(r, 'a', "{sv}");
    if (k < 0) return k;
    if (id == 0) {
      k = sd_bus_message_append(r, "{sv}", "children-display", "s", "submenu");
    } else if (const Element* e = element(id)) {
      if (e->Titre.empty()) {
        k = sd_bus_message_append(r, "{sv}", "type", "s", "separator");
      } else {
        // The flag goes through C varargs, where sd-bus expects a boolean as an int.
        k = sd_bus_message_append(r, "{sv}{sv}", "label", "s", etiquette(e->Titre).c_str(), "enabled", "b",
                                  static_cast<int>(!e->Grise));
        if (k >= 0 && e->Coche) {
          // An entry that is not ticked sends no toggle property at all and shows as a plain one.
          k = sd_bus_message_append(r, "{sv}{sv}", "toggle-type", "s", "checkmark", "toggle-state", "i", 1);
        }
      }
    }
    if (k >= 0) k = sd_bus_message_close_container(r);
    return k;
  }

  // With three entries, ids 1 to 3 are found, while 0, -1 and 4 give null. The pointer holds only
  // until reconstruire replaces the list.
  const Element* element(int id) const {
    if (id < 1 || static_cast<std::size_t>(id) > entrees.size()) return nullptr;
    return &entrees[static_cast<std::size_t>(id - 1)];
  }

  void cliquer(int id) {
    const Element* e = element(id);
    // Separators and greyed entries are checked here too, so an event the panel sends for one of
    // them starts nothing.
    if (e && !e->Titre.empty() && !e->Grise) lancerAction(e->Action);
  }
};

namespace {

// The userdata is the Impl pointer that Lancer gave when it added the objects and the match.
Icone::Impl* moi(void* u) { return static_cast<Icone::Impl*>(u); }

int texte(sd_bus_message* reponse, const char* valeur) { return sd_bus_message_append(reponse, "s", valeur); }

// Generates property getters that answer with a fixed string, in the signature sd-bus requires of
// a getter.
#define TOVANI_TEXTE(nom, valeur)                                                                        \
  int nom(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) { \
    return texte(r, valeur);                                                                             \
  }
TOVANI_TEXTE(categorie, "ApplicationStatus")
TOVANI_TEXTE(identifiant, "tovani")
TOVANI_TEXTE(titre, nomApplication)
TOVANI_TEXTE(statut, "Active")
TOVANI_TEXTE(vide, "")
TOVANI_TEXTE(directionTexte, "ltr")
TOVANI_TEXTE(statutMenu, "normal")
#undef TOVANI_TEXTE

int fenetre(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return sd_bus_message_append(r, "i", 0);
}

int estMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return sd_bus_message_append(r, "b", 0);  // a left click activates; the menu is the right click's
}

int cheminDuMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return sd_bus_message_append(r, "o", cheminMenu);
}

// The property is a list of images, of which at most one is written. A null s or an image that was
// not decoded leaves the list empty, which is still a valid value.
int ecrirePixmaps(sd_bus_message* r, const Icone::Impl* s) {
  int k = sd_bus_message_open_container(r, 'a', "(iiay)");
  if (k >= 0 && s && !s->pixels.empty()) {
    k = sd_bus_message_open_container(r, 'r', "iiay");
    if (k >= 0) k = sd_bus_message_append(r, "ii", s->largeur, s->hauteur);
    if (k >= 0) k = sd_bus_message_append_array(r, 'y', s->pixels.data(), s->pixels.size());
    if (k >= 0) k = sd_bus_message_close_container(r);
  }
  if (k >= 0) k = sd_bus_message_close_container(r);
  return k;
}

int image(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void* u, sd_bus_error*) {
  return ecrirePixmaps(r, moi(u));
}

int sansImage(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return ecrirePixmaps(r, nullptr);
}

int infobulle(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void* u, sd_bus_error*) {
  std::string b;
  {
    // Bulle may write the text from another thread, so it is copied under the lock and the reply
    // is built afterwards.
    std::lock_guard v(moi(u)->mu);
    b = moi(u)->bulle;
  }
  int k = sd_bus_message_open_container(r, 'r', "sa(iiay)ss");
  if (k >= 0) k = sd_bus_message_append(r, "s", "");
  if (k >= 0) k = ecrirePixmaps(r, nullptr);
  // The text goes into the title field, and the description stays empty.
  if (k >= 0) k = sd_bus_message_append(r, "ss", b.c_str(), "");
  if (k >= 0) k = sd_bus_message_close_container(r);
  return k;
}

int versionDuMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return sd_bus_message_append(r, "u", versionMenu);
}

int cheminsThemes(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return sd_bus_message_append(r, "as", 0);
}

int activer(sd_bus_message* m, void* u, sd_bus_error*) {
  // The reply does not wait for the click's action, which is handed to the task group.
  moi(u)->lancerAction(moi(u)->icone.Clic);
  return sd_bus_reply_method_return(m, "");
}

// Answers calls the item accepts but does nothing with, so the panel gets a reply and not an
// unknown-method error.
int rien(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int disposition(sd_bus_message* m, void* u, sd_bus_error*) {
  auto* s = moi(u);
  std::int32_t parent = 0, profondeur = 0;
  int k = sd_bus_message_read(m, "ii", &parent, &profondeur);
  if (k < 0) return k;
  // Covers a panel that asks for the layout without AboutToShow before it; later calls reuse the
  // list already read.
  if (!s->construit) s->reconstruire();
  if (parent != 0 && !s->element(parent)) {
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "élément inconnu : %d", parent);
  }
  sd_bus_message* r = nullptr;
  k = sd_bus_message_new_method_return(m, &r);
  if (k >= 0) k = sd_bus_message_append(r, "u", s->revision);
  if (k >= 0) k = s->ecrireElement(r, parent);
  // With a null bus, sd-bus sends the reply on the connection the message was created for.
  if (k >= 0) k = sd_bus_send(nullptr, r, nullptr);
  sd_bus_message_unref(r);
  return k;
}

int proprietesGroupe(sd_bus_message* m, void* u, sd_bus_error*) {
  auto* s = moi(u);
  if (!s->construit) s->reconstruire();
  const std::int32_t* ids = nullptr;
  std::size_t taille = 0;
  int k = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &taille);
  if (k < 0) return k;
  // The size is in bytes: 12 bytes hold three ids.
  const std::size_t n = taille / sizeof(std::int32_t);
  std::vector<std::int32_t> liste(ids, ids + n);
  sd_bus_message* r = nullptr;
  k = sd_bus_message_new_method_return(m, &r);
  if (k >= 0) k = sd_bus_message_open_container(r, 'a', "(ia{sv})");
  for (std::int32_t id : liste) {
    if (k < 0) break;
    // Ids that no longer exist are left out of the answer and do not make the whole call fail.
    if (id != 0 && !s->element(id)) continue;
    k = sd_bus_message_open_container(r, 'r', "ia{sv}");
    if (k >= 0) k = sd_bus_message_append(r, "i", id);
    if (k >= 0) k = s->ecrireProprietes(r, id);
    if (k >= 0) k = sd_bus_message_close_container(r);
  }
  if (k >= 0) k = sd_bus_message_close_container(r);
  if (k >= 0) k = sd_bus_send(nullptr, r, nullptr);
  sd_bus_message_unref(r);
  return k;
}

int propriete(sd_bus_message* m, void* u, sd_bus_error*) {
  auto* s = moi(u);
  std::int32_t id = 0;
  const char* nom = nullptr;
  int k = sd_bus_message_read(m, "is", &id, &nom);
  if (k < 0) return k;
  const Element* e = s->element(id);
  if (!e) return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "élément inconnu : %d", id);
  if (std::strcmp(nom, "label") == 0) return sd_bus_reply_method_return(m, "v", "s", etiquette(e->Titre).c_str());
  if (std::strcmp(nom, "enabled") == 0) return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(!e->Grise));
  return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "propriété inconnue : %s", nom);
}

int evenement(sd_bus_message* m, void* u, sd_bus_error*) {
  std::int32_t id = 0;
  const char* quoi = nullptr;
  int k = sd_bus_message_read(m, "is", &id, &quoi);
  if (k < 0) return k;
  // Other event kinds, such as hovering, are acknowledged without effect.
  if (std::strcmp(quoi, "clicked") == 0) moi(u)->cliquer(id);
  return sd_bus_reply_method_return(m, "");
}

int evenementsGroupe(sd_bus_message* m, void* u, sd_bus_error*) {
  auto* s = moi(u);
  std::vector<std::int32_t> inconnus;
  int k = sd_bus_message_enter_container(m, 'a', "(isvu)");
  while (k > 0) {
    // Gives 0 once the array is used up, which leaves the loop without an error.
    k = sd_bus_message_enter_container(m, 'r', "isvu");
    if (k <= 0) break;
    std::int32_t id = 0;
    const char* quoi = nullptr;
    k = sd_bus_message_read(m, "is", &id, &quoi);
    // The data and timestamp are not used but must be consumed, or the structure could not be
    // left.
    if (k >= 0) k = sd_bus_message_skip(m, "vu");
    if (k < 0) return k;
    // Unknown ids go back to the panel in the reply, while the other events are still carried out
    // in order.
    if (!s->element(id)) inconnus.push_back(id);
    else if (std::strcmp(quoi, "clicked") == 0) s->cliquer(id);
    k = sd_bus_message_exit_container(m);
  }
  if (k < 0) return k;
  sd_bus_message* r = nullptr;
  k = sd_bus_message_new_method_return(m, &r);
  if (k >= 0) k = sd_bus_message_append_array(r, 'i', inconnus.data(), inconnus.size() * sizeof(std::int32_t));
  if (k >= 0) k = sd_bus_send(nullptr, r, nullptr);
  sd_bus_message_unref(r);
  return k;
}

// Only the root has children, so any other id answers false at once. True tells the panel to fetch
// the layout again.
int avantAffichage(sd_bus_message* m, void* u, sd_bus_error*) {
  std::int32_t id = 0;
  int k = sd_bus_message_read(m, "i", &id);
  if (k < 0) return k;
  // The menu opens: it is read again from live state.
  const bool change = id == 0 ? moi(u)->reconstruire() : false;
  return sd_bus_reply_method_return(m, "b", static_cast<int>(change));
}

int avantAffichageGroupe(sd_bus_message* m, void* u, sd_bus_error*) {
  const std::int32_t* ids = nullptr;
  std::size_t taille = 0;
  int k = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &taille);
  if (k < 0) return k;
  std::vector<std::int32_t> liste(ids, ids + taille / sizeof(std::int32_t));
  std::vector<std::int32_t> changes;
  for (std::int32_t id : liste) {
    if (id == 0 && moi(u)->reconstruire()) changes.push_back(0);
  }
  sd_bus_message* r = nullptr;
  k = sd_bus_message_new_method_return(m, &r);
  if (k >= 0) k = sd_bus_message_append_array(r, 'i', changes.data(), changes.size() * sizeof(std::int32_t));
  // The second array is for ids that were not found; it is sent empty.
  if (k >= 0) k = sd_bus_message_append(r, "ai", 0);
  if (k >= 0) k = sd_bus_send(nullptr, r, nullptr);
  sd_bus_message_unref(r);
  return k;
}

// Ties the interface's members to the callbacks above. The signatures must match what those read
// and append. CONST properties may be cached by the panel, whereas ToolTip is marked as one that
// changes. sd-bus keeps using the table, so it has to outlive the slots.
const sd_bus_vtable vtableItem[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", categorie, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", identifiant, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", titre, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", statut, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", fenetre, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", vide, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", vide, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", image, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", vide, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", sansImage, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", vide, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", sansImage, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", vide, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", infobulle, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("ItemIsMenu", "b", estMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", cheminDuMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", activer, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", rien, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", rien, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", rien, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// The entries travel through GetLayout and the group calls, not through properties. reconstruire
// emits LayoutUpdated with the types declared here, a revision and a parent id.
const sd_bus_vtable vtableMenu[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", versionDuMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", directionTexte, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", statutMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", cheminsThemes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", disposition, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", proprietesGroupe, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", propriete, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", evenement, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", evenementsGroupe, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", avantAffichage, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", avantAffichageGroupe, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_VTABLE_END,
};

// A panel that starts (or restarts) after us gets the icon too.
int veilleurChange(sd_bus_message* m, void* u, sd_bus_error*) {
  const char *nom = nullptr, *avant = nullptr, *apres = nullptr;
  if (sd_bus_message_read(m, "sss", &nom, &avant, &apres) < 0) return 0;
  auto* s = moi(u);
  // An empty new owner means that the watcher left the bus. Otherwise a new one has taken the name
  // and knows nothing of us, so we register again.
  if (apres && *apres) s->enregistrer();
  else s->affichee = false;
  return 0;
}

}  // namespace

Icone::Icone() : impl_(std::make_unique<Impl>(*this)) {}

// Runs while the callbacks and impl_ still exist, since members are destroyed after this body.
// Lancer must have returned by then, because its loop works on impl_.
Icone::~Icone() { impl_->actions.Arreter(); }

bool Icone::Affichee() const { return impl_->affichee; }

void Icone::Bulle(const std::string& texte) {
  std::lock_guard v(impl_->mu);
  // Kept even when the loop is not running; Lancer then prefers it to its own argument.
  impl_->bulle = Couper(texte, longueurBulle);
  impl_->bulleChangee = true;
  if (impl_->enMarche) impl_->reveiller();
}

void Icone::Notifier(const std::string& titre, const std::string& texte) {
  std::lock_guard v(impl_->mu);
  // Dropped, not kept for later, when the loop is not running.
  if (!impl_->enMarche) return;
  impl_->notifs.emplace_back(titre, texte);
  impl_->reveiller();
}

void Icone::Quitter() {
  std::lock_guard v(impl_->mu);
  if (!impl_->enMarche) return;
  impl_->quitter = true;
  impl_->reveiller();
}

Resultat<> Icone::Lancer(const std::string& bulle) {
  Impl& s = *impl_;
  int r = sd_bus_open_user(&s.bus);
  if (r < 0) return echec("pas de bus de session : " + erreurBus(r));
  sd_bus_slot* slots[3] = {};
  // Serves both a failed set-up and the normal end. The slots go before the bus, whose flush still
  // sends what is queued, and the descriptor is reset to -1 so that reveiller ignores it.
  const auto fermer = [&] {
    for (auto* slot : slots) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(s.bus);
    s.bus = nullptr;
    if (s.reveil >= 0) ::close(s.reveil);
    s.reveil = -1;
  };
  s.reveil = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The usual form of such a name is process id plus instance number, for example
  // org.kde.StatusNotifierItem-4321-1, which keeps two running processes apart.
  s.nom = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  s.decoderImage();
  // Objects and match come before the name and the registration: a panel that reacts at once finds
  // the item, and a watcher that starts in the meantime is not missed.
  r = sd_bus_add_object_vtable(s.bus, &slots[0], cheminItem, ifaceItem, vtableItem, &s);
  if (r >= 0) r = sd_bus_add_object_vtable(s.bus, &slots[1], cheminMenu, ifaceMenu, vtableMenu, &s);
  if (r >= 0) {
    r = sd_bus_add_match(s.bus, &slots[2],
                         "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                         "arg0='org.kde.StatusNotifierWatcher'",
                         veilleurChange, &s);
  }
  if (r >= 0) r = sd_bus_request_name(s.bus, s.nom.c_str(), 0);
  if (r < 0 || s.reveil < 0) {
    fermer();
    return echec("icône : " + erreurBus(r < 0 ? r : -errno));
  }
  {
    std::lock_guard v(s.mu);
    // A tooltip given before the loop is newer than the initial one.
    if (!s.bulleChangee) s.bulle = Couper(bulle, longueurBulle);
    // Cleared so that a Quitter from an earlier run does not end this one at once.
    s.quitter = false;
    s.enMarche = true;
  }
  s.enregistrer();

  for (;;) {
    r = sd_bus_process(s.bus, nullptr);
    if (r < 0) {
      journal::Log("Icône : bus de session perdu ({})", erreurBus(r));
      break;
    }
    // Repeats until nothing is pending. Messages sd-bus has already read into its own queue no
    // longer make the socket readable, so polling now could sleep on them.
    if (r > 0) continue;
    // A request that arrives after this check is not lost: its write leaves the eventfd readable,
    // and the poll below returns at once.
    if (!s.traiterDemandes()) break;
    pollfd f[2] = {{sd_bus_get_fd(s.bus), static_cast<short>(sd_bus_get_events(s.bus)), 0}, {s.reveil, POLLIN, 0}};
    std::uint64_t echeance = 0;
    int attente = -1;
    // The deadline is absolute, in microseconds of the monotonic clock, with UINT64_MAX for none;
    // attente then stays at -1, which waits without limit.
    if (sd_bus_get_timeout(s.bus, &echeance) >= 0 && echeance != UINT64_MAX) {
      timespec maintenant{};
      ::clock_gettime(CLOCK_MONOTONIC, &maintenant);
      const std::uint64_t nous = static_cast<std::uint64_t>(maintenant.tv_sec) * 1'000'000u +
                                 static_cast<std::uint64_t>(maintenant.tv_nsec) / 1000u;
      // Rounded up to whole milliseconds: 1500 µs left give (1500 + 999) / 1000 = 2 ms. Rounding
      // down would wake the loop before the deadline and make it spin.
      attente = echeance <= nous ? 0 : static_cast<int>((echeance - nous + 999) / 1000);
    }
    // A signal only interrupts the wait: revents is still zero from its initialisation, and the
    // loop goes round again.
    if (::poll(f, 2, attente) < 0 && errno != EINTR) break;
    if (f[1].revents & POLLIN) {
      // Reading resets the counter; otherwise every later poll would return immediately.
      std::uint64_t n = 0;
      (void)!::read(s.reveil, &n, sizeof n);
    }
  }
  {
    std::lock_guard v(s.mu);
    // Cleared under the lock before fermer closes the eventfd, so that no other thread tries to
    // wake a loop that has ended.
    s.enMarche = false;
    s.notifs.clear();
  }
  s.affichee = false;
  fermer();
  // Errors are returned for the set-up only; a bus lost while running is logged and ends here like
  // Quitter.
  return {};
}

void Message(const std::string& titre, const std::string& texte) {
  std::fprintf(stderr, "%s\n%s\n", titre.c_str(), texte.c_str());
  if (detail::dialogue(titre, texte)) return;
  // No display: the desktop may still show notifications.
  sd_bus* bus = nullptr;
  // A connection of its own, so it works with no Icone running. Without a session bus, standard
  // error has been the only output.
  if (sd_bus_open_user(&bus) < 0) return;
  sd_bus_message* reponse = nullptr;
  sd_bus_error erreur = SD_BUS_ERROR_NULL;
  // Asking for the reply makes this wait for the service, up to 2 s, so the notification is
  // delivered before a caller that may end the process goes on. The result is not used, as no
  // other channel is left.
  envoyerNotification(bus, titre, texte, true, &reponse, &erreur);
  sd_bus_error_free(&erreur);
  sd_bus_message_unref(reponse);
  sd_bus_flush_close_unref(bus);
}

}  // namespace tovani::icone
