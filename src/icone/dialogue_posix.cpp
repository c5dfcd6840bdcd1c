// The message box: a GTK dialog, kept above other windows like the
// system's own error boxes.
#include <gtk/gtk.h>

#include "icone/interne.h"
#include "systeme/systeme.h"

namespace tovani::icone::detail {

bool dialogue(const std::string& titre, const std::string& texte) {
  if (systeme::Variable("DISPLAY").empty() && systeme::Variable("WAYLAND_DISPLAY").empty()) return false;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                        texte.c_str());
  gtk_window_set_title(GTK_WINDOW(d), titre.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  // The window leaves the screen before the caller goes on (or ends).
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // namespace tovani::icone::detail
