// The preferences page and the Edit length command, driven through a stand-in window: what
// the controls show, what apply and OK store, and what the command asks the host to write.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/settings.h"
#include "sdk/foobar2000.h"
#include "ui/dialog_ids.h"
#include "ui/length_dialog.h"
#include "ui/preferences_dialog.h"

namespace {

using namespace dialog_ids;

// Runs the preferences page and the Edit length command without a real toolkit. The fake window
// stores what the dialog logic puts into its controls, and type() and click() send a user's
// actions back to the handler. script_presenter supplies these windows: a child window for the
// page, and a modal one that a test's script operates until it closes. Confirmed lengths then
// reach recording_io, which applies the filter to the tracks at once, so a test can check them as
// soon as the command returns. Settings, scripts and recorded results are process-wide, so the
// fixtures reset what they use.
struct fake_window final : dialog_window {
  dialog_handler* handler = nullptr;
  std::map<unsigned, std::string> texts;
  std::map<unsigned, bool> checks;
  std::map<unsigned, std::string> links;
  std::string title;
  // Stays at -100 until the handler calls end_dialog, so a dialog that was never ended can be told
  // from one that was.
  int result = -100;
  window_placement placement;
  bool has_placement = true;
  bool on_monitor = true;
  bool destroyed = false;

  void set_item_text(unsigned id, const char* text) override { texts[id] = text; }
  std::string get_item_text(unsigned id) override { return texts[id]; }
  void set_check(unsigned id, bool checked) override { checks[id] = checked; }
  bool get_check(unsigned id) override { return checks[id]; }
  void set_link(unsigned id, const char* label, const char* target) override {
    links[id] = std::string(label) + " " + target;
  }
  void set_title(const char* text) override { title = text; }
  std::string get_title() override { return title; }
  void end_dialog(int r) override { result = r; }
  bool get_placement(window_placement& out) override {
    // The placement is copied out even when the call reports failure, so a caller has to go by the
    // return value.
    out = placement;
    return has_placement;
  }
  bool set_placement(const window_placement& p) override {
    if (!on_monitor) return false;
    placement = p;
    return true;
  }
  ui_window handle() override { return this; }
  // Only records the call. The object must stay readable afterwards, because the fixture checks
  // the flag and then deletes the window itself.
  void destroy() override { destroyed = true; }

  // What a user does: change a control, which the toolkit reports to the logic.
  void type(unsigned id, const char* text) {
    // The text is stored before the event goes out, so a handler that reads the box during
    // on_command sees the new text. Assigning to texts directly changes the box without any event.
    texts[id] = text;
    handler->on_command(*this, id, dialog_event::changed);
  }
  void click(unsigned id) {
    // A check box flips before its click is reported, as a toolkit's automatic check box does. Ids
    // without an entry in checks, such as the OK button, just send the click. Reading checks[id]
    // creates an entry, so reading a button's id there would turn it into a check box.
    if (checks.count(id)) checks[id] = !checks[id];
    handler->on_command(*this, id, dialog_event::clicked);
  }
};

// This test binary's dialogs: a window that a script fills in.
struct script_presenter : dialog_presenter {
  // Static, because the presenter object belongs to the service factory below and the tests reach
  // its state through the class name.
  static inline std::function<void(fake_window&)> user;  // for modal dialogs
  static inline fake_window last;                         // the last modal dialog, after it closed
  // Windows made by create_child, newest last. The presenter never frees them; the Preferences
  // fixture deletes its window and clears the list.
  static inline std::vector<fake_window*> children;

  bool run_modal(unsigned id, ui_window, dialog_handler& handler, int& result) override {
    // Any other template is refused, so a dialog opened with the wrong id fails instead of running
    // the script.
    if (id != length_template) return false;
    fake_window w;
    w.handler = &handler;
    // The window opens where the last one ended unless on_init moves it. A test that wants to see
    // the stored placement at work must reset last first.
    w.placement = last.placement;
    handler.on_init(w);
    // The script stands in for the message loop: it runs to its end inside this call, so its
    // captures by reference need to live only until the command returns. Without a script the
    // dialog closes at once with result -100.
    if (user) user(w);
    handler.on_destroy(w);
    // Copied after on_destroy, so tests can look at the final state once the local window is gone.
    last = w;
    result = w.result;
    return true;
  }
  dialog_window* create_child(unsigned id, ui_window, dialog_handler& handler) override {
    if (id != preferences_template) return nullptr;
    // On the heap because a child window outlives this call; the page keeps using it until it is
    // destroyed.
    auto* w = new fake_window;
    w->handler = &handler;
    handler.on_init(*w);
    children.push_back(w);
    return w;
  }
};
service_factory_single_t<script_presenter> g_presenter;

struct counting_callback : preferences_page_callback {
  int calls = 0;
  void on_state_changed() override { ++calls; }
};

// The settings are globals shared by the whole test binary. Putting them back both before and
// after a test keeps it independent of the order in which tests run.
void restore_settings() {
  cfg_loop_forever = settings_defaults::loop_forever;
  cfg_default_length = settings_defaults::default_length;
  cfg_default_fade = settings_defaults::default_fade;
  cfg_skip_opening_silence = settings_defaults::skip_opening_silence;
  cfg_stop_on_silence = settings_defaults::stop_on_silence;
  cfg_silence_seconds = settings_defaults::silence_seconds;
  cfg_interpolation = settings_defaults::interpolation;
  cfg_declick = settings_defaults::declick;
}

service_impl_single_t<preferences_page_myimpl> g_page;

class Preferences : public ::testing::Test {
 protected:
  void SetUp() override {
    restore_settings();
    // Both values differ from the defaults (170000 and 1), so a control filled from the defaults
    // instead of the stored settings shows up. They must be set before instantiate, which fills
    // the controls.
    cfg_default_length = 150000;
    cfg_declick = 0;
    callback = fb2k_service_new<counting_callback>();
    page = g_page.instantiate(nullptr, callback);
    // instantiate created the window through script_presenter, so the newest child is this page's.
    w = script_presenter::children.back();
  }
  void TearDown() override {
    // Dropping the last reference to the page must destroy its window. The window is deleted only
    // after that, since the page still calls into it while it goes away.
    page.release();
    EXPECT_TRUE(w->destroyed);
    delete w;
    script_presenter::children.clear();
    restore_settings();
  }
  service_ptr_t<counting_callback> callback;
  service_ptr_t<preferences_page_instance> page;
  fake_window* w = nullptr;
};

TEST_F(Preferences, ControlsShowTheSettingsAndNothingHasChanged) {
  // 150000 ms is 150 seconds, shown as 2:30.
  EXPECT_EQ(w->texts[default_length], "2:30");
  EXPECT_EQ(w->texts[default_fade], "10");
  EXPECT_EQ(w->texts[silence_seconds], "5");
  EXPECT_FALSE(w->checks[loop_forever]);
  EXPECT_TRUE(w->checks[skip_opening_silence]);
  EXPECT_TRUE(w->checks[stop_on_silence]);
  EXPECT_TRUE(w->checks[interpolation]);
  EXPECT_FALSE(w->checks[declick]);
  EXPECT_EQ(w->links.size(), 2u);
  // 8 is the SDK's resettable bit alone; with unsaved changes the changed bit, 1, is added and the
  // state reads 9.
  EXPECT_EQ(page->get_state(), 8u);
  EXPECT_EQ(page->get_wnd(), w);
  EXPECT_EQ(callback->calls, 0);
}

TEST_F(Preferences, TypedTimesAndSecondsOnApply) {
  // Each row types one text and applies it. Times are minutes:seconds or plain seconds, stored in
  // milliseconds: "3:00" and "180" both give 180000, and "1.5" gives 1500. Text that is no valid
  // time does not count as a change and is replaced by the stored value on apply. The silence box
  // differs: "0" or "abc" does mark the page changed, yet apply puts 5 back, and "1000" is cut to
  // 300.
  struct Case {
    unsigned box;
    const char* typed;
    unsigned state;     // before apply
    const char* shown;  // after apply
    int length, fade, seconds;
  } cases[] = {
      {default_length, "3:00", 9, "3:00", 180000, 10000, 5},
      {default_length, "180", 9, "180", 180000, 10000, 5},
      {default_length, "3 min", 8, "2:30", 150000, 10000, 5},
      {default_length, "", 8, "2:30", 150000, 10000, 5},
      {default_length, "99999:99", 8, "2:30", 150000, 10000, 5},  // beyond a play time
      {default_length, "0", 9, "0", 0, 10000, 5},
      {default_fade, "1.5", 9, "1.5", 150000, 1500, 5},
      {default_fade, "-1", 8, "10", 150000, 10000, 5},
      {silence_seconds, "0", 9, "5", 150000, 10000, 5},
      {silence_seconds, "abc", 9, "5", 150000, 10000, 5},
      {silence_seconds, "4294967295", 9, "5", 150000, 10000, 5},  // not above 0 as signed
      {silence_seconds, "12", 9, "12", 150000, 10000, 12},
      {silence_seconds, "300", 9, "300", 150000, 10000, 300},
      {silence_seconds, "1000", 9, "300", 150000, 10000, 300},  // the decoder's longest window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // reset fills every control with its default. The lines after it bring the stored settings and
    // the two controls whose defaults differ from them, length and declick, back into agreement,
    // so that the row's own text is the only possible change.
    page->reset();
    cfg_default_length = 150000;
    cfg_default_fade = 10000;
    cfg_silence_seconds = 5;
    w->texts[default_length] = "2:30";
    w->checks[declick] = false;
    // Read after reset, so that a notification from reset is not counted. Typing must then add one
    // call and apply another.
    int calls = callback->calls;
    w->type(c.box, c.typed);
    EXPECT_EQ(callback->calls, calls + 1);
    EXPECT_EQ(page->get_state(), c.state);
    page->apply();
    EXPECT_EQ(w->texts[c.box], c.shown);
    EXPECT_EQ(cfg_default_length, c.length);
    EXPECT_EQ(cfg_default_fade, c.fade);
    EXPECT_EQ(cfg_silence_seconds, c.seconds);
    EXPECT_EQ(callback->calls, calls + 2);
  }
}

TEST_F(Preferences, ChecksResetAndApply) {
  w->click(loop_forever);
  EXPECT_EQ(page->get_state(), 9u);
  // Clicking back to the stored value clears the changed bit, so the state comes from comparing
  // controls with settings and not from remembering that something was touched.
  w->click(loop_forever);
  EXPECT_EQ(page->get_state(), 8u);
  w->click(stop_on_silence);
  page->apply();
  EXPECT_EQ(cfg_stop_on_silence, 0);
  EXPECT_EQ(page->get_state(), 8u);

  // Reset fills in the defaults but stores nothing until apply.
  page->reset();
  // 2:50 is the default of 170000 ms, while the stored length is still 150000; this is one of the
  // differences behind the state of 9 below.
  EXPECT_EQ(w->texts[default_length], "2:50");
  EXPECT_EQ(w->texts[default_fade], "10");
  EXPECT_EQ(w->texts[silence_seconds], "5");
  EXPECT_TRUE(w->checks[declick]);
  EXPECT_EQ(cfg_stop_on_silence, 0);
  EXPECT_EQ(cfg_default_length, 150000);
  EXPECT_EQ(page->get_state(), 9u);
  page->apply();
  EXPECT_EQ(cfg_loop_forever, 0);
  EXPECT_EQ(cfg_default_length, 170000);
  EXPECT_EQ(cfg_default_fade, 10000);
  EXPECT_EQ(cfg_skip_opening_silence, 1);
  EXPECT_EQ(cfg_stop_on_silence, 1);
  EXPECT_EQ(cfg_silence_seconds, 5);
  EXPECT_EQ(cfg_interpolation, 1);
  EXPECT_EQ(cfg_declick, 1);
  EXPECT_EQ(page->get_state(), 8u);

  // Only user changes of the page's own controls notify.
  int calls = callback->calls;
  // Neither event may count: the picture is not a setting, and a check box reports its changes as
  // clicked, not as changed.
  w->handler->on_command(*w, picture, dialog_event::clicked);
  w->handler->on_command(*w, loop_forever, dialog_event::changed);
  EXPECT_EQ(callback->calls, calls);
}

TEST(PreferencesPage, Identity) {
  service_impl_single_t<preferences_page_myimpl> page;
  EXPECT_STREQ(page.get_name(), "GSF Decoder");
  EXPECT_EQ(guid_to_text(page.get_guid()), "{ED0EF309-827A-4650-A409-16F568DF18E9}");
  EXPECT_EQ(guid_to_text(page.get_parent_guid()), "{FC01B529-4BD7-47CD-BAF7-2FB632F0DBB6}");
  EXPECT_EQ(page.get_sort_priority(), 0.0);
  EXPECT_FALSE(page.reset_query());
  std::string help;
  EXPECT_TRUE(page.get_help_url(help));
  EXPECT_NE(help.find("GSF%20Decoder"), std::string::npos);
  EXPECT_NE(help.find("ED0EF309"), std::string::npos);
  // The page's window is made through instantiate, so the plain create call is refused.
  EXPECT_THROW(page.create(nullptr), exception_not_implemented);
}

// Tracks of a tiny library, and the host's update run at once over them.
struct track : metadb_handle {
  std::string path;
  file_info info;
  bool known = true;
  const char* get_path() const override { return path.c_str(); }
  uint32_t get_subsong_index() const override { return 0; }
  bool get_info_locked(file_info& out) const override {
    // The info is handed out even when known is false; only the return value tells the two cases
    // apart.
    out = info;
    return known;
  }
};

struct recording_io : metadb_io_v2 {
  static inline int updates = 0;
  static inline std::vector<bool> changed;
  // Runs the filter before returning, unlike a host that does the work later. The filter edits the
  // track's own info, and its return value, whether there is something to write, is kept per track
  // in changed.
  void update_info_async(const metadb_handle_list& items, const service_ptr_t<file_info_filter>& f,
                         ui_window, unsigned flags, const service_ptr_t<completion_notify>&) override {
    ++updates;
    EXPECT_EQ(flags, 0u);
    changed.clear();
    for (const auto& item : items) {
      // Valid because the handles passed in these tests come from EditLength::make, which creates
      // nothing but track objects.
      auto* t = static_cast<track*>(item.get_ptr());
      changed.push_back(f->apply_filter(item, t_filestats(), t->info));
    }
  }
};
service_factory_single_t<recording_io> g_io;

class EditLength : public ::testing::Test {
 protected:
  // The counter, script and last window are static and would otherwise carry over from the test
  // before, including a script whose captured locals are gone.
  void SetUp() override {
    recording_io::updates = 0;
    script_presenter::user = nullptr;
    script_presenter::last = fake_window();
  }
  metadb_handle_list make(std::initializer_list<const char*> paths) {
    metadb_handle_list list;
    for (const char* p : paths) {
      auto t = fb2k_service_new<track>();
      t->path = p;
      list.push_back(t);
    }
    return list;
  }
  static track& at(const metadb_handle_list& l, size_t i) { return *static_cast<track*>(l[i].get_ptr()); }
  service_impl_single_t<context_gsf> item;
};

TEST_F(EditLength, ShownForGsfSelectionsOnly) {
  // The extension decides, whatever its case. One foreign file hides the command for the whole
  // selection, a library file does not count as a track, and a dot in a directory name is no
  // extension. More than one track changes the label to "Set length".
  struct Case {
    std::vector<const char*> paths;
    const char* text;  // nullptr = hidden
  } cases[] = {
      {{"/m/a.gsf"}, "Edit length"},
      {{"/m/song.MiniGSF"}, "Edit length"},
      {{"/m/a.gsf", "/m/b.minigsf", "/m/c.GSF"}, "Set length"},
      {{"/m/a.gsf", "/m/b.mp3"}, nullptr},
      {{"/m/song.gsflib"}, nullptr},
      {{"/m.gsf/noext"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    metadb_handle_list list;
    for (const char* p : c.paths) list.push_back(make({p})[0]);
    std::string text;
    unsigned flags = 7;
    bool shown = item.item_get_display(0, list, text, flags, guid_null);
    EXPECT_EQ(shown, c.text != nullptr) << (c.paths.empty() ? "empty" : c.paths[0]);
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
  }
  std::string s;
  item.get_item_name(0, s);
  EXPECT_EQ(s, "Edit length");
  EXPECT_EQ(guid_to_text(item.get_item_guid(0)), "{B7CBF0AB-BD5D-4C69-9B11-FDF458F8B480}");
  EXPECT_EQ(guid_to_text(item.get_parent()), "{C24B5125-AD58-4DFD-9976-FFBEBAADC979}");
  EXPECT_TRUE(item.get_item_description(0, s));
  EXPECT_EQ(s, "Edits the length of the selected GSF file, or sets the length of all selected GSF files.");
  // 2 is the SDK's DEFAULT_ON: shown unless the user turns it off.
  EXPECT_EQ(item.get_enabled_state(0), 2u);
  EXPECT_EQ(item.get_num_items(), 1u);
  item.get_item_default_path(0, s);
  EXPECT_EQ(s, "");
}

TEST_F(EditLength, OneTrackShowsItsValuesAndOkWritesWhatWasTyped) {
  // An empty or unreadable box leaves its field alone, while "0" removes the field. In the second
  // row 3:00 becomes 180000 and the cleared fade stays 10000; in the third the length tag
  // disappears.
  struct Case {
    const char* what;
    const char* length;  // typed; nullptr = left as shown
    const char* fade;
    const char* gsf_length;  // after; nullptr = removed
    const char* gsf_fade;
  } cases[] = {
      {"unchanged", nullptr, nullptr, "150000", "10000"},
      {"fade cleared, length 3:00: only the length", "3:00", "", "180000", "10000"},
      {"length 0, fade 10", "0", "10", nullptr, "10000"},
      {"nonsense leaves both", "abc", "99999:99", "150000", "10000"},
  };
  for (const auto& c : cases) {
    metadb_handle_list one = make({"/m/a.gsf"});
    at(one, 0).info.info_set_int("gsf_length", 150000);
    at(one, 0).info.info_set_int("gsf_fade", 10000);
    script_presenter::user = [&](fake_window& w) {
      EXPECT_EQ(w.title, "Edit length");
      EXPECT_EQ(w.texts[length], "2:30");
      EXPECT_EQ(w.texts[fade], "10");
      // Set without a changed event, so for a single track OK has to take the values from the
      // boxes themselves.
      if (c.length) w.texts[length] = c.length;
      if (c.fade) w.texts[fade] = c.fade;
      w.click(ok);
    };
    item.item_execute(0, guid_null, one, guid_null);
    // OK sends one update to the host even when no value differs; it is the filter that decides
    // whether a track changes.
    ASSERT_EQ(recording_io::updates, 1) << c.what;
    recording_io::updates = 0;
    auto field = [&](const char* n) { return at(one, 0).info.info_get(n); };
    EXPECT_STREQ(field("gsf_length"), c.gsf_length) << c.what;
    EXPECT_STREQ(field("gsf_fade"), c.gsf_fade) << c.what;
  }
}

TEST_F(EditLength, SeveralTracksStartFromZeroAndWriteOnlyWhatIsTyped) {
  metadb_handle_list three = make({"/m/a.gsf", "/m/b.gsf", "/m/c.minigsf"});
  // The tracks get lengths of 1000, 2000 and 3000, so a common value written by mistake would show
  // on at least two of them.
  for (int i = 0; i < 3; ++i) {
    at(three, i).info.info_set_int("gsf_length", 1000 * (i + 1));
    at(three, i).info.info_set_int("gsf_fade", 500);
  }
  script_presenter::user = [](fake_window& w) { w.click(cancel); };
  item.item_execute(0, guid_null, three, guid_null);
  EXPECT_EQ(recording_io::updates, 0);
  EXPECT_EQ(script_presenter::last.title, "Set length");
  EXPECT_EQ(script_presenter::last.texts[length], "0");
  EXPECT_EQ(script_presenter::last.texts[fade], "0");

  // OK with the boxes as they opened changes nothing; a value typed in, "0" included, is
  // written to every track.
  script_presenter::user = [](fake_window& w) { w.click(ok); };
  item.item_execute(0, guid_null, three, guid_null);
  ASSERT_EQ(recording_io::updates, 1);
  // The update was requested, but the filter reported no change for any of the three tracks.
  EXPECT_EQ(recording_io::changed, (std::vector<bool>{false, false, false}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(at(three, i).info.info_get("gsf_length"), std::to_string(1000 * (i + 1)).c_str());
    EXPECT_STREQ(at(three, i).info.info_get("gsf_fade"), "500");
  }
  script_presenter::user = [](fake_window& w) {
    // The box already shows "0", so its text stays the same and only the changed event tells this
    // from an untouched box. The typed zero removes the fade from all three tracks while their
    // lengths stay.
    w.type(fade, "0");
    w.click(ok);
  };
  item.item_execute(0, guid_null, three, guid_null);
  ASSERT_EQ(recording_io::updates, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(at(three, i).info.info_get("gsf_length"), std::to_string(1000 * (i + 1)).c_str());
    EXPECT_EQ(at(three, i).info.info_get("gsf_fade"), nullptr);
  }
  script_presenter::user = [](fake_window& w) {
    w.type(length, "1:00");
    w.click(ok);
  };
  item.item_execute(0, guid_null, three, guid_null);
  ASSERT_EQ(recording_io::updates, 3);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(at(three, i).info.info_get("gsf_length"), "60000");
  // A sub-item node is not this command.
  // A sub-item node is not this command.
  GUID node = context_gsf::item_guid;
  item.item_execute(0, node, three, guid_null);
  EXPECT_EQ(recording_io::updates, 3);
}

TEST_F(EditLength, FilterTouchesOnlyItsTracks) {
  metadb_handle_list mine = make({"/m/a.gsf", "/m/b.gsf"});
  metadb_handle_list other = make({"/m/c.gsf"});
  // -1 means leave this field as it is, so this filter sets the length to 60000 and keeps any
  // fade.
  length_edit_values v{60000, -1};
  service_impl_single_t<length_info_filter> filter(mine, v);
  file_info info;
  info.info_set_int("gsf_fade", 3000);
  // Tracks are matched by handle: the info is the same object in both calls, and only the handle
  // decides whether it is edited.
  EXPECT_FALSE(filter.apply_filter(other[0], t_filestats(), info));
  EXPECT_EQ(info.info_get("gsf_length"), nullptr);
  EXPECT_TRUE(filter.apply_filter(mine[1], t_filestats(), info));
  EXPECT_STREQ(info.info_get("gsf_length"), "60000");
  EXPECT_STREQ(info.info_get("gsf_fade"), "3000");
  // With both values at -1 even a track of the filter's own reports no change.
  service_impl_single_t<length_info_filter> nothing(mine, length_edit_values{-1, -1});
  EXPECT_FALSE(nothing.apply_filter(mine[0], t_filestats(), info));
}

TEST_F(EditLength, PlacementIsKeptForTheNextTime) {
  metadb_handle_list one = make({"/m/a.gsf"});
  script_presenter::user = [](fake_window& w) {
    w.placement = {};
    // The record's length field holds its own size in bytes, which is why the stored data must be
    // 44 bytes long too.
    w.placement.length = 44;
    w.placement.left = 300;
    w.placement.top = 200;
    w.placement.right = 500;
    w.placement.bottom = 280;
    w.click(cancel);
  };
  item.item_execute(0, guid_null, one, guid_null);
  ASSERT_TRUE(cfg_length_dialog_placement.is_valid());
  window_placement stored = window_placement::from_bytes(cfg_length_dialog_placement.data());
  EXPECT_EQ(stored.length, 44u);
  EXPECT_EQ(stored.left, 300);
  EXPECT_EQ(stored.bottom, 280);
  EXPECT_EQ(cfg_length_dialog_placement.get_data().size(), 44u);

  // The next dialog starts there; one that cannot tell its placement stores an empty record.
  script_presenter::last = fake_window();
  script_presenter::user = [](fake_window& w) {
    EXPECT_EQ(w.placement.left, 300);
    w.has_placement = false;
    w.click(cancel);
  };
  item.item_execute(0, guid_null, one, guid_null);
  // A length of 0 marks the record as empty; the earlier position is overwritten, not kept.
  EXPECT_EQ(window_placement::from_bytes(cfg_length_dialog_placement.data()).length, 0u);
}

TEST(EditLengthDeathTest, OtherItemIndexesAreFatal) {
  // Index 0 is the only valid one, since get_num_items returns 1. EXPECT_DEATH runs the call in a
  // child process and looks for the text in its error output, so the test binary itself survives.
  service_impl_single_t<context_gsf> item;
  std::string s;
  EXPECT_DEATH(item.get_item_name(1, s), "uBugCheck");
}

}  // namespace
