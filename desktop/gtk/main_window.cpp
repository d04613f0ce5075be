// The main window.
#include "desktop/gtk/main_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "desktop/channel_toggles.h"
#include "desktop/gtk/mpris_service.h"
#include "desktop/mpris_model.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// The columns of the playlist's list store. `build_list` passes `gtk_list_store_new` one type per
// value in this same order, so a column added or moved here needs its type added or moved there.
// `col_id` and `col_weight` have no visible column of their own: the first holds the entry's id,
// the second the font weight that the visible columns read.
enum column {
  col_number,
  col_title,
  col_game,
  col_artist,
  col_length,
  col_status,
  col_id,
  col_weight,
  col_count
};

// In the order of the channel bits of `channel_toggles`: the index here is the bit number there,
// and also the "channel" number kept on each button and meter. The underscores mark the mnemonic
// letters.
constexpr const char* channel_labels[6] = {"Tone _1", "Tone _2",         "_Wave",
                                           "_Noise",  "Direct Sound _A", "Direct Sound _B"};
// Seconds moved by one press of Left or Right and by the two seek items of the Playback menu.
constexpr double seek_step = 5.0;
// A meter falls this much of its height a second once its channel is quieter, so that it moves
// smoothly between the blocks' levels.
constexpr double meter_fall_per_second = 2.5;

// Whole seconds, cut off and not rounded, with hours only from 3600 on: 59.9 gives 0:59, and
// 3725.9 gives 1:02:05 (3725 / 3600 = 1, 3725 / 60 % 60 = 2, 3725 % 60 = 5). A negative time
// counts as 0.
std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  long s = long(seconds);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

// Goes by the extension alone, in upper or lower case, without opening the file. The lambda takes
// `unsigned char` because `tolower` is undefined for negative values, which a plain `char` can
// hold in a name that is not ASCII.
bool is_m3u(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".m3u" || ext == ".m3u8";
}

// A command of the player run for the window (render, tag --replaygain) in a dialog that
// shows its output and progress and can cancel it (as Ctrl-C does on a terminal: nothing
// half-written is left).
// The command a job dialog runs, while it runs.
GPid g_job_pid = 0;

// The constructor builds the dialog and starts the command, and `run` then waits for both the
// command and the user. Everything between comes from callbacks on the main loop: one for each
// output pipe, one for the exit of the child and a timer for the pulsing bar. `running_` and
// `pipes_open_` together tell whether the job is over: the child must have exited and both pipes
// must have been read to their end.
class job_dialog {
 public:
  // `total`: lines of the output that mark one track done ("wrote ...", "rivelant: ..."); 0:
  // the bar only shows that the job runs.
  job_dialog(GtkWindow* parent, const std::string& title, const std::vector<std::string>& argv,
             size_t total)
      : total_(total) {
    dialog_ = gtk_dialog_new_with_buttons(
        title.c_str(), parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(dialog_), 560, 300);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
    gtk_container_set_border_width(GTK_CONTAINER(area), 8);
    gtk_box_set_spacing(GTK_BOX(area), 6);
    bar_ = gtk_progress_bar_new();
    gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar_), TRUE);
    gtk_box_pack_start(GTK_BOX(area), bar_, FALSE, FALSE, 0);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    text_ = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(text_), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(text_), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text_), GTK_WRAP_WORD_CHAR);
    gtk_widget_set_can_focus(text_, FALSE);
    gtk_container_add(GTK_CONTAINER(scrolled), text_);
    gtk_box_pack_start(GTK_BOX(area), scrolled, TRUE, TRUE, 0);

    std::vector<char*> args;
    // The pointers go into the strings of `argv`, which stay alive during the spawn call. The
    // array must end with a null pointer, and the casts only satisfy the C signature.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    gint out = -1, err = -1;
    // Without `G_SPAWN_DO_NOT_REAP_CHILD` GLib would collect the child itself and the child watch
    // below could not get its exit status. No search of PATH is asked for, so the first element of
    // `argv` has to be the path of the program.
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &pid_, nullptr, &out, &err, &error)) {
      // No watch exists yet, so `running_` is false and no pipe counts as open: `ended` completes
      // at once, and `run` still shows the dialog with the reason until the user closes it.
      append(std::string("Cannot start: ") + error->message + "\n");
      g_error_free(error);
      ended("Could not start");
      return;
    }
    running_ = true;
    g_job_pid = pid_;
    watch(out);
    watch(err);
    // The exit can be seen before the last output has been read. `ended` then just stores the
    // result, and the pipe that closes last finishes the dialog. A cancelled job is reported as
    // cancelled whatever its exit status was, so `run` does not return true for it.
    g_child_watch_add(
        pid_,
        +[](GPid pid, gint status, gpointer self) {
          auto* j = static_cast<job_dialog*>(self);
          g_spawn_close_pid(pid);
          j->running_ = false;
          GError* e = nullptr;
          const bool ok = g_spawn_check_wait_status(status, &e);
          if (e) g_error_free(e);
          j->ended(j->cancelled_ ? "Cancelled" : ok ? "Done" : "Finished with errors");
        },
        this);
    g_timeout_add(
        100,
        +[](gpointer self) -> gboolean {
          auto* j = static_cast<job_dialog*>(self);
          if (!j->running_) return G_SOURCE_REMOVE;
          // With no total there is no fraction to show, so the bar moves back and forth every 100
          // ms. With a total, `line` moves the bar.
          if (j->total_ == 0) gtk_progress_bar_pulse(GTK_PROGRESS_BAR(j->bar_));
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  // Runs until the job has ended and the dialog is closed; true when the job succeeded.
  bool run() {
    gtk_widget_show_all(dialog_);
    // `gtk_dialog_run` returns on each response, also when the window's close button is used, and
    // the dialog stays in existence. While the job is still at work the first response sends the
    // interrupt and later ones do nothing, so the loop goes back to waiting. It is left by a
    // response that comes after the exit of the child and the end of both pipes.
    for (;;) {
      gtk_dialog_run(GTK_DIALOG(dialog_));
      if (!running_ && pipes_open_ == 0) break;
      if (running_ && !cancelled_) {
        cancelled_ = true;
        kill(pid_, SIGINT);
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), "Cancelling…");
      }
    }
    gtk_widget_destroy(dialog_);
    // The text of the result doubles as the success flag: just the literal "Done" set by the child
    // watch counts, so a change of that wording has to be made in `ended` and here as well.
    return result_ == "Done";
  }

 private:
  // Called once for standard output and once for standard error. The channel closes the descriptor
  // when its last reference goes. The watch holds a reference of its own, so the one from the
  // creation is given up at the end of this method, and the descriptor closes when the watch is
  // removed.
  void watch(gint fd) {
    GIOChannel* ch = g_io_channel_unix_new(fd);
    g_io_channel_set_close_on_unref(ch, TRUE);
    g_io_channel_set_encoding(ch, nullptr, nullptr);
    ++pipes_open_;
    g_io_add_watch(
        ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](GIOChannel* c, GIOCondition, gpointer self) -> gboolean {
          auto* j = static_cast<job_dialog*>(self);
          gchar* line = nullptr;
          gsize length = 0;
          GIOStatus st = g_io_channel_read_line(c, &line, &length, nullptr, nullptr);
          // The line comes with its line break, which is why `append` adds none. GLib allocates
          // it, and it has to be freed here.
          if (line) {
            j->line(line);
            g_free(line);
          }
          if (st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR) {
            --j->pipes_open_;
            // Reached when the command exited before its output was read to the end: `result_` was
            // stored by the child watch and is now shown. If the command is still running, the
            // child watch will do this instead.
            if (!j->running_ && j->pipes_open_ == 0) j->ended(j->result_);
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        },
        this);
    g_io_channel_unref(ch);
  }

  // Shows each line and counts those that mark a finished track. The patterns follow the wording
  // of the command's output, so the bar stands still if that wording changes. With a total of 4,
  // the first such line gives "1 of 4" and a fraction of 0.25.
  void line(const std::string& text) {
    append(text);
    if (total_ > 0 && (text.rfind("wrote ", 0) == 0 || text.rfind("rivelant: ", 0) == 0 ||
                       text.find("  would write ") != std::string::npos ||
                       text.find("  wrote ") != std::string::npos)) {
      // Capped at the total, because more lines than tracks can match, such as several messages
      // that start with "rivelant: ".
      done_ = std::min(done_ + 1, total_);
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), double(done_) / double(total_));
      gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_),
                                (std::to_string(done_) + " of " + std::to_string(total_)).c_str());
    }
  }

  void append(const std::string& text) {
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(b, &end);
    gtk_text_buffer_insert(b, &end, text.c_str(), int(text.size()));
  }

  // Can be called twice for one job, from the child watch and from the last pipe. The first call
  // may come too early and then keeps the result and returns; the call that finds the child gone
  // and both pipes closed updates the bar and turns the Cancel button into Close.
  void ended(const std::string& result) {
    result_ = result;
    if (running_ || pipes_open_ > 0) return;
    // A job that succeeded fills the bar even if fewer lines were counted than expected. After a
    // cancel or an error the bar stays where it was.
    if (result_ == "Done") gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), 1.0);
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), result_.c_str());
    GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
    if (b) {
      gtk_button_set_label(GTK_BUTTON(b), "_Close");
      gtk_widget_grab_focus(b);
    }
  }

  GtkWidget* dialog_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* text_ = nullptr;
  GPid pid_ = 0;
  bool running_ = false, cancelled_ = false;
  int pipes_open_ = 0;
  size_t total_ = 0, done_ = 0;
  std::string result_;
};

// The window with its playlist, its engine and its controls. Actions change the playlist or the
// engine, and `tick` reads the engine's state back into the widgets, so most controls follow the
// engine and not the click. The callbacks get a plain pointer to this object, which therefore must
// stay at its address until the window is destroyed.
struct main_window {
  explicit main_window(window_services& s) : svc(s), list(s.read_info, s.is_track) {}

  window_services& svc;
  playlist list;
  // Null when there is no audio output. The window then still edits, tags and exports, so each use
  // of the engine needs a check first.
  std::unique_ptr<playback_engine> engine;
  channel_toggles channels;
  std::unique_ptr<mpris_service> mpris;
  // The position of the volume scale from 0 to 1, not the gain: the output and the MPRIS
  // properties get its cube.
  double volume = 1.0;

  GtkWidget* window = nullptr;
  GtkWidget* tree = nullptr;
  GtkListStore* store = nullptr;
  GtkWidget* seek = nullptr;
  GtkWidget* time_label = nullptr;
  GtkWidget* volume_scale = nullptr;
  GtkWidget* play_button = nullptr;
  GtkWidget* info_bar = nullptr;
  GtkWidget* info_label = nullptr;
  GtkWidget* status = nullptr;
  GtkListStore* tags = nullptr;
  GtkWidget* tags_title = nullptr;
  std::optional<uint64_t> tags_shown;  // the entry the tag pane shows
  std::string tags_error;
  GtkWidget* channel_buttons[6] = {};
  GtkWidget* meters[6] = {};
  double meter_level[6] = {};  // as drawn
  gint64 meter_time = 0;       // the frame time of the last meter update, microseconds
  GtkAccelGroup* accels = nullptr;

  bool dragging = false;  // the seek bar is held: the position does not move it
  bool updating = false;  // the window sets its controls: their signals are not the user's
  // The id of the entry at the engine's position as `tick` last saw it, empty when there is no
  // position. It is an id and not a row, so it stays right when rows move, but its entry may have
  // left the playlist: look it up with `row_of` and check the result.
  std::optional<uint64_t> heard;
  // The position in seconds that goes with `heard`. `tick` takes it from the engine except during
  // a drag, and `seek_to` sets it to the target at once.
  double heard_seconds = 0;
  // What the button and the title bar show now. `tick` compares with these two so that it touches
  // the widgets just when something has changed.
  playback_state shown_state = playback_state::stopped;
  std::string shown_title;

  // --- the playlist ---

  void show_error(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(info_label), text.c_str());
    gtk_widget_show(info_bar);
  }

  // Writes all columns of one row. A number of `LONG_MAX` stands for none and is left blank, a
  // track without a title shows its file name, and the length stays empty for endless play or when
  // it is not known. The entry being heard is set in bold.
  void fill_row(GtkTreeIter* it, const playlist_entry& e) {
    const track_info& i = e.info;
    std::string number = i.number == LONG_MAX ? "" : std::to_string(i.number);
    std::string title = i.title.empty() ? fs::path(e.path).filename().string() : i.title;
    std::string length = svc.endless || i.length <= 0 ? "" : clock_text(i.length);
    std::string state = e.error.empty() ? "" : "\u26A0 " + e.error;
    // The arguments are variadic: the id must have exactly the 64-bit type of its column, hence
    // the cast, and -1 ends the list.
    gtk_list_store_set(store, it, col_number, number.c_str(), col_title, title.c_str(), col_game,
                       i.game.c_str(), col_artist, i.artist.c_str(), col_length, length.c_str(),
                       col_status, state.c_str(), col_id, guint64(e.id), col_weight,
                       heard == e.id ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, -1);
  }

  // The list store again from the playlist, the selection kept by entry.
  void playlist_changed() {
    std::vector<uint64_t> selected;
    for (size_t row : selected_rows()) selected.push_back(list[row].id);
    // Clearing and selecting emit the selection's "changed" signal. With the flag set its handler
    // returns, so the tag pane does not read a file for each step of the rebuild.
    updating = true;
    gtk_list_store_clear(store);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree));
    for (const playlist_entry& e : list.entries()) {
      GtkTreeIter it;
      gtk_list_store_append(store, &it);
      fill_row(&it, e);
      if (std::find(selected.begin(), selected.end(), e.id) != selected.end()) {
        gtk_tree_selection_select_iter(selection, &it);
      }
    }
    updating = false;
    // The engine gets its own list of ids and paths in the new order. Without this step it would
    // go on with the order from before the change.
    std::vector<std::pair<uint64_t, std::string>> order;
    for (const playlist_entry& e : list.entries()) order.emplace_back(e.id, e.path);
    if (engine) engine->set_order(std::move(order));
    save_playlist();
    update_status();
  }

  // Writes the rows again in place, so the selection and the scroll position stay as they are. It
  // pairs rows by position and therefore needs the store and the playlist to have the same order;
  // after adding, moving or removing entries use `playlist_changed` instead.
  void refresh_rows() {
    GtkTreeIter it;
    size_t row = 0;
    for (bool ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &it);
         ok && row < list.size();
         ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &it), ++row) {
      fill_row(&it, list[row]);
    }
  }

  void save_playlist() {
    const std::string path = saved_playlist_path();
    // An empty path means there is no place to keep the playlist, and then nothing is saved and no
    // error is shown.
    if (path.empty()) return;
    try {
      list.save_m3u(path);
    } catch (const std::exception& e) {
      show_error(std::string("The playlist could not be kept for the next start: ") + e.what());
    }
  }

  // Row numbers from top to bottom, so `front()` is the topmost selected row. The store is a flat
  // list, which makes the first index of each tree path the row itself. The paths belong to the
  // caller and are freed together with the list.
  std::vector<size_t> selected_rows() {
    std::vector<size_t> rows;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree));
    GList* paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
    for (GList* p = paths; p; p = p->next) {
      rows.push_back(size_t(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(p->data))[0]));
    }
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return rows;
  }

  // Files, folders and playlists, inserted before `row`.
  void add_paths(const std::vector<std::string>& paths, size_t row = SIZE_MAX) {
    for (const std::string& p : paths) {
      try {
        if (is_m3u(p)) {
          playlist other(svc.read_info, svc.is_track);
          other.load_m3u(p);
          std::vector<std::string> tracks;
          for (const auto& e : other.entries()) tracks.push_back(e.path);
          // The default `SIZE_MAX` becomes the end of the list here. `row` then moves past what
          // was added, so that several paths keep their order: dropped at row 3, a folder that
          // adds 4 tracks puts the next path at 7.
          const size_t at = std::min(row, list.size());
          row = at + list.add(tracks, at);
        } else {
          const size_t at = std::min(row, list.size());
          row = at + list.add({p}, at);
        }
      } catch (const std::exception& e) {
        // One path that cannot be read does not stop the others. The bar holds a single message,
        // so the last error is the one that stays.
        show_error(e.what());
      }
    }
    playlist_changed();
  }

  // --- transport ---

  bool have_output() {
    if (engine) return true;
    show_error(svc.output_error);
    return false;
  }

  void play_row(size_t row) {
    // The bounds check also covers Play on an empty playlist, where `play_pause` asks for row 0.
    // It comes first, so an empty list shows no message about the output.
    if (row >= list.size() || !have_output()) return;
    engine->play(list[row].id);
  }

  void play_pause() {
    if (!have_output()) return;
    switch (engine->state()) {
      case playback_state::playing:
        engine->pause();
        break;
      case playback_state::paused:
        engine->resume();
        break;
      // From a stop, playback starts at the topmost selected row, or at the first row when nothing
      // is selected.
      case playback_state::stopped: {
        std::vector<size_t> rows = selected_rows();
        play_row(rows.empty() ? 0 : rows.front());
        break;
      }
    }
    // Shows the new state at once and not up to 50 ms later with the timer.
    tick();
  }

  // Counts from `heard_seconds`, which `seek_to` moves to the target right away. Two quick presses
  // at 20 s therefore give 25 and then 30, even before the engine has reached the first target.
  void seek_by(double step) {
    if (!engine || !heard) return;
    seek_to(heard_seconds + step);
  }

  void seek_to(double seconds) {
    if (!engine || !heard) return;
    seconds = std::max(0.0, seconds);
    auto row = list.row_of(*heard);
    // The upper limit applies just when the track has a known length and play is not endless.
    // Otherwise `length` says nothing about where the sound ends, and the target is limited at 0
    // alone.
    if (row && !svc.endless && list[*row].info.length > 0) {
      seconds = std::min(seconds, list[*row].info.length);
    }
    engine->seek(seconds);
    heard_seconds = seconds;
    // MPRIS counts in microseconds. Its clients work out the position themselves while a track
    // plays, so a jump has to be announced to them.
    if (mpris) mpris->seeked(int64_t(seconds * 1e6));
  }

  // The one way in for the scale, the menu items and MPRIS. Values outside 0 to 1 are clamped, so
  // repeated steps of 0.05 stop at the ends. A position of 0.8 gives the output 0.8 * 0.8 * 0.8 =
  // 0.512.
  void set_volume(double v) {
    volume = std::clamp(v, 0.0, 1.0);
    // A cubic curve, so that the scale's middle sounds like half as loud.
    if (svc.set_volume) svc.set_volume(float(volume * volume * volume));
    // Moving the scale emits "value-changed", whose handler calls this method again. The flag
    // breaks that circle when the change came from a key or from MPRIS.
    updating = true;
    gtk_range_set_value(GTK_RANGE(volume_scale), volume * 100);
    updating = false;
    if (mpris) mpris->update();
  }

  void channel_clicked(int channel, bool solo) {
    channels.click(channel, solo);
    if (engine) engine->set_channel_mask(channels.heard());
    updating = true;
    // All six buttons are set, because a solo changes the others too.
    // `gtk_toggle_button_set_active` emits "clicked" on a button whose state changes, and without
    // `updating` that handler would count it as another click.
    for (int i = 0; i < 6; ++i) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(channel_buttons[i]), channels.on(i));
    }
    updating = false;
  }

  mpris_properties properties() {
    const playback_state state = engine ? engine->state() : playback_state::stopped;
    // With nothing being heard, the topmost selected track, or else the first one, is reported as
    // the current track: the one `play_pause` would start from a stop.
    std::optional<uint64_t> current = heard;
    if (!current && list.size() > 0) {
      std::vector<size_t> rows = selected_rows();
      current = list[rows.empty() ? 0 : rows.front()].id;
    }
    mpris_properties p = mpris_properties_for(state, list, current, svc.endless, volume);
    if (!engine) p.can_play = p.can_pause = p.can_seek = false;
    return p;
  }

  // --- the level meters ---

  // Once a frame: the levels of the block being heard, falling off slowly; only the meters
  // that moved are drawn again.
  void update_meters(gint64 frame_time) {
    // The fall depends on the time passed and not on the count of frames, so it looks the same at
    // each refresh rate. At 60 frames a second a meter drops 2.5 / 60, about 0.042, a frame, and
    // goes from full to empty in 0.4 s. The first frame has no time before it and counts as 0
    // seconds.
    const double seconds = meter_time ? double(frame_time - meter_time) / 1e6 : 0;
    meter_time = frame_time;
    std::array<float, 6> now{};
    // When nothing is playing the levels stay at zero, so the meters sink to the bottom and do not
    // freeze at the last block.
    if (engine && engine->state() == playback_state::playing) now = engine->levels();
    for (int i = 0; i < 6; ++i) {
      const double fallen = std::max(0.0, meter_level[i] - meter_fall_per_second * seconds);
      // A louder level shows at once; a quieter one is reached at the speed of the fall. From
      // 0.80, one frame at 60 Hz with a level of 0.30 draws about 0.76.
      const double shown = std::max(double(now[size_t(i)]), fallen);
      if (std::abs(shown - meter_level[i]) < 0.002) continue;
      meter_level[i] = shown;
      gtk_widget_queue_draw(meters[i]);
    }
  }

  static gboolean draw_meter(GtkWidget* area, cairo_t* cr, gpointer self) {
    const auto* w = static_cast<main_window*>(self);
    // The six meters share this function; the number stored on each drawing area in
    // `build_transport` picks its level.
    const int i = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(area), "channel"));
    const double width = gtk_widget_get_allocated_width(area);
    const double height = gtk_widget_get_allocated_height(area);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    const double bar = std::clamp(w->meter_level[i], 0.0, 1.0) * height;
    cairo_set_source_rgb(cr, 0.3, 0.85, 0.35);
    // Cairo's y axis points down, so a bar that grows from the bottom begins at the height minus
    // its own length.
    cairo_rectangle(cr, 0, height - bar, width, bar);
    cairo_fill(cr);
    return FALSE;
  }

  void update_status() {
    std::string text = std::to_string(list.size()) + (list.size() == 1 ? " track" : " tracks");
    gtk_label_set_text(GTK_LABEL(status), text.c_str());
  }

  // The position, the track heard and what the decoder reported, shown; called often.
  void tick() {
    if (!engine) return;
    for (const playback_event& e : engine->take_events()) {
      if (e.what == playback_event::failed) {
        list.set_error(e.id, e.message);
        auto row = list.row_of(e.id);
        // The entry may have been removed between the failure and this call. The message is still
        // shown, with a general name in place of the file's.
        std::string name = row ? fs::path(list[*row].path).filename().string() : "a track";
        std::fprintf(stderr, "rivelant: %s: %s\n", row ? list[*row].path.c_str() : "?",
                     e.message.c_str());
        gtk_label_set_text(GTK_LABEL(status), (name + ": " + e.message + " (skipped)").c_str());
        refresh_rows();
      }
    }
    const playback_state state = engine->state();
    std::optional<std::pair<uint64_t, double>> now = engine->position();
    std::optional<uint64_t> id = now ? std::optional<uint64_t>(now->first) : std::nullopt;
    // During a drag the time stays at the target that `seek_to` set, so the label follows the
    // slider and not the engine.
    if (!dragging) heard_seconds = now ? now->second : 0;
    // The bold row and the tag pane change just when another track is heard. This runs 20 times a
    // second, and writing each row and reading the tags every time would be wasteful.
    if (id != heard) {
      heard = id;
      refresh_rows();
      show_tags();
    }
    std::optional<size_t> row = heard ? list.row_of(*heard) : std::nullopt;
    // A length of 0 stands for endless play, an unknown length or no track. The slider then rests
    // at 0 and is greyed out, and the label shows the elapsed time alone.
    const double length = row && !svc.endless ? list[*row].info.length : 0;
    updating = true;
    if (!dragging) {
      // At least 1, so that the range is not empty when the length is 0. The range is set before
      // the value, since GTK clamps the value to the range in force.
      gtk_range_set_range(GTK_RANGE(seek), 0, std::max(length, 1.0));
      gtk_range_set_value(GTK_RANGE(seek), length > 0 ? std::min(heard_seconds, length) : 0);
    }
    gtk_widget_set_sensitive(seek, length > 0);
    updating = false;
    std::string time =
        now ? clock_text(heard_seconds) + (length > 0 ? " / " + clock_text(length) : "") : "";
    gtk_label_set_text(GTK_LABEL(time_label), time.c_str());
    if (state != shown_state) {
      shown_state = state;
      gtk_button_set_image(
          GTK_BUTTON(play_button),
          gtk_image_new_from_icon_name(
              state == playback_state::playing ? "media-playback-pause" : "media-playback-start",
              GTK_ICON_SIZE_BUTTON));
    }
    std::string title = "Rivelant";
    if (row) {
      const playlist_entry& e = list[*row];
      std::string name = e.info.title.empty() ? fs::path(e.path).filename().string() : e.info.title;
      title = name + (state == playback_state::paused ? " (paused)" : "") + " - Rivelant";
    }
    if (title != shown_title) {
      shown_title = title;
      gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    }
    if (mpris) mpris->update();
  }

  // --- the tag pane and the track actions ---

  // The track heard, or else the first one selected.
  std::optional<size_t> focus_row() {
    if (heard) {
      if (auto row = list.row_of(*heard)) return row;
    }
    std::vector<size_t> rows = selected_rows();
    if (rows.empty()) return std::nullopt;
    return rows.front();
  }

  void show_tags(bool force = false) {
    std::optional<size_t> row = focus_row();
    std::optional<uint64_t> id = row ? std::optional<uint64_t>(list[*row].id) : std::nullopt;
    // Selection changes and new tracks often lead to the same entry, and then its file is not read
    // again. `force` is for the case where the entry is the same but its tags have changed.
    if (id == tags_shown && !force) return;
    tags_shown = id;
    gtk_list_store_clear(tags);
    if (!row) {
      gtk_label_set_text(GTK_LABEL(tags_title), "No track");
      return;
    }
    const playlist_entry& e = list[*row];
    gtk_label_set_text(GTK_LABEL(tags_title), fs::path(e.path).filename().c_str());
    std::vector<std::pair<std::string, std::string>> fields;
    try {
      if (svc.read_tags) fields = svc.read_tags(e.path);
    } catch (const std::exception& ex) {
      // An unreadable file shows its error as a row of the pane and not in the error bar, as
      // merely selecting a track can lead here.
      fields = {{"error", ex.what()}};
    }
    for (const auto& [name, value] : fields) {
      GtkTreeIter it;
      gtk_list_store_append(tags, &it);
      gtk_list_store_set(tags, &it, 0, name.c_str(), 1, value.c_str(), -1);
    }
  }

  std::vector<std::string> selected_paths() {
    std::vector<std::string> paths;
    for (size_t row : selected_rows()) paths.push_back(list[row].path);
    return paths;
  }

  // Tags were written: the rows and the pane read them again.
  void reread(const std::vector<std::string>& paths) {
    for (size_t row = 0; row < list.size(); ++row) {
      if (std::find(paths.begin(), paths.end(), list[row].path) != paths.end()) list.reread(row);
    }
    refresh_rows();
    save_playlist();
    show_tags(true);
  }

  void edit_length() {
    std::vector<std::string> paths = selected_paths();
    if (paths.empty() || !svc.edit_length) return;
    std::vector<std::pair<std::string, std::string>> failed;
    try {
      failed = svc.edit_length(paths);
    } catch (const std::exception& e) {
      show_error(e.what());
      return;
    }
    std::string text;
    for (const auto& [path, error] : failed)
      text += fs::path(path).filename().string() + ": " + error + "\n";
    // The files that failed are listed, and the selection is read again all the same, since the
    // others have been written. When the call throws instead, the method has already returned and
    // nothing is read again.
    if (!text.empty()) show_error("Not written:\n" + text);
    reread(paths);
  }

  void replaygain(bool album) {
    std::vector<std::string> paths = selected_paths();
    if (paths.empty()) return;
    std::vector<std::string> argv = svc.self_command;
    argv.insert(argv.end(), {"tag", "--replaygain"});
    if (album) {
      // The selection's albums: every track of their folders.
      std::vector<std::string> dirs;
      for (const std::string& p : paths) {
        std::string d = fs::path(p).parent_path().string();
        // A path without a folder part belongs to the current folder, and an empty argument would
        // not name it. Each folder is passed once: a/x.gsf, a/y.gsf and b/z.gsf give a and b.
        if (d.empty()) d = ".";
        if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
      }
      paths = dirs;
      argv.push_back("--album");
    }
    argv.insert(argv.end(), paths.begin(), paths.end());
    job_dialog(GTK_WINDOW(window), album ? "ReplayGain scan of the albums" : "ReplayGain scan",
               argv, 0)
        .run();
    std::vector<std::string> written;
    // `paths` now holds files, or folders after an album scan, so each entry is checked by its own
    // path and by its folder. An album scan thus also refreshes tracks that were not selected. The
    // job's result is not asked for, because a cancelled scan may have written some files before
    // it stopped.
    for (const playlist_entry& e : list.entries()) {
      const std::string dir = fs::path(e.path).parent_path().string();
      if (std::find(paths.begin(), paths.end(), e.path) != paths.end() ||
          std::find(paths.begin(), paths.end(), dir.empty() ? "." : dir) != paths.end()) {
        written.push_back(e.path);
      }
    }
    reread(written);
  }

  // Loop detection over the selection as `tag --auto-length` does it: first what it would
  // write, then, once confirmed, the same written.
  void detect_length() {
    std::vector<std::string> paths = selected_paths();
    if (paths.empty()) return;
    std::vector<std::string> argv = svc.self_command;
    argv.insert(argv.end(), {"tag", "--auto-length", "--dry-run"});
    argv.insert(argv.end(), paths.begin(), paths.end());
    // A dry run that was cancelled or had errors ends here, and the question whether to write is
    // not put.
    if (!job_dialog(GTK_WINDOW(window), "Detect length", argv, paths.size()).run()) return;
    GtkWidget* ask =
        gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "Write the lengths found?");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(ask),
        "Each track gets the length of its intro and two passes "
        "of its loop, and a fade, as shown before.");
    gtk_window_set_title(GTK_WINDOW(ask), "Detect length: write?");
    gtk_dialog_add_buttons(GTK_DIALOG(ask), "_Cancel", GTK_RESPONSE_CANCEL, "_Write",
                           GTK_RESPONSE_ACCEPT, nullptr);
    const bool write = gtk_dialog_run(GTK_DIALOG(ask)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(ask);
    if (!write) return;
    // The same command without the dry run, so that what is written comes from the same files and
    // options as what was shown.
    argv.erase(std::find(argv.begin(), argv.end(), std::string("--dry-run")));
    job_dialog(GTK_WINDOW(window), "Detect length", argv, paths.size()).run();
    reread(paths);
  }

  void export_tracks() {
    std::vector<std::string> paths = selected_paths();
    if (paths.empty()) return;
    GtkWidget* d = gtk_file_chooser_dialog_new(
        "Export to a folder", GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Export", GTK_RESPONSE_ACCEPT, nullptr);
    GtkWidget* extra = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(extra), gtk_label_new_with_mnemonic("_Format:"), FALSE, FALSE, 0);
    GtkWidget* format = gtk_combo_box_text_new();
    for (const char* f : {"flac", "wav", "ogg", "opus", "mp3"})
      gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(format), f, f);
    gtk_combo_box_set_active(GTK_COMBO_BOX(format), 0);
    gtk_box_pack_start(GTK_BOX(extra), format, FALSE, FALSE, 0);
    gtk_widget_show_all(extra);
    gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(d), extra);
    std::string folder, chosen;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
        folder = f;
        g_free(f);
      }
      // The folder and the format are copied into strings before the dialog is destroyed, because
      // the combo box goes with it. Cancel leaves both empty, and the check that follows then
      // returns.
      if (const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(format))) chosen = id;
    }
    gtk_widget_destroy(d);
    if (folder.empty() || chosen.empty()) return;
    std::vector<std::string> argv = svc.self_command;
    argv.insert(argv.end(), {"render", "-o", folder + "/", "--format", chosen});
    argv.insert(argv.end(), paths.begin(), paths.end());
    job_dialog(GTK_WINDOW(window), "Export", argv, paths.size()).run();
  }

  // --- building the window ---

  GtkWidget* menu_item(GtkWidget* menu, const char* label, void (*on)(main_window*), guint key = 0,
                       GdkModifierType mods = GdkModifierType(0)) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    // The action is a plain function, which a lambda without captures converts to, and is kept on
    // the item itself. One handler can so serve all items, with the window coming in as the
    // signal's data. A lambda that captures something would not compile here.
    g_object_set_data(G_OBJECT(item), "action", reinterpret_cast<gpointer>(on));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer self) {
                       auto f = reinterpret_cast<void (*)(main_window*)>(
                           g_object_get_data(G_OBJECT(i), "action"));
                       f(static_cast<main_window*>(self));
                     }),
                     this);
    if (key && gtk_accelerator_valid(key, mods)) {
      gtk_widget_add_accelerator(item, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
    } else if (key) {
      // Plain arrow keys cannot be accelerators: the window's key handler takes them, and
      // the menu shows them all the same.
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, mods);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
  }

  GtkWidget* submenu(GtkWidget* bar, const char* label) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
  }

  // Shows a file dialog and returns the chosen paths, or an empty vector after a cancel. Several
  // files can be chosen just when opening tracks; a playlist, a folder or a name to save under is
  // a single choice.
  std::vector<std::string> choose(const char* title, GtkFileChooserAction action, bool playlists) {
    GtkWidget* d = gtk_file_chooser_dialog_new(
        title, GTK_WINDOW(window), action, "_Cancel", GTK_RESPONSE_CANCEL,
        action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, "playlist.m3u");
    } else {
      gtk_file_chooser_set_select_multiple(chooser,
                                           action == GTK_FILE_CHOOSER_ACTION_OPEN && !playlists);
    }
    if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, playlists ? "Playlists (M3U)" : "GSF tracks and playlists");
      const char* patterns[] = {"*.[gG][sS][fF]", "*.[mM][iI][nN][iI][gG][sS][fF]", "*.[mM]3[uU]",
                                "*.[mM]3[uU]8"};
      // The first two patterns are for tracks and the last two for playlists, so starting at 2
      // leaves the playlists alone. The brackets make the patterns match upper and lower case.
      for (int i = playlists ? 2 : 0; i < 4; ++i) gtk_file_filter_add_pattern(f, patterns[i]);
      gtk_file_chooser_add_filter(chooser, f);
      GtkFileFilter* all = gtk_file_filter_new();
      gtk_file_filter_set_name(all, "All files");
      gtk_file_filter_add_pattern(all, "*");
      gtk_file_chooser_add_filter(chooser, all);
    }
    std::vector<std::string> out;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) {
        out.emplace_back(static_cast<char*>(n->data));
        // Each name and the list itself belong to the caller, so both are freed here after the
        // copy.
        g_free(n->data);
      }
      g_slist_free(names);
    }
    gtk_widget_destroy(d);
    return out;
  }

  void build_menus(GtkWidget* box) {
    GtkWidget* bar = gtk_menu_bar_new();
    const auto ctrl = GDK_CONTROL_MASK;
    GtkWidget* file = submenu(bar, "_File");
    menu_item(
        file, "_Open Files…",
        [](main_window* w) {
          auto files = w->choose("Add tracks", GTK_FILE_CHOOSER_ACTION_OPEN, false);
          if (!files.empty()) w->add_paths(files);
        },
        GDK_KEY_o, ctrl);
    menu_item(
        file, "Add _Folder…",
        [](main_window* w) {
          auto dirs = w->choose("Add a folder", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false);
          if (!dirs.empty()) w->add_paths(dirs);
        },
        GDK_KEY_o, GdkModifierType(ctrl | GDK_SHIFT_MASK));
    gtk_menu_shell_append(GTK_MENU_SHELL(file), gtk_separator_menu_item_new());
    menu_item(
        file, "Open _Playlist…",
        [](main_window* w) {
          auto files = w->choose("Open a playlist", GTK_FILE_CHOOSER_ACTION_OPEN, true);
          if (files.empty()) return;
          try {
            w->list.load_m3u(files.front());
          } catch (const std::exception& e) {
            w->show_error(e.what());
          }
          // Runs after a failed load too, so that the rows, the engine and the saved playlist
          // agree with whatever the list holds now.
          w->playlist_changed();
        },
        GDK_KEY_l, ctrl);
    menu_item(
        file, "_Save Playlist…",
        [](main_window* w) {
          auto files = w->choose("Save the playlist", GTK_FILE_CHOOSER_ACTION_SAVE, true);
          if (files.empty()) return;
          try {
            w->list.save_m3u(files.front());
          } catch (const std::exception& e) {
            w->show_error(e.what());
          }
        },
        GDK_KEY_s, ctrl);
    gtk_menu_shell_append(GTK_MENU_SHELL(file), gtk_separator_menu_item_new());
    menu_item(
        file, "_Quit", [](main_window*) { gtk_main_quit(); }, GDK_KEY_q, ctrl);

    GtkWidget* edit = submenu(bar, "_Edit");
    menu_item(
        edit, "_Remove",
        [](main_window* w) {
          w->list.remove(w->selected_rows());
          w->playlist_changed();
        },
        GDK_KEY_Delete);
    menu_item(
        edit, "Move _Up", [](main_window* w) { w->move_selected(-1); }, GDK_KEY_Up, GDK_MOD1_MASK);
    menu_item(
        edit, "Move _Down", [](main_window* w) { w->move_selected(+1); }, GDK_KEY_Down,
        GDK_MOD1_MASK);
    menu_item(edit, "_Clear", [](main_window* w) {
      w->list.clear();
      w->playlist_changed();
    });

    gtk_menu_shell_append(GTK_MENU_SHELL(edit), gtk_separator_menu_item_new());
    menu_item(
        edit, "_Preferences…",
        [](main_window* w) {
          if (!w->svc.preferences) return;
          try {
            w->svc.preferences(w->window);
          } catch (const std::exception& e) {
            w->show_error(e.what());
          }
        },
        GDK_KEY_p, ctrl);

    GtkWidget* track = submenu(bar, "_Track");
    menu_item(
        track, "Edit _Length…", [](main_window* w) { w->edit_length(); }, GDK_KEY_e, ctrl);
    menu_item(
        track, "_Detect Length…", [](main_window* w) { w->detect_length(); }, GDK_KEY_d, ctrl);
    menu_item(
        track, "_ReplayGain Scan", [](main_window* w) { w->replaygain(false); }, GDK_KEY_g, ctrl);
    menu_item(
        track, "ReplayGain Scan as _Albums", [](main_window* w) { w->replaygain(true); }, GDK_KEY_g,
        GdkModifierType(ctrl | GDK_SHIFT_MASK));
    menu_item(
        track, "_Export…", [](main_window* w) { w->export_tracks(); }, GDK_KEY_e,
        GdkModifierType(ctrl | GDK_SHIFT_MASK));

    GtkWidget* playback = submenu(bar, "_Playback");
    menu_item(
        playback, "_Play/Pause", [](main_window* w) { w->play_pause(); }, GDK_KEY_space);
    menu_item(
        playback, "_Stop",
        [](main_window* w) {
          if (w->engine) w->engine->stop();
        },
        GDK_KEY_period, ctrl);
    menu_item(
        playback, "P_revious",
        [](main_window* w) {
          if (w->engine) w->engine->previous();
        },
        GDK_KEY_Left, ctrl);
    menu_item(
        playback, "_Next",
        [](main_window* w) {
          if (w->engine) w->engine->next();
        },
        GDK_KEY_Right, ctrl);
    menu_item(
        playback, "Seek _Back 5 s", [](main_window* w) { w->seek_by(-seek_step); }, GDK_KEY_Left);
    menu_item(
        playback, "Seek _Forward 5 s", [](main_window* w) { w->seek_by(seek_step); },
        GDK_KEY_Right);
    menu_item(
        playback, "_Louder", [](main_window* w) { w->set_volume(w->volume + 0.05); }, GDK_KEY_Up,
        ctrl);
    menu_item(
        playback, "_Quieter", [](main_window* w) { w->set_volume(w->volume - 0.05); }, GDK_KEY_Down,
        ctrl);

    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  }

  void move_selected(int step) {
    std::vector<size_t> rows = selected_rows();
    // Moves a single track. With several rows selected, or at either end of the list, nothing
    // happens.
    if (rows.size() != 1) return;
    const long to = long(rows[0]) + step;
    if (to < 0 || to >= long(list.size())) return;
    list.move(rows[0], size_t(to));
    playlist_changed();
    GtkTreePath* path = gtk_tree_path_new_from_indices(int(to), -1);
    // The moved track becomes the one selected row at its new place, so pressing Alt+Up or
    // Alt+Down again carries the same track further.
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)));
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), path);
    gtk_tree_path_free(path);
  }

  GtkWidget* tool_button(const char* icon, const char* tip, void (*on)(main_window*)) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(b, tip);
    // The button does not take the keyboard focus, so a click on it leaves the focus in the list.
    gtk_widget_set_can_focus(b, FALSE);
    g_object_set_data(G_OBJECT(b), "action", reinterpret_cast<gpointer>(on));
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                       auto f = reinterpret_cast<void (*)(main_window*)>(
                           g_object_get_data(G_OBJECT(button), "action"));
                       f(static_cast<main_window*>(self));
                     }),
                     this);
    return b;
  }

  void build_transport(GtkWidget* box) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_container_set_border_width(GTK_CONTAINER(row), 4);
    gtk_box_pack_start(GTK_BOX(row),
                       tool_button("media-skip-backward", "Previous (Ctrl+Left)",
                                   [](main_window* w) {
                                     if (w->engine) w->engine->previous();
                                   }),
                       FALSE, FALSE, 0);
    play_button = tool_button("media-playback-start", "Play/Pause (Space)",
                              [](main_window* w) { w->play_pause(); });
    gtk_box_pack_start(GTK_BOX(row), play_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row),
                       tool_button("media-playback-stop", "Stop (Ctrl+.)",
                                   [](main_window* w) {
                                     if (w->engine) w->engine->stop();
                                   }),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row),
                       tool_button("media-skip-forward", "Next (Ctrl+Right)",
                                   [](main_window* w) {
                                     if (w->engine) w->engine->next();
                                   }),
                       FALSE, FALSE, 0);
    seek = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 1);
    gtk_scale_set_draw_value(GTK_SCALE(seek), FALSE);
    gtk_widget_set_can_focus(seek, FALSE);
    gtk_widget_set_tooltip_text(seek, "Position (Left, Right: 5 s back or forward)");
    g_signal_connect(seek, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       // Runs before the scale's own handler, so a press that moves the slider at
                       // once already counts as dragging and seeks. FALSE lets the scale go on to
                       // handle the press.
                       static_cast<main_window*>(self)->dragging = true;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(seek, "button-release-event",
                     G_CALLBACK(+[](GtkWidget* s, GdkEvent*, gpointer self) -> gboolean {
                       auto* w = static_cast<main_window*>(self);
                       w->dragging = false;
                       // Seeks once more to where the slider was let go. From then on `tick` moves
                       // the slider again.
                       w->seek_to(gtk_range_get_value(GTK_RANGE(s)));
                       return FALSE;
                     }),
                     this);
    // Seeks while dragged; the engine keeps only the latest of seeks that come faster than it.
    g_signal_connect(seek, "value-changed", G_CALLBACK(+[](GtkRange* r, gpointer self) {
                       auto* w = static_cast<main_window*>(self);
                       // `tick` moves this slider all the time under `updating`. Without the check
                       // each of those moves would come back to the engine as a seek.
                       if (!w->updating && w->dragging) w->seek_to(gtk_range_get_value(r));
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(row), seek, TRUE, TRUE, 0);
    time_label = gtk_label_new("");
    gtk_label_set_width_chars(GTK_LABEL(time_label), 13);
    gtk_box_pack_start(GTK_BOX(row), time_label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row),
                       gtk_image_new_from_icon_name("audio-volume-high", GTK_ICON_SIZE_BUTTON),
                       FALSE, FALSE, 0);
    volume_scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 5);
    gtk_scale_set_draw_value(GTK_SCALE(volume_scale), FALSE);
    gtk_widget_set_can_focus(volume_scale, FALSE);
    gtk_widget_set_size_request(volume_scale, 110, -1);
    gtk_widget_set_tooltip_text(volume_scale, "Volume (Ctrl+Up, Ctrl+Down)");
    // Set before the handler is connected, so that building the window does not call `set_volume`.
    // It agrees with the starting value of `volume`.
    gtk_range_set_value(GTK_RANGE(volume_scale), 100);
    g_signal_connect(volume_scale, "value-changed", G_CALLBACK(+[](GtkRange* r, gpointer self) {
                       auto* w = static_cast<main_window*>(self);
                       if (!w->updating) w->set_volume(gtk_range_get_value(r) / 100);
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(row), volume_scale, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);

    GtkWidget* toggles = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_container_set_border_width(GTK_CONTAINER(toggles), 4);
    gtk_box_pack_start(GTK_BOX(toggles), gtk_label_new("Channels:"), FALSE, FALSE, 0);
    for (int i = 0; i < 6; ++i) {
      GtkWidget* b = gtk_toggle_button_new_with_mnemonic(channel_labels[i]);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), TRUE);
      gtk_widget_set_can_focus(b, FALSE);
      gtk_widget_set_tooltip_text(b, "Click: switch off or on; Ctrl+click: solo");
      g_object_set_data(G_OBJECT(b), "channel", GINT_TO_POINTER(i));
      // The toggle's state is the window's: the click is taken and the state set from the model.
      g_signal_connect(
          b, "button-press-event",
          G_CALLBACK(+[](GtkWidget* button, GdkEventButton* e, gpointer self) -> gboolean {
            // A double click arrives as two presses plus an event of its own type. The presses
            // count as two clicks and the extra event is dropped. TRUE keeps GTK from handling the
            // press, so the button does not toggle by itself as well.
            if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return TRUE;
            const bool solo = (e->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
            static_cast<main_window*>(self)->channel_clicked(
                GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "channel")), solo);
            return TRUE;
          }),
          this);
      g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                         auto* w = static_cast<main_window*>(self);
                         if (w->updating) return;
                         // From the keyboard (its mnemonic): a plain toggle.
                         w->channel_clicked(
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "channel")),
                             false);
                       }),
                       this);
      channel_buttons[i] = b;
      gtk_box_pack_start(GTK_BOX(toggles), b, FALSE, FALSE, 0);
      GtkWidget* meter = gtk_drawing_area_new();
      gtk_widget_set_size_request(meter, 6, -1);
      gtk_widget_set_tooltip_text(meter, "The channel's level");
      g_object_set_data(G_OBJECT(meter), "channel", GINT_TO_POINTER(i));
      g_signal_connect(meter, "draw", G_CALLBACK(draw_meter), this);
      meters[i] = meter;
      gtk_box_pack_start(GTK_BOX(toggles), meter, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(box), toggles, FALSE, FALSE, 0);
    // Called by GTK before a frame is drawn, with the frame's time in microseconds. It is tied to
    // the row of toggles and ends when that widget is destroyed.
    gtk_widget_add_tick_callback(
        toggles,
        +[](GtkWidget*, GdkFrameClock* clock, gpointer self) -> gboolean {
          static_cast<main_window*>(self)->update_meters(gdk_frame_clock_get_frame_time(clock));
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
  }

  void add_column(const char* title, int col, bool expand) {
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    if (expand) g_object_set(r, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    // Each column reads its text from its own store column and its font weight from `col_weight`,
    // which is how one value makes the whole row bold.
    GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(title, r, "text", col, "weight",
                                                                    col_weight, nullptr);
    gtk_tree_view_column_set_resizable(c, TRUE);
    gtk_tree_view_column_set_expand(c, expand);
    if (col == col_status) g_object_set(r, "foreground", "#b00000", nullptr);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree), c);
  }

  void build_list(GtkWidget* box) {
    store =
        gtk_list_store_new(col_count, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                           G_TYPE_STRING, G_TYPE_STRING, G_TYPE_UINT64, G_TYPE_INT);
    tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds its own reference, so the one from the creation is given up. `store` stays
    // valid as long as the tree view does.
    g_object_unref(store);
    add_column("#", col_number, false);
    add_column("Title", col_title, true);
    add_column("Game", col_game, true);
    add_column("Artist", col_artist, true);
    add_column("Length", col_length, false);
    add_column("Status", col_status, true);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)),
                                GTK_SELECTION_MULTIPLE);
    g_signal_connect(
        tree, "row-activated",
        G_CALLBACK(+[](GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer self) {
          static_cast<main_window*>(self)->play_row(size_t(gtk_tree_path_get_indices(path)[0]));
        }),
        this);
    // Files and folders dropped from a file manager, where they are dropped.
    static GtkTargetEntry uris = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(tree, GTK_DEST_DEFAULT_ALL, &uris, 1, GDK_ACTION_COPY);
    g_signal_connect(
        tree, "drag-data-received",
        G_CALLBACK(+[](GtkWidget* t, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint,
                       guint, gpointer self) {
          auto* w = static_cast<main_window*>(self);
          gchar** list = gtk_selection_data_get_uris(data);
          std::vector<std::string> paths;
          for (gchar** u = list; u && *u; ++u) {
            // A URI that does not name a local file gives null here and is left out, while the
            // rest of the drop is still added.
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
              paths.emplace_back(file);
              g_free(file);
            }
          }
          g_strfreev(list);
          size_t row = SIZE_MAX;
          GtkTreePath* path = nullptr;
          GtkTreeViewDropPosition pos;
          if (gtk_tree_view_get_dest_row_at_pos(GTK_TREE_VIEW(t), x, y, &path, &pos)) {
            // `add_paths` inserts before a row, so a drop on the lower half of row 3 becomes 4. A
            // drop below the last row finds no row, and `SIZE_MAX` then puts the files at the end.
            row = size_t(gtk_tree_path_get_indices(path)[0]);
            if (pos == GTK_TREE_VIEW_DROP_AFTER || pos == GTK_TREE_VIEW_DROP_INTO_OR_AFTER) ++row;
            gtk_tree_path_free(path);
          }
          w->add_paths(paths, row);
        }),
        this);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scrolled), tree);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), "changed",
                     G_CALLBACK(+[](GtkTreeSelection*, gpointer self) {
                       auto* w = static_cast<main_window*>(self);
                       if (!w->updating) w->show_tags();
                     }),
                     this);

    // The tag pane: every field of the track heard (or selected).
    tags = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    GtkWidget* tag_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(tags));
    g_object_unref(tags);
    for (int c = 0; c < 2; ++c) {
      GtkCellRenderer* r = gtk_cell_renderer_text_new();
      if (c == 1) g_object_set(r, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      GtkTreeViewColumn* col =
          gtk_tree_view_column_new_with_attributes(c ? "Value" : "Field", r, "text", c, nullptr);
      gtk_tree_view_column_set_resizable(col, TRUE);
      gtk_tree_view_column_set_expand(col, c == 1);
      gtk_tree_view_append_column(GTK_TREE_VIEW(tag_view), col);
    }
    gtk_widget_set_can_focus(tag_view, FALSE);
    GtkWidget* tag_scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(tag_scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(tag_scrolled), tag_view);
    GtkWidget* tag_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    tags_title = gtk_label_new("No track");
    gtk_label_set_ellipsize(GTK_LABEL(tags_title), PANGO_ELLIPSIZE_MIDDLE);
    gtk_box_pack_start(GTK_BOX(tag_box), tags_title, FALSE, FALSE, 2);
    gtk_box_pack_start(GTK_BOX(tag_box), tag_scrolled, TRUE, TRUE, 0);

    GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    // The list takes the additional width when the window grows, and the tag pane keeps its own.
    // The pane can be pulled narrower than its contents ask for, the list cannot.
    gtk_paned_pack1(GTK_PANED(paned), scrolled, TRUE, FALSE);
    gtk_paned_pack2(GTK_PANED(paned), tag_box, FALSE, TRUE);
    gtk_paned_set_position(GTK_PANED(paned), 700);
    gtk_box_pack_start(GTK_BOX(box), paned, TRUE, TRUE, 0);
  }

  // The accelerator group has to exist before `build_menus`, which registers the shortcuts in it.
  // Nothing here may read the engine or MPRIS: both are created later.
  void build() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Rivelant");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 520);
    gtk_window_set_icon_name(GTK_WINDOW(window), "audio-x-generic");
    accels = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accels);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    build_menus(box);
    build_transport(box);
    info_bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(info_bar), GTK_MESSAGE_ERROR);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(info_bar), TRUE);
    info_label = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(info_label), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(info_bar))),
                      info_label);
    g_signal_connect(info_bar, "response", G_CALLBACK(+[](GtkInfoBar* bar, gint, gpointer) {
                       gtk_widget_hide(GTK_WIDGET(bar));
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(box), info_bar, FALSE, FALSE, 0);
    build_list(box);
    status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(status), 0);
    gtk_widget_set_margin_start(status, 6);
    gtk_widget_set_margin_top(status, 2);
    gtk_widget_set_margin_bottom(status, 2);
    gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                       // The mask drops Caps Lock, Num Lock and the like, which would otherwise
                       // make a plain arrow look modified. Ctrl+Left and Ctrl+Right are left to
                       // the accelerators of the menu.
                       const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
                       if (mods != 0 || (e->keyval != GDK_KEY_Left && e->keyval != GDK_KEY_Right))
                         return FALSE;
                       static_cast<main_window*>(self)->seek_by(
                           e->keyval == GDK_KEY_Left ? -seek_step : seek_step);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       gtk_main_quit();
                       // TRUE stops GTK from destroying the window at this point. The loop ends
                       // first, and `run_main_window` then takes things down in its own order.
                       return TRUE;
                     }),
                     nullptr);
  }

  // Fills in what a desktop's media controls may ask for or do. The handlers capture this object,
  // so the service must be gone before it, and they check for the engine and the track heard
  // themselves.
  void start_mpris() {
    mpris_handlers h;
    h.play = [this] {
      // Play must not pause a track that is already playing, and `play_pause` toggles, hence the
      // check of the state.
      if (engine && engine->state() != playback_state::playing) play_pause();
    };
    h.pause = [this] {
      if (engine) engine->pause();
    };
    h.play_pause = [this] { play_pause(); };
    h.stop = [this] {
      if (engine) engine->stop();
    };
    h.next = [this] {
      if (engine) engine->next();
    };
    h.previous = [this] {
      if (engine) engine->previous();
    };
    h.raise = [this] { gtk_window_present(GTK_WINDOW(window)); };
    h.quit = [] { gtk_main_quit(); };
    h.seek = [this](int64_t offset) {
      if (!engine || !heard) return;
      auto row = list.row_of(*heard);
      const double length = row && !svc.endless ? list[*row].info.length : 0;
      // The offset is relative and in microseconds, and may be negative. When no target comes
      // back, playback moves to the next track instead of seeking.
      if (auto target = mpris_seek_target(heard_seconds, offset, length)) {
        seek_to(*target);
      } else {
        engine->next();
      }
    };
    h.set_position = [this](const std::string& track, int64_t us) {
      if (!engine || !heard) return;
      auto row = list.row_of(*heard);
      const double length = row && !svc.endless ? list[*row].info.length : 0;
      // The request names the track it is meant for, and the id heard is passed along for
      // comparison. When no target comes back, the request is dropped and, unlike in `seek` above,
      // no track is skipped.
      if (auto target = mpris_set_position(*heard, track, us, length)) seek_to(*target);
    };
    // MPRIS deals in the gain and the window in the position of its scale, so the cube root on the
    // way in and the cube in `properties` undo each other: 0.125 from a client sets the scale to
    // 0.5, and 0.125 is reported back.
    h.set_volume = [this](double v) { set_volume(std::cbrt(v)); };
    h.properties = [this] {
      mpris_properties p = properties();
      p.volume = volume * volume * volume;
      return p;
    };
    h.position_us = [this] { return heard ? int64_t(heard_seconds * 1e6) : 0; };
    mpris = std::make_unique<mpris_service>(std::move(h));
  }
};

}  // namespace

// Builds the window, creates the engine if there is an output, fills the playlist and then runs
// the main loop until a quit. The engine comes before the playlist, because `playlist_changed`
// hands it the order of the tracks and the first track may start at once. Returns 1 when no
// display can be opened, or else 0.
int run_main_window(window_services& services, const std::vector<std::string>& files) {
  // Unlike `gtk_init`, this returns when there is no display and does not end the process, so the
  // caller gets the exit code.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr,
                 "rivelant: gui needs a display, and none can be opened (is DISPLAY set?)\n");
    return 1;
  }
  g_set_application_name("Rivelant");
  g_set_prgname("rivelant");
  auto w = std::make_unique<main_window>(services);
  w->build();
  if (services.output)
    w->engine = std::make_unique<playback_engine>(*services.opener, *services.output);
  gtk_widget_show_all(w->window);
  // `gtk_widget_show_all` has just shown the error bar too, while it is still empty. It is hidden
  // before the first message can be set, as hiding it later would take that message away.
  gtk_widget_hide(w->info_bar);
  if (!services.output) w->show_error(services.output_error);
  if (files.empty()) {
    const std::string saved = saved_playlist_path();
    std::error_code ec;
    // The form with an error code does not throw, so a path that cannot be checked simply counts
    // as not there.
    if (!saved.empty() && fs::exists(saved, ec)) {
      try {
        w->list.load_m3u(saved);
      } catch (const std::exception& e) {
        w->show_error(e.what());
      }
    }
    // Needed even when nothing was loaded: it also sets the count of tracks in the status line.
    w->playlist_changed();
  } else {
    w->list.clear();
    // Files given at the start take the place of the kept playlist, since `add_paths` ends by
    // saving the list as it is then. The first track plays at once if any could be added.
    w->add_paths(files);
    if (w->list.size() > 0) w->play_row(0);
  }
  w->start_mpris();
  // Twenty times a second, on the main loop. `tick` can thus use the widgets and the playlist
  // without locks, but a slow step in it would hold up the window.
  guint timer = g_timeout_add(
      50,
      +[](gpointer self) -> gboolean {
        static_cast<main_window*>(self)->tick();
        return G_SOURCE_CONTINUE;
      },
      w.get());
  // Ctrl-C and a polite kill close the window as its Quit does (SDL would take them otherwise).
  // Over a dialog, which runs a loop of its own, the process ends at once: the playlist is
  // saved with every change, and a job's command is stopped as Ctrl-C stops it.
  auto quit = +[](gpointer) -> gboolean {
    if (gtk_main_level() <= 1 && g_job_pid == 0) {
      gtk_main_quit();
      return G_SOURCE_CONTINUE;
    }
    if (g_job_pid != 0) kill(g_job_pid, SIGINT);
    _exit(1);
  };
  guint on_int = g_unix_signal_add(SIGINT, quit, nullptr);
  guint on_term = g_unix_signal_add(SIGTERM, quit, nullptr);
  gtk_main();
  g_source_remove(on_int);
  g_source_remove(on_term);
  // The timer is removed first, as its callback uses the window object. MPRIS goes next because
  // its handlers call the engine, then the engine, and the widgets last. The object itself lives
  // until the return, so signals sent while the widgets are destroyed still find it.
  g_source_remove(timer);
  w->mpris.reset();
  w->engine.reset();
  gtk_widget_destroy(w->window);
  return 0;
}

}  // namespace desktop
