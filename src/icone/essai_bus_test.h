// A private session bus for tests, with a panel's tray watcher and a
// notification service that record what the host registers and sends, and
// a client that reads the icon and its menu back.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "icone/essai_ecran_test.h"

namespace tovani::icone::essai {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline sd_bus* connecter(const std::string& adresse) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  sd_bus_set_address(bus, adresse.c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// dbus-daemon on a socket of its own, ended by its pid.
class BusPrive {
 public:
  // The process id keeps parallel test processes apart and the counter keeps the buses of one
  // process apart: tovani-bus-4321-0, then tovani-bus-4321-1.
  BusPrive() {
    dossier_ = fs::temp_directory_path() / ("tovani-bus-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(compteur()++));
    fs::create_directories(dossier_);
    adresse = "unix:path=" + (dossier_ / "bus").string();
    // Its complaints about limits it may not raise here are noise.
    pid_ = lancerMuet({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + adresse});
    // The daemon creates its socket some time after the spawn, so the file is polled for: 200
    // times 10 ms, about 2 s at most.
    for (int i = 0; i < 200 && !fs::exists(dossier_ / "bus"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(dossier_ / "bus"));
  }
  ~BusPrive() {
    // The pid is -1 when the spawn failed, and kill(-1) would signal every process the user may
    // signal. The wait reaps the child.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The error_code overload does not throw on a file it cannot remove, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(dossier_, ec);
  }
  std::string adresse;

 private:
  static int& compteur() {
    static int n = 0;
    return n;
  }
  fs::path dossier_;
  pid_t pid_ = -1;
};

struct Notification {
  std::string Titre, Texte;
  int Urgence = -1;  // -1: not given
};

// Services of a test on their own connection, served on their own thread
// once published.
class ServeurTest {
 public:
  explicit ServeurTest(const std::string& adresse) : bus_(connecter(adresse)) { EXPECT_NE(bus_, nullptr); }
  // The thread uses bus_, so it is stopped and joined before the connection is closed. It notices
  // the stop within about 50 ms, the longest wait in its loop.
  ~ServeurTest() {
    fil_.request_stop();
    if (fil_.joinable()) fil_.join();
    sd_bus_flush_close_unref(bus_);
  }
  // Before Servir.
  void Publier(const char* nom, const char* chemin, const char* interface, const sd_bus_vtable* table, void* objet) {
    // objet comes back as the userdata pointer of the table's handlers. With no slot asked for,
    // the registration lasts as long as the bus.
    EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, chemin, interface, table, objet), 0) << interface;
    EXPECT_GE(sd_bus_request_name(bus_, nom, 0), 0) << nom;
  }
  void Servir() {
    fil_ = std::jthread([this](std::stop_token arret) {
      while (!arret.stop_requested()) {
        // One call handles one step and gives 0 once nothing is pending; only then does the loop
        // wait, briefly, so that a stop request is seen. An error ends the thread.
        int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return;
        if (r == 0) sd_bus_wait(bus_, 50'000);
      }
    });
  }
  // Waits until pred holds over what was recorded.
  bool Attendre(const std::function<bool()>& pred, std::chrono::milliseconds limite = 5s) {
    // pred runs with mu_ held, so it must read the recorded members directly: Items() or
    // Notifications() would lock the same mutex again. False means that limite passed first.
    std::unique_lock v(mu_);
    return cv_.wait_for(v, limite, pred);
  }

 protected:
  // Changes the records under the lock, then wakes Attendre to test its predicate again. Notifying
  // after the release spares the woken thread a second wait on the mutex.
  template <class F>
  void Noter(F f) {
    {
      std::lock_guard v(mu_);
      f();
    }
    cv_.notify_all();
  }
  std::mutex mu_;

 private:
  sd_bus* bus_ = nullptr;
  std::condition_variable cv_;
  std::jthread fil_;
};

// The desktop's side: a tray watcher and a notification service; either can
// be left out.
class FauxBureau : public ServeurTest {
 public:
  FauxBureau(const std::string& adresse, bool veilleur, bool notifications) : ServeurTest(adresse) {
    if (veilleur) {
      Publier("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
              vtableVeilleur, this);
    }
    if (notifications) {
      Publier("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
              vtableNotifications, this);
    }
    // Comes last, because both tables and names have to be in place before the thread takes over
    // the connection.
    Servir();
  }
  std::vector<std::string> Items() {
    std::lock_guard v(mu_);
    return items_;
  }
  std::vector<Notification> Notifications() {
    std::lock_guard v(mu_);
    return notifs_;
  }
  // Public so that a predicate given to Attendre can read them under the lock it already holds.
  std::vector<std::string> items_;
  std::vector<Notification> notifs_;

 private:
  static int enregistrer(sd_bus_message* m, void* u, sd_bus_error*) {
    auto* s = static_cast<FauxBureau*>(u);
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) < 0) return -EINVAL;
    // Recorded before the reply goes out, so a caller that has its answer can count on the entry
    // being there. The string belongs to the message and is copied here.
    s->Noter([&] { s->items_.push_back(service); });
    return sd_bus_reply_method_return(m, "");
  }
  static int notifier(sd_bus_message* m, void* u, sd_bus_error*) {
    auto* s = static_cast<FauxBureau*>(u);
    const char *app = nullptr, *icone = nullptr, *titre = nullptr, *texte = nullptr;
    std::uint32_t remplace = 0;
    // Application, replaced id, icon, title and text, in Notify's order. sd-bus reads strictly in
    // sequence, so the actions array has to be skipped before the hints can be reached.
    if (sd_bus_message_read(m, "susss", &app, &remplace, &icone, &titre, &texte) < 0) return -EINVAL;
    sd_bus_message_skip(m, "as");
    Notification n{titre, texte, -1};
    if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* clef = nullptr;
        sd_bus_message_read(m, "s", &clef);
        std::uint8_t u8 = 0;
        // An urgency that is not a byte falls to the skip like any other hint. Each value must be
        // consumed, since a container cannot be left with unread content.
        if (std::string(clef) == "urgency" && sd_bus_message_read(m, "v", "y", &u8) >= 0) n.Urgence = u8;
        else sd_bus_message_skip(m, "v");
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    }
    std::uint32_t id = 0;
    s->Noter([&] {
      s->notifs_.push_back(n);
      // The size after the push serves as id: the first notification gets 1, and 0 is never given
      // out.
      id = static_cast<std::uint32_t>(s->notifs_.size());
    });
    return sd_bus_reply_method_return(m, "u", id);
  }
  static constexpr sd_bus_vtable vtableVeilleur[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", enregistrer, 0),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable vtableNotifications[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notifier, 0),
      SD_BUS_VTABLE_END,
  };
};

// One menu item as GetLayout gives it; values written as text.
struct Noeud {
  int id = 0;
  // Filled by lireVariante: a boolean becomes "true" or "false", an integer its decimal digits,
  // and a type it does not know "?".
  std::map<std::string, std::string> proprietes;
  std::vector<Noeud> enfants;
};

// Peeks at the inner type first, because opening a variant requires its content signature. The
// read position ends up behind the variant even for an unknown type, so the caller can go on.
inline std::string lireVariante(sd_bus_message* m) {
  char type = 0;
  const char* contenu = nullptr;
  sd_bus_message_peek_type(m, &type, &contenu);
  std::string r;
  sd_bus_message_enter_container(m, 'v', contenu);
  if (std::string(contenu) == "s") {
    const char* s = nullptr;
    sd_bus_message_read(m, "s", &s);
    r = s;
  } else if (std::string(contenu) == "b") {
    // sd-bus writes a boolean into an int; a C++ bool would be too small for it.
    int b = 0;
    sd_bus_message_read(m, "b", &b);
    r = b ? "true" : "false";
  } else if (std::string(contenu) == "i") {
    std::int32_t i = 0;
    sd_bus_message_read(m, "i", &i);
    r = std::to_string(i);
  } else {
    sd_bus_message_skip(m, contenu);
    r = "?";
  }
  sd_bus_message_exit_container(m);
  return r;
}

// Reads one (ia{sv}av) at the current position: id, properties, then children. Each child is the
// same structure wrapped in a variant, hence the recursion.
inline Noeud lireNoeud(sd_bus_message* m) {
  Noeud n;
  sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  sd_bus_message_read(m, "i", &n.id);
  sd_bus_message_enter_container(m, 'a', "{sv}");
  // Entering gives 0 at the end of the array and a negative value on error; both end the loop.
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* clef = nullptr;
    sd_bus_message_read(m, "s", &clef);
    n.proprietes[clef] = lireVariante(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_enter_container(m, 'a', "v");
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    n.enfants.push_back(lireNoeud(m));
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
  return n;
}

// What a panel does with the icon it was given.
class Panneau {
 public:
  Panneau(const std::string& adresse, std::string service) : service_(std::move(service)) {
    bus_ = connecter(adresse);
    EXPECT_NE(bus_, nullptr);
  }
  ~Panneau() { sd_bus_flush_close_unref(bus_); }

  // AboutToShow(0): whether the menu changed.
  bool Ouvrir() {
    // change stays at -1 when the call fails, so a failure reads as "not changed".
    sd_bus_message* r = appeler("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", "i", 0);
    int change = -1;
    if (r) sd_bus_message_read(r, "b", &change);
    sd_bus_message_unref(r);
    return change == 1;
  }
  Noeud Disposition() {
    // Parent 0 is the root and depth -1 asks for all levels; the last 0 is the length of an empty
    // list of property names.
    sd_bus_message* r = appeler("/MenuBar", "com.canonical.dbusmenu", "GetLayout", "iias", 0, -1, 0);
    Noeud n;
    std::uint32_t revision = 0;
    if (r && sd_bus_message_read(r, "u", &revision) >= 0) n = lireNoeud(r);
    sd_bus_message_unref(r);
    return n;
  }
  void Cliquer(int id) {
    // The variant takes two arguments, its type "s" and its value; 0u is the timestamp.
    sd_bus_message_unref(appeler("/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", id, "clicked", "s", "", 0u));
  }
  void Activer() { sd_bus_message_unref(appeler("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", 0, 0)); }
  // Gives "" when the property cannot be read, so a missing property and an empty one look alike.
  // sd-bus allocates the string and the caller frees it.
  std::string Texte(const char* propriete) {
    char* s = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_get_property_string(bus_, service_.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                               propriete, &e, &s);
    sd_bus_error_free(&e);
    std::string r = s ? s : "";
    std::free(s);
    return r;
  }
  // The tooltip's title.
  std::string Bulle() {
    sd_bus_message* r = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    std::string t;
    if (sd_bus_get_property(bus_, service_.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                            &e, &r, "(sa(iiay)ss)") >= 0) {
      const char *nom = nullptr, *titre = nullptr, *description = nullptr;
      sd_bus_message_enter_container(r, 'r', "sa(iiay)ss");
      sd_bus_message_read(r, "s", &nom);
      sd_bus_message_skip(r, "a(iiay)");
      sd_bus_message_read(r, "ss", &titre, &description);
      // titre points into the reply, so it is copied before the message is released.
      t = titre;
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(r);
    return t;
  }
  // Width, height and byte count of the first image.
  std::tuple<int, int, std::size_t> Image() {
    sd_bus_message* r = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    int l = 0, h = 0;
    std::size_t n = 0;
    // An empty image list makes the first enter give 0, and the result stays {0, 0, 0}. A 22 by 22
    // image in ARGB32 gives 22 × 22 × 4 = 1936 bytes.
    if (sd_bus_get_property(bus_, service_.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                            "IconPixmap", &e, &r, "a(iiay)") >= 0 &&
        sd_bus_message_enter_container(r, 'a', "(iiay)") > 0 && sd_bus_message_enter_container(r, 'r', "iiay") > 0) {
      const void* p = nullptr;
      sd_bus_message_read(r, "ii", &l, &h);
      sd_bus_message_read_array(r, 'y', &p, &n);
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(r);
    return {l, h, n};
  }

 private:
  template <class... A>
  sd_bus_message* appeler(const char* chemin, const char* iface, const char* membre, const char* types, A... args) {
    // Blocks until the reply, which the caller must release; null after a failure, already
    // reported to the test. The arguments pass through C varargs, so their C++ types must fit the
    // signature exactly.
    sd_bus_message* r = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    const int k = sd_bus_call_method(bus_, service_.c_str(), chemin, iface, membre, &e, &r, types, args...);
    EXPECT_GE(k, 0) << membre << " : " << (e.message ? e.message : "");
    sd_bus_error_free(&e);
    return r;
  }
  sd_bus* bus_ = nullptr;
  std::string service_;
};

}  // namespace tovani::icone::essai
