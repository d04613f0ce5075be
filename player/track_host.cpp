// Track handles, the information store and update, and the command line's dialogs.
#include "player/track_host.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "player/interrupt.h"
#include "player/track_errors.h"
#include "sdk/foobar2000.h"
#include "ui/dialog_ids.h"

namespace player {
namespace {

// Lets the command line run a component's tag edits and dialogs without a toolkit. track_handle()
// reads a file's information into a store shared by path, and handles look it up there. Each
// update_info_async() call starts a thread that passes its tracks through update_one(), and
// wait_for_updates() joins the threads and takes their results. Dialogs become plain_dialog
// objects, whose handlers are called directly as if a user had acted. The module has to be set
// before handles are made or updates start, since g_module is read without a lock.
component_module* g_module = nullptr;
ui_window g_main_window = nullptr;

// What the library knows of each track, by path.
class track_store {
 public:
  void set(const std::string& path, const file_info& info) {
    std::lock_guard<std::mutex> hold(lock_);
    infos_[path] = info;
  }
  // Copies the entry out under the lock, so the caller keeps no reference into a map that an
  // update thread may be writing.
  bool get(const std::string& path, file_info& out) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = infos_.find(path);
    if (it == infos_.end()) return false;
    out = it->second;
    return true;
  }

 private:
  std::mutex lock_;
  std::map<std::string, file_info> infos_;
};

// A local static is built on first use, so it does not depend on the order in which globals are
// initialised.
track_store& store() {
  static track_store s;
  return s;
}

// Holds just the path and asks the store each time, so a handle made before an update shows the
// new information after it.
class track : public metadb_handle {
 public:
  explicit track(std::string path) : path_(std::move(path)) {}
  const char* get_path() const override { return path_.c_str(); }
  uint32_t get_subsong_index() const override { return 0; }
  bool get_info_locked(file_info& out) const override { return store().get(path_, out); }

 private:
  std::string path_;
};

// A missing module and a path that no input accepts end in the same exception; track_handle()
// swallows it, update_one() turns it into an error text.
service_ptr_t<input_entry> entry_for(const char* path) {
  service_ptr_t<input_entry> entry = g_module ? g_module->input_for(path) : service_ptr_t<input_entry>();
  if (!entry) throw exception_io_data("Unsupported file type");
  return entry;
}

// One track through the filter and, when it changed, through the writer.
update_result update_one(const metadb_handle_ptr& handle, file_info_filter& filter) {
  update_result r;
  r.path = handle->get_path();
  // Nothing derived from std::exception may leave this function: it runs on a bare std::thread,
  // where an uncaught exception ends the process.
  try {
    abort_callback_dummy abort;
    service_ptr_t<input_entry> entry = entry_for(r.path.c_str());
    file_info info;
    t_filestats stats;
    {
      // The inner scope releases the reader before the same file is opened for writing.
      service_ptr_t<input_info_reader> reader;
      entry->open_for_info_read(reader, file_ptr(), r.path.c_str(), abort);
      reader->get_info(handle->get_subsong_index(), info, abort);
      stats = reader->get_file_stats(abort);
    }
    // A filter that declines leaves written false and error empty, which the caller prints as
    // "unchanged".
    if (!filter.apply_filter(handle, stats, info)) return r;
    {
      service_ptr_t<input_info_writer> writer;
      entry->open_for_info_write(writer, file_ptr(), r.path.c_str(), abort);
      writer->set_info(handle->get_subsong_index(), info, abort);
      writer->commit(abort);
    }
    // Set before the read-back, so if that fails the result carries an error and still says that
    // the file was written.
    r.written = true;
    // What the library shows now is what the file says.
    service_ptr_t<input_info_reader> reader;
    entry->open_for_info_read(reader, file_ptr(), r.path.c_str(), abort);
    reader->get_info(handle->get_subsong_index(), info, abort);
    store().set(r.path, info);
  } catch (const std::exception& e) {
    r.error = explain_failure(r.path, e.what());
  }
  return r;
}

// Guards both the thread list and the results. Threads left in the list at exit would end the
// process with std::terminate, so wait_for_updates() has to run after the last update is started.
std::mutex g_updates_lock;
std::vector<std::thread> g_update_threads;
std::vector<update_result> g_results;

class player_metadb_io : public metadb_io_v2 {
 public:
  void update_info_async(const metadb_handle_list& items,
                         const service_ptr_t<file_info_filter>& filter, ui_window, unsigned,
                         const service_ptr_t<completion_notify>& notify) override {
    std::lock_guard<std::mutex> hold(g_updates_lock);
    // The list, filter and notify are captured by value because the thread outlives this call.
    g_update_threads.emplace_back([items, filter, notify] {
      unsigned failed = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        // An interrupt stops between files: each one is written whole or not at all.
        if (interrupt_flag().is_aborting()) break;
        update_result r = update_one(items[i], *filter);
        if (!r.error.empty()) {
          std::fprintf(stderr, "rivelant: %s: %s\n", r.path.c_str(), r.error.c_str());
        } else {
          std::fprintf(stderr, "[%zu/%zu] %s: %s\n", i + 1, items.size(), r.path.c_str(),
                       r.written ? "written" : "unchanged");
        }
        failed += !r.error.empty();
        // Held just for the push, not while a file is processed, so other update threads can work
        // at the same time.
        std::lock_guard<std::mutex> keep(g_updates_lock);
        g_results.push_back(std::move(r));
      }
      // Called on the update thread once the results are stored: 1 if at least one file failed,
      // else 0. Files skipped by an interrupt do not count as failures.
      if (notify) notify->on_completion(failed ? 1 : 0);
    });
  }
};

class player_main_window : public ui_main_window {
 public:
  ui_window get_main_window() override { return g_main_window; }
};

}  // namespace

// Controls as plain values.
class plain_dialog final : public dialog_window {
 public:
  explicit plain_dialog(dialog_handler& handler) : handler_(handler) {}
  void set_item_text(unsigned id, const char* text) override { texts_[id] = text; }
  // An id that was never set reads as empty text, and get_check() likewise gives false; operator[]
  // creates the entry.
  std::string get_item_text(unsigned id) override { return texts_[id]; }
  void set_check(unsigned id, bool checked) override { checks_[id] = checked; }
  bool get_check(unsigned id) override { return checks_[id]; }
  void set_link(unsigned, const char*, const char*) override {}
  void set_title(const char* text) override { title_ = text; }
  std::string get_title() override { return title_; }
  // Just records the result, so the dialog stays alive while the handler that called this is still
  // running.
  void end_dialog(int result) override { result_ = result; }
  bool get_placement(window_placement&) override { return false; }
  bool set_placement(const window_placement&) override { return false; }
  ui_window handle() override { return nullptr; }
  // Defined further down, because it needs g_last_plain.
  void destroy() override;

  dialog_handler& handler() { return handler_; }
  int result() const { return result_; }

 private:
  dialog_handler& handler_;
  std::map<unsigned, std::string> texts_;
  std::map<unsigned, bool> checks_;
  std::string title_;
  int result_ = 0;
};

namespace {

std::optional<std::pair<std::string, std::string>> g_length_answers;
bool g_plain_preferences = false;
// Not an owner: create_child() points it at the newest plain page, and destroy() clears it.
plain_dialog* g_last_plain = nullptr;

class player_dialog_presenter : public dialog_presenter {
 public:
  bool run_modal(unsigned template_id, ui_window, dialog_handler& handler, int& result) override {
    // Returning false declines the dialog, as for another template or when no answers are set.
    if (template_id != dialog_ids::length_template || !g_length_answers) return false;
    // Lives on the stack, so it is ended by on_destroy() below and not by destroy(), which would
    // delete it.
    plain_dialog d(handler);
    handler.on_init(d);
    // The answers are typed in, as a user would: a box given "0" removes its value.
    d.set_item_text(dialog_ids::length, g_length_answers->first.c_str());
    // Setting a text sends no event by itself, so the handler is told of each change before OK is
    // clicked.
    handler.on_command(d, dialog_ids::length, dialog_event::changed);
    d.set_item_text(dialog_ids::fade, g_length_answers->second.c_str());
    handler.on_command(d, dialog_ids::fade, dialog_event::changed);
    handler.on_command(d, dialog_ids::ok, dialog_event::clicked);
    handler.on_destroy(d);
    // Stays 0 unless the handler called end_dialog().
    result = d.result();
    return true;
  }
  dialog_window* create_child(unsigned template_id, ui_window, dialog_handler& handler) override {
    if (template_id != dialog_ids::preferences_template || !g_plain_preferences) return nullptr;
    // Allocated with new and released by destroy(), which the holder of the returned pointer has
    // to call.
    auto* d = new plain_dialog(handler);
    handler.on_init(*d);
    g_last_plain = d;
    return d;
  }
};

service_factory_single_t<player_metadb_io> g_metadb_io;
service_factory_single_t<player_main_window> g_main_window_service;
service_factory_single_t<player_dialog_presenter> g_dialog_presenter;

}  // namespace

// The handler is told first, while the control values can still be read; the delete comes last
// because no member may be touched after it.
void plain_dialog::destroy() {
  handler_.on_destroy(*this);
  if (g_last_plain == this) g_last_plain = nullptr;
  delete this;
}

void set_track_module(component_module* module) { g_module = module; }

metadb_handle_ptr track_handle(const std::string& path) {
  try {
    abort_callback_dummy abort;
    service_ptr_t<input_info_reader> reader;
    entry_for(path.c_str())->open_for_info_read(reader, file_ptr(), path.c_str(), abort);
    file_info info;
    reader->get_info(0, info, abort);
    // Reached only when the whole read succeeded; a failure leaves the store as it was, and the
    // handle is returned all the same.
    store().set(path, info);
  } catch (const std::exception&) {
    // Not in the library: the command starts from no values, the update reports the error.
  }
  return fb2k_service_new<track>(path);
}

std::vector<update_result> wait_for_updates() {
  std::vector<std::thread> threads;
  {
    // The threads are moved out and the lock released before joining, since each one takes this
    // lock to store its results; joining under it would deadlock.
    std::lock_guard<std::mutex> hold(g_updates_lock);
    threads.swap(g_update_threads);
  }
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> hold(g_updates_lock);
  // Leaves the list empty, so a later call returns only results added since.
  return std::exchange(g_results, {});
}

void set_main_window(ui_window window) { g_main_window = window; }

void answer_length_dialog(std::optional<std::pair<std::string, std::string>> texts) {
  g_length_answers = std::move(texts);
}

void use_plain_preferences(bool plain) { g_plain_preferences = plain; }

// nullptr before a plain page has been created and after the latest one is destroyed.
plain_dialog* last_plain_dialog() { return g_last_plain; }
std::string plain_text(plain_dialog* d, unsigned id) { return d->get_item_text(id); }
bool plain_check(plain_dialog* d, unsigned id) { return d->get_check(id); }
// Acts as a user typing: the value is stored first, so the handler already reads the new text when
// the event arrives.
void plain_set_text(plain_dialog* d, unsigned id, const std::string& text) {
  d->set_item_text(id, text.c_str());
  d->handler().on_command(*d, id, dialog_event::changed);
}
// Same order as for text, but a check box reports a click, not a change.
void plain_set_check(plain_dialog* d, unsigned id, bool checked) {
  d->set_check(id, checked);
  d->handler().on_command(*d, id, dialog_event::clicked);
}

}  // namespace player
