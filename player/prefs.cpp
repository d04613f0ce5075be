// rivelant prefs: the decoder's preferences page in a small window with Apply, Reset and
// Close. Apply stores the settings at once; Close drops what was not applied.
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "player/commands.h"
#include "player/prefs_window.h"
#include "player/track_host.h"
#include "sdk/foobar2000.h"

namespace {

// Puts the module's preferences page into a GTK window and runs a nested main loop until the
// window is closed. The button handlers and the page's change callback share one prefs_window on
// the stack of run_preferences_window, which outlives the loop. Apply hands the edits to the
// module and then saves its configuration, while the callback keeps the Apply button in step with
// the page's state. The page is released before the window that holds its controls is destroyed.
struct prefs_window {
  player::component_module* module = nullptr;
  service_ptr_t<preferences_page_instance> page;
  GtkWidget* apply = nullptr;
};

// The page tells the window when the user changed something.
class page_callback : public preferences_page_callback {
 public:
  explicit page_callback(prefs_window& w) : w_(w) {}
  void on_state_changed() override {
    // page is still empty while instantiate runs, so a change reported then is ignored; the
    // button's first state is set explicitly afterwards.
    if (w_.page && w_.apply) {
      gtk_widget_set_sensitive(w_.apply, (w_.page->get_state() & preferences_state::changed) != 0);
    }
  }

 private:
  prefs_window& w_;
};

GtkWidget* button(const char* mnemonic, GCallback on_click, gpointer data) {
  GtkWidget* b = gtk_button_new_with_mnemonic(mnemonic);
  g_signal_connect(b, "clicked", on_click, data);
  return b;
}

}  // namespace

// The window until it is closed (a main loop of its own, so that it also runs inside another
// window's loop).
void player::run_preferences_window(component_module& module, void* parent) {
  prefs_window w;
  w.module = &module;
  service_ptr_t<preferences_page_v3> page;
  w.module->for_each_service<preferences_page_v3>([&](service_ptr_t<preferences_page_v3> p) {
    // The first page in the module's list is used and any later one is ignored.
    if (!page) page = p;
  });
  if (!page) throw std::runtime_error(w.module->path() + " has no preferences page");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window),
                       (std::string("Rivelant preferences: ") + page->get_name()).c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  if (parent) {
    // Keeps the window above its parent and blocks input to the parent until it closes.
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(parent));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  }
  player::set_main_window(window);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(column), 8);
  GtkWidget* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), area, TRUE, TRUE, 0);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 6);
  // The plus turns a lambda without captures into the plain function pointer GTK needs, so the
  // state comes in through the data pointer.
  GtkWidget* reset = button("_Reset", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                              static_cast<prefs_window*>(p)->page->reset();
                            }),
                            &w);
  w.apply = button("_Apply", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<prefs_window*>(p);
                     // The page must apply first, because save_config writes what the module holds
                     // at that moment. The exception is caught here, since it must not pass
                     // through GTK's C code.
                     self->page->apply();
                     try {
                       self->module->save_config();
                     } catch (const std::exception& e) {
                       std::fprintf(stderr, "rivelant: settings not saved: %s\n", e.what());
                     }
                   }),
                   &w);
  GtkWidget* close =
      button("_Close", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_container_add(GTK_CONTAINER(buttons), reset);
  gtk_container_add(GTK_CONTAINER(buttons), w.apply);
  gtk_container_add(GTK_CONTAINER(buttons), close);
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     gtk_main_quit();
                     // TRUE keeps GTK from destroying the window on its own; that happens below,
                     // after the page has been released.
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) -> gboolean {
                     // FALSE lets other keys go on to the focused control.
                     if (e->keyval != GDK_KEY_Escape) return FALSE;
                     gtk_main_quit();
                     return TRUE;
                   }),
                   nullptr);

  // The page builds its controls inside area, so this comes before gtk_widget_show_all, which
  // shows them along with the rest.
  w.page = page->instantiate(area, fb2k_service_new<page_callback>(w));
  gtk_widget_set_sensitive(w.apply, (w.page->get_state() & preferences_state::changed) != 0);
  gtk_widget_show_all(window);
  // gtk_main_quit ends only the innermost loop, so closing this window leaves an outer window's
  // loop running.
  gtk_main();
  w.page.release();
  // Gives the role back to the parent, or to none when the command runs alone, before this window
  // goes away.
  player::set_main_window(parent);
  gtk_widget_destroy(window);
}

namespace {

int run_prefs(player::context& ctx) {
  // Unlike gtk_init, this returns false without a display instead of ending the process, so a
  // message can be given.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr,
                 "rivelant: prefs needs a display, and none can be opened (is DISPLAY set?)\n");
    return 1;
  }
  player::run_preferences_window(ctx.component(), nullptr);
  return 0;
}

player::command_registration prefs_command{
    "prefs", "Open the decoder's preferences in a window (needs a display)",
    [](CLI::App&) -> player::run_function {
      return [](player::context& ctx) { return run_prefs(ctx); };
    }};

}  // namespace
