// The message box: a GTK dialog, kept above other windows like the
// system's own error boxes. GTK is loaded only when a box is shown, so that
// a host that never shows one does not carry the toolkit (about 6 MB
// resident and fifty libraries).
#include <dlfcn.h>
#include <gtk/gtk.h>

#include "icone/interne.h"
#include "systeme/systeme.h"

namespace tovani::icone::detail {

namespace {

constexpr const char* bibliotheque = "libgtk-3.so.0";

struct Gtk {
  decltype(&gtk_init_check) initialiser = nullptr;
  decltype(&gtk_message_dialog_new) nouveau = nullptr;
  decltype(&gtk_window_set_title) titrer = nullptr;
  decltype(&gtk_window_set_keep_above) dessus = nullptr;
  decltype(&gtk_dialog_run) montrer = nullptr;
  decltype(&gtk_widget_destroy) detruire = nullptr;
  decltype(&gtk_events_pending) enAttente = nullptr;
  decltype(&gtk_main_iteration) iterer = nullptr;
  bool complet = false;
};

template <class F>
bool resoudre(void* b, const char* nom, F& f) {
  f = reinterpret_cast<F>(::dlsym(b, nom));
  return f != nullptr;
}

// Loaded once, kept for the life of the process.
const Gtk& gtk() {
  static const Gtk g = [] {
    Gtk r;
    void* b = ::dlopen(bibliotheque, RTLD_NOW | RTLD_LOCAL);
    if (!b) return r;
    r.complet = resoudre(b, "gtk_init_check", r.initialiser) && resoudre(b, "gtk_message_dialog_new", r.nouveau) &&
                resoudre(b, "gtk_window_set_title", r.titrer) &&
                resoudre(b, "gtk_window_set_keep_above", r.dessus) && resoudre(b, "gtk_dialog_run", r.montrer) &&
                resoudre(b, "gtk_widget_destroy", r.detruire) && resoudre(b, "gtk_events_pending", r.enAttente) &&
                resoudre(b, "gtk_main_iteration", r.iterer);
    return r;
  }();
  return g;
}

}  // namespace

bool dialogue(const std::string& titre, const std::string& texte) {
  if (systeme::Variable("DISPLAY").empty() && systeme::Variable("WAYLAND_DISPLAY").empty()) return false;
  const Gtk& g = gtk();
  if (!g.complet || !g.initialiser(nullptr, nullptr)) return false;
  GtkWidget* d = g.nouveau(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", texte.c_str());
  g.titrer(reinterpret_cast<GtkWindow*>(d), titre.c_str());
  g.dessus(reinterpret_cast<GtkWindow*>(d), TRUE);
  g.montrer(reinterpret_cast<GtkDialog*>(d));
  g.detruire(d);
  // The window leaves the screen before the caller goes on (or ends).
  while (g.enAttente()) g.iterer();
  return true;
}

}  // namespace tovani::icone::detail
