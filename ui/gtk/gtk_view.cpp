// The two dialogs built with GTK 3 widgets.
#include "ui/gtk/gtk_view.h"

#include <gtk/gtk.h>

#include <cmath>
#include <map>
#include <string>

#include "ui/dialog_ids.h"

namespace {

using namespace dialog_ids;

// Controls by id, and the calls from widget signals to the dialog's logic.
class gtk_dialog final : public dialog_window {
 public:
  // Holds its own reference, so a host that destroys its window first does not pull the
  // widgets away from under the logic.
  gtk_dialog(GtkWidget* top, dialog_handler& handler) : top_(top), handler_(handler) {
    // A new grid's floating reference becomes this one; a window, whose first reference GTK keeps,
    // gets one more. destroy() gives it back.
    g_object_ref_sink(top_);
  }

  // Makes the widget reachable by id and routes its signal to command(). The toggle test must come
  // before the button test, because a toggle button is a button too. Widgets of other kinds can be
  // found by id but report nothing.
  void add(unsigned id, GtkWidget* widget) {
    controls_[id] = widget;
    // The id travels inside the widget, so command() can tell the sender without searching the
    // map.
    g_object_set_data(G_OBJECT(widget), "rivelant-id", GUINT_TO_POINTER(id));
    if (GTK_IS_TOGGLE_BUTTON(widget)) {
      // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast;
      // this works only without captures, so the dialog comes in as user data.
      g_signal_connect(widget, "toggled", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                         static_cast<gtk_dialog*>(self)->command(w, dialog_event::clicked);
                       }), this);
    } else if (GTK_IS_BUTTON(widget)) {
      g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                         static_cast<gtk_dialog*>(self)->command(w, dialog_event::clicked);
                       }), this);
    } else if (GTK_IS_ENTRY(widget)) {
      g_signal_connect(widget, "changed", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                         static_cast<gtk_dialog*>(self)->command(w, dialog_event::changed);
                       }), this);
    }
  }

  void command(GtkWidget* w, dialog_event event) {
    // GTK emits "toggled" and "changed" for changes made by code as well as by the user. Outside
    // init() both kinds reach the handler.
    if (quiet_) return;
    handler_.on_command(*this, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), "rivelant-id")),
                        event);
  }

  // Control changes made by the logic itself while it sets the dialog up are no user changes.
  void init() {
    quiet_ = true;
    handler_.on_init(*this);
    quiet_ = false;
  }

  void set_item_text(unsigned id, const char* text) override {
    // An id that was never added gives null, for which the GTK_IS_ checks are false, so the call
    // does nothing. The other accessors rely on the same.
    GtkWidget* w = control(id);
    if (GTK_IS_ENTRY(w)) {
      gtk_entry_set_text(GTK_ENTRY(w), text);
    } else if (GTK_IS_BUTTON(w)) {
      gtk_button_set_label(GTK_BUTTON(w), text);
    } else if (GTK_IS_LABEL(w)) {
      gtk_label_set_text(GTK_LABEL(w), text);
    }
  }
  std::string get_item_text(unsigned id) override {
    GtkWidget* w = control(id);
    if (GTK_IS_ENTRY(w)) return gtk_entry_get_text(GTK_ENTRY(w));
    if (GTK_IS_BUTTON(w)) return gtk_button_get_label(GTK_BUTTON(w));
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    return {};
  }
  void set_check(unsigned id, bool checked) override {
    if (GTK_IS_TOGGLE_BUTTON(control(id))) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control(id)), checked);
    }
  }
  bool get_check(unsigned id) override {
    // An unknown id or a control without a check state reads as unchecked.
    return GTK_IS_TOGGLE_BUTTON(control(id)) &&
           gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(control(id)));
  }
  void set_link(unsigned id, const char* label, const char* target) override {
    if (GTK_IS_LINK_BUTTON(control(id))) {
      gtk_button_set_label(GTK_BUTTON(control(id)), label);
      gtk_link_button_set_uri(GTK_LINK_BUTTON(control(id)), target);
    }
  }
  void set_title(const char* text) override {
    // The preferences page is a grid, not a window, so it has no title to set and get_title()
    // returns an empty string for it.
    if (GTK_IS_WINDOW(top_)) gtk_window_set_title(GTK_WINDOW(top_), text);
  }
  std::string get_title() override {
    const char* t = GTK_IS_WINDOW(top_) ? gtk_window_get_title(GTK_WINDOW(top_)) : nullptr;
    // GTK returns null for a window whose title was never set, and a std::string must not be built
    // from null.
    return t ? t : "";
  }
  // Only records the result and stops the loop. The widgets stay alive until run_modal() has
  // returned and its caller calls destroy(), so a handler may end the dialog from inside a signal.
  void end_dialog(int result) override {
    result_ = result;
    if (loop_) g_main_loop_quit(loop_);
  }
  bool get_placement(window_placement& out) override {
    if (!GTK_IS_WINDOW(top_)) return false;
    int x, y, width, height;
    gtk_window_get_position(GTK_WINDOW(top_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(top_), &width, &height);
    // Clears the whole record first, so that fields not set below hold no leftovers from the
    // caller.
    out = {};
    out.length = window_placement::record_size;
    out.show_cmd = 1;  // shown normally
    out.min_x = out.min_y = out.max_x = out.max_y = -1;
    out.left = x;
    out.top = y;
    // The record holds edges, not a size: a window at x 100 that is 300 wide gets right = 400.
    out.right = x + width;
    out.bottom = y + height;
    return true;
  }
  // Restores the position only; the size in the record serves to check that the window would be
  // visible. Returns false, leaving the window where it is, for an empty rectangle or one outside
  // all monitors.
  bool set_placement(const window_placement& p) override {
    if (!GTK_IS_WINDOW(top_) || p.right <= p.left || p.bottom <= p.top) return false;
    GdkDisplay* display = gtk_widget_get_display(top_);
    bool on_monitor = false;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle m;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &m);
      // Overlap with one monitor is enough, but touching is not: on a monitor from 0 to 1920, a
      // left edge of 1919 counts and 1920 does not.
      on_monitor = on_monitor || (p.left < m.x + m.width && p.right > m.x &&
                                  p.top < m.y + m.height && p.bottom > m.y);
    }
    if (!on_monitor) return false;
    gtk_window_move(GTK_WINDOW(top_), p.left, p.top);
    return true;
  }
  ui_window handle() override { return top_; }
  void destroy() override {
    // The handler goes first, while the controls can still be read. The widgets are then destroyed
    // before the object that their signals point to. The object must come from new, and nobody may
    // use it after this call.
    handler_.on_destroy(*this);
    gtk_widget_destroy(top_);
    g_object_unref(top_);
    delete this;
  }

  // Runs a nested main loop, so the call blocks while events are still handled. Returns what
  // end_dialog() recorded.
  int run_modal() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    gtk_widget_show_all(top_);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    // Lets a later end_dialog() see that there is no loop left to quit.
    loop_ = nullptr;
    return result_;
  }

 private:
  GtkWidget* control(unsigned id) {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
  }

  GtkWidget* top_;
  // Not owned; it has to outlive the dialog, since destroy() still calls it.
  dialog_handler& handler_;
  // Borrowed pointers: the widgets belong to the tree under top_.
  std::map<unsigned, GtkWidget*> controls_;
  // True only while on_init runs.
  bool quiet_ = false;
  // Set only during run_modal(); null for a child page.
  GMainLoop* loop_ = nullptr;
  int result_ = 0;
};

// An xalign of 0 puts the text at the left of its cell, 1 at the right, next to the entry it
// describes.
GtkWidget* label(const char* text, float xalign = 0.0f) {
  GtkWidget* l = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(l), xalign);
  return l;
}

// A label whose underlined letter (with Alt) moves the keyboard to `target`.
GtkWidget* label_for(const char* mnemonic, GtkWidget* target, float xalign = 0.0f) {
  GtkWidget* l = gtk_label_new_with_mnemonic(mnemonic);
  gtk_label_set_xalign(GTK_LABEL(l), xalign);
  gtk_label_set_mnemonic_widget(GTK_LABEL(l), target);
  return l;
}

GtkWidget* entry(int chars) {
  GtkWidget* e = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(e), chars);
  // Enter in the field presses the window's default button, which in the Edit length dialog is OK.
  gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
  return e;
}

// The page's picture: a handheld console whose screen shows a sound wave.
gboolean draw_picture(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double w = gtk_widget_get_allocated_width(widget);
  const double h = gtk_widget_get_allocated_height(widget);
  // Adds a rounded rectangle to the path and leaves the filling to the caller. The arcs run
  // clockwise from the top right corner, and cairo joins each to the next with a straight line.
  // The new sub-path keeps a line from an earlier point out of the shape.
  auto rounded = [&](double x, double y, double rw, double rh, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + rw - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + rw - r, y + rh - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + rh - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  };
  rounded(2, 6, w - 4, h - 12, 24);
  cairo_set_source_rgb(cr, 0.33, 0.27, 0.62);
  cairo_fill(cr);
  // The screen's place is a share of the widget's size, so the picture scales with it; the bezel
  // around it is a fixed 4 units wide.
  const double sx = w * 0.27, sy = h * 0.2, sw = w * 0.46, sh = h * 0.5;
  rounded(sx - 4, sy - 4, sw + 8, sh + 8, 6);
  cairo_set_source_rgb(cr, 0.16, 0.14, 0.24);
  cairo_fill(cr);
  cairo_rectangle(cr, sx, sy, sw, sh);
  cairo_set_source_rgb(cr, 0.62, 0.78, 0.52);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.12, 0.28, 0.16);
  cairo_set_line_width(cr, 1.6);
  for (int i = 0; i <= 60; ++i) {
    double t = i / 60.0;
    // Two sine periods that fade to about 0.22 of their height at the right edge. The factor 0.38
    // keeps the curve inside the screen, which reaches 0.5 of its height to either side of the
    // middle.
    double y = sy + sh / 2 + std::sin(t * 4 * M_PI) * std::exp(-1.5 * t) * sh * 0.38;
    if (i == 0) {
      cairo_move_to(cr, sx + t * sw, y);
    } else {
      cairo_line_to(cr, sx + t * sw, y);
    }
  }
  cairo_stroke(cr);
  // Direction pad and two buttons.
  cairo_set_source_rgb(cr, 0.16, 0.14, 0.24);
  // Both bars have their centre at 0.145 of the width and 0.45 of the height, so together they
  // form a cross, filled in one go.
  cairo_rectangle(cr, w * 0.09, h * 0.42, w * 0.11, h * 0.06);
  cairo_rectangle(cr, w * 0.1175, h * 0.33, w * 0.055, h * 0.24);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.85, 0.3, 0.45);
  cairo_arc(cr, w * 0.84, h * 0.4, h * 0.055, 0, 2 * M_PI);
  // Filling also clears the path, so no line joins this circle to the next.
  cairo_fill(cr);
  cairo_arc(cr, w * 0.79, h * 0.52, h * 0.055, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.95, 0.93, 1.0);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 10);
  cairo_text_extents_t ext;
  // The width of the text depends on the font found, so it is measured before centring.
  cairo_text_extents(cr, "RIVELANT", &ext);
  cairo_move_to(cr, (w - ext.width) / 2, h * 0.86);
  cairo_show_text(cr, "RIVELANT");
  return FALSE;
}

GtkWidget* frame(const char* title, GtkWidget* child) {
  GtkWidget* f = gtk_frame_new(title);
  // The border is set on the child, which puts the gap inside the frame's line; the child must
  // therefore be a container.
  gtk_container_set_border_width(GTK_CONTAINER(child), 6);
  gtk_container_add(GTK_CONTAINER(f), child);
  return f;
}

// Template 101: the preferences page, laid out as the page's two columns.
gtk_dialog* build_preferences(GtkWidget* parent, dialog_handler& handler) {
  GtkWidget* top = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(top), 12);
  gtk_grid_set_row_spacing(GTK_GRID(top), 8);
  gtk_container_set_border_width(GTK_CONTAINER(top), 8);
  auto* d = new gtk_dialog(top, handler);

  // This local name hides the control number of the same name from dialog_ids, as picture does
  // further down. build_length uses the number itself.
  GtkWidget* length = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(length), 6);
  gtk_grid_set_row_spacing(GTK_GRID(length), 4);
  GtkWidget* forever = gtk_check_button_new_with_label("Force all songs to play indefinitely");
  d->add(loop_forever, forever);
  gtk_grid_attach(GTK_GRID(length), forever, 0, 0, 3, 1);
  // The entry comes before its caption because label_for needs it as the target of the Alt key.
  GtkWidget* length_box = entry(8);
  d->add(default_length, length_box);
  gtk_grid_attach(GTK_GRID(length), label_for("Default _length is:", length_box, 1.0f), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(length), length_box, 1, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(length), label("m:s"), 2, 1, 1, 1);
  GtkWidget* fade_box = entry(8);
  d->add(default_fade, fade_box);
  gtk_grid_attach(GTK_GRID(length), label_for("_Fade out for:", fade_box, 1.0f), 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(length), fade_box, 1, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(length), label("m:s"), 2, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(top), frame("Length", length), 0, 0, 1, 1);

  GtkWidget* sound = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* interp = gtk_check_button_new_with_label("Enable interpolation (low-pass filtering)");
  d->add(interpolation, interp);
  gtk_box_pack_start(GTK_BOX(sound), interp, FALSE, FALSE, 0);
  GtkWidget* click = gtk_check_button_new_with_label("Enable de-clicking");
  d->add(declick, click);
  gtk_box_pack_start(GTK_BOX(sound), click, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(top), frame("Sound", sound), 0, 1, 1, 1);

  GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* skip = gtk_check_button_new_with_label("Suppress opening silence");
  d->add(skip_opening_silence, skip);
  gtk_box_pack_start(GTK_BOX(right), skip, FALSE, FALSE, 0);
  GtkWidget* stop_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* stop = gtk_check_button_new_with_label("Stop after");
  d->add(stop_on_silence, stop);
  GtkWidget* seconds = entry(4);
  d->add(silence_seconds, seconds);
  gtk_box_pack_start(GTK_BOX(stop_row), stop, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(stop_row), seconds, FALSE, FALSE, 0);
  // The range is only told to the user here; the entry itself accepts any text.
  gtk_box_pack_start(GTK_BOX(stop_row), label_for("sec. of _silence (1 to 300)", seconds), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(right), stop_row, FALSE, FALSE, 0);
  GtkWidget* picture = gtk_drawing_area_new();
  // A drawing area has no natural size, so without this request it would get next to no room.
  gtk_widget_set_size_request(picture, 152, 95);
  gtk_widget_set_halign(picture, GTK_ALIGN_CENTER);
  g_signal_connect(picture, "draw", G_CALLBACK(draw_picture), nullptr);
  gtk_widget_set_margin_top(picture, 8);
  gtk_box_pack_start(GTK_BOX(right), picture, FALSE, FALSE, 0);
  for (unsigned id : {project_link, maker_link}) {
    // Created blank; set_link() supplies the text and the target.
    GtkWidget* link = gtk_link_button_new("");
    d->add(id, link);
    gtk_box_pack_start(GTK_BOX(right), link, FALSE, FALSE, 0);
  }
  gtk_grid_attach(GTK_GRID(top), right, 1, 0, 1, 2);

  // Without a parent, the page is kept alive by the dialog's own reference until the host places
  // it.
  if (parent) gtk_container_add(GTK_CONTAINER(parent), top);
  // Must follow the last add(), as on_init reaches controls by id. Showing comes after it, so the
  // page appears already filled in.
  d->init();
  gtk_widget_show_all(top);
  return d;
}

// Template 102: the Edit length dialog.
gtk_dialog* build_length(GtkWidget* parent, dialog_handler& handler) {
  // Only builds and fills the window; run_modal() shows it.
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_modal(GTK_WINDOW(top), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(top), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(top), GDK_WINDOW_TYPE_HINT_DIALOG);
  // The parent may be null or a widget that is not a window; the dialog then has no window to stay
  // above.
  if (parent && GTK_IS_WINDOW(parent)) {
    gtk_window_set_transient_for(GTK_WINDOW(top), GTK_WINDOW(parent));
  }
  auto* d = new gtk_dialog(top, handler);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  GtkWidget* length_box = entry(9);
  GtkWidget* fade_box = entry(9);
  d->add(length, length_box);
  d->add(fade, fade_box);
  GtkWidget* ok_button = gtk_button_new_with_label("OK");
  GtkWidget* cancel_button = gtk_button_new_with_label("Cancel");
  gtk_widget_set_can_default(ok_button, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(ok_button), "suggested-action");
  d->add(ok, ok_button);
  d->add(cancel, cancel_button);
  gtk_grid_attach(GTK_GRID(grid), label_for("_Length:", length_box), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), length_box, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), label_for("_Fade:", fade_box), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), fade_box, 1, 1, 1, 1);
  gtk_widget_set_margin_start(ok_button, 8);
  gtk_widget_set_margin_start(cancel_button, 8);
  gtk_grid_attach(GTK_GRID(grid), ok_button, 2, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), cancel_button, 2, 1, 1, 1);
  gtk_container_add(GTK_CONTAINER(top), grid);
  // Works only once the button can be a default and sits inside the window, hence after
  // gtk_container_add.
  gtk_widget_grab_default(ok_button);
  // Escape and the close box are Cancel; the logic ends the dialog.
  g_signal_connect(top, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer button) -> gboolean {
                     // Goes through the button's "clicked" signal, so the handler gets the same
                     // command as for a real click. Returning TRUE keeps GTK from destroying the
                     // window while the dialog still uses it.
                     gtk_button_clicked(GTK_BUTTON(button));
                     return TRUE;
                   }), cancel_button);
  g_signal_connect(top, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer button) -> gboolean {
                     // FALSE passes other keys on, so typing in the entries still works.
                     if (e->keyval != GDK_KEY_Escape) return FALSE;
                     gtk_button_clicked(GTK_BUTTON(button));
                     return TRUE;
                   }), cancel_button);
  d->init();
  gtk_widget_grab_focus(length_box);
  return d;
}

// Starts GTK on first use; false when there is no display to open.
bool gtk_view_available() {
  // The static runs the check once and keeps the answer, so a failure also lasts for the rest of
  // the process.
  static const bool available = gtk_init_check(nullptr, nullptr);
  return available;
}

// Chooses the builder by template number and keeps no state of its own: the length dialog is only
// modal, the preferences page only a child.
class gtk_dialog_presenter : public dialog_presenter {
 public:
  bool run_modal(unsigned template_id, ui_window parent, dialog_handler& handler,
                 int& result) override;
  dialog_window* create_child(unsigned template_id, ui_window parent,
                              dialog_handler& handler) override;
};

bool gtk_dialog_presenter::run_modal(unsigned template_id, ui_window parent,
                                     dialog_handler& handler, int& result) {
  // The number is checked first, so a request for another template does not start GTK. On false
  // nothing was shown and result is untouched.
  if (template_id != length_template || !gtk_view_available()) return false;
  gtk_dialog* d = build_length(static_cast<GtkWidget*>(parent), handler);
  result = d->run_modal();
  // The result has to be taken before this, since destroy() deletes the dialog. The return value
  // is true for Cancel as well; only result tells the buttons apart.
  d->destroy();
  return true;
}

dialog_window* gtk_dialog_presenter::create_child(unsigned template_id, ui_window parent,
                                                  dialog_handler& handler) {
  if (template_id != preferences_template || !gtk_view_available()) return nullptr;
  // The caller receives a live dialog and ends it with destroy(), which also frees the object.
  return build_preferences(static_cast<GtkWidget*>(parent), handler);
}

}  // namespace

// C linkage gives the function an unmangled name. The presenter is built on the first call, and
// later calls return the same object, which callers must not delete.
extern "C" dialog_presenter* tolvane_gtk_presenter() {
  static service_impl_single_t<gtk_dialog_presenter> presenter;
  return &presenter;
}
