// rivelant gui: the desktop player's window (desktop/gtk/main_window.h), with the module's
// decoders, track information and the sound device behind the window's interfaces.
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/gtk/main_window.h"
#include "host/settings_guids.h"
#include "player/commands.h"
#include "player/device_sink.h"
#include "player/prefs_window.h"
#include "player/run_options.h"
#include "player/track_actions.h"
#include "player/track_decoder.h"
#include "player/track_host.h"
#include "sdk/foobar2000.h"

namespace {

// A track decoded as `play` decodes it: the settings' endless play and silence stop apply, and
// the channels may change while it plays.
class module_track final : public desktop::decoded_track {
 public:
  // Both masks start out equal, so set_channel_mask() passes on only real changes.
  module_track(player::component_module& module, const std::string& path, uint32_t mask) {
    player::decode_setup setup;
    setup.channel_mask = mask;
    setup.live_channels = true;
    decoder_ = std::make_unique<player::track_decoder>(module, path, 0u, abort_, setup);
    mask_ = mask;
  }
  // `samples` points into chunk_, which the following call refills, so the caller has to use or
  // copy the samples before asking for more. False means the decoder has no more to give, and then
  // neither output is set.
  bool next(const float*& samples, size_t& frames) override {
    if (!decoder_->next(chunk_, abort_)) return false;
    samples = chunk_.get_data();
    frames = chunk_.get_sample_count();
    return true;
  }
  void seek(double seconds) override { decoder_->seek(seconds, abort_); }
  void prime() override { decoder_->prime(abort_); }
  void set_channel_mask(uint32_t mask) override {
    if (mask == mask_) return;
    mask_ = mask;
    decoder_->set_channel_mask(mask);
  }
  const float* levels() const override { return decoder_->levels(); }

 private:
  // Handed to the decoder's calls. It is declared before decoder_ and so destroyed after it, which
  // keeps it valid for the decoder's whole life.
  abort_callback_dummy abort_;
  std::unique_ptr<player::track_decoder> decoder_;
  audio_chunk chunk_;
  uint32_t mask_;
};

// Gives the window a new module_track, with a decoder of its own, for each open. It keeps only a
// reference to the module, which must outlive the opener.
class module_opener final : public desktop::track_opener {
 public:
  explicit module_opener(player::component_module& module) : module_(module) {}
  std::unique_ptr<desktop::decoded_track> open(const std::string& path, uint32_t mask) override {
    return std::make_unique<module_track>(module_, path, mask);
  }

 private:
  player::component_module& module_;
};

// Passes the window's sound calls on to a device_sink opened at 44100 Hz. If that constructor
// throws, so does this one, and run_gui() turns the exception into a message.
class device_output final : public desktop::sound_output {
 public:
  device_output() : sink_(44100) {}
  void write(const float* s, size_t frames) override { sink_.write(s, frames); }
  void finish() override { sink_.finish(); }
  void clear() override { sink_.clear(); }
  void pause(bool paused) override { sink_.pause(paused); }
  void interrupt() override { sink_.interrupt(); }
  void resume() override { sink_.resume(); }
  uint64_t played_frames() override { return sink_.played_frames(); }
  uint64_t written_frames() override { return sink_.written_frames(); }
  unsigned rate() const override { return sink_.rate(); }
  // Not part of the sound_output interface: run_gui() gives it to the window separately, as
  // services.set_volume.
  void set_volume(float v) { sink_.set_volume(v); }

 private:
  player::device_sink sink_;
};

// Opens the path for information only, without creating a track_decoder, and returns a copy of the
// first subsong's data. Throws when the module has no input for the path, or when the SDK calls
// do.
file_info read_file_info(player::component_module& module, const std::string& path) {
  service_ptr_t<input_entry> entry = module.input_for(path.c_str());
  if (!entry) throw std::runtime_error("Unsupported file type");
  abort_callback_dummy abort;
  service_ptr_t<input_info_reader> reader;
  // The empty file_ptr means no file has been opened beforehand, so the input opens the path
  // itself.
  entry->open_for_info_read(reader, file_ptr(), path.c_str(), abort);
  file_info info;
  reader->get_info(0, info, abort);
  return info;
}

// Takes the first value of each field; a missing field becomes an empty text. The window's game
// name comes from the "album" field.
desktop::track_info read_info(player::component_module& module, const std::string& path) {
  const file_info info = read_file_info(module, path);
  auto meta = [&](const char* name) {
    const char* v = info.meta_get(name, 0);
    return std::string(v ? v : "");
  };
  desktop::track_info t;
  t.title = meta("title");
  t.game = meta("album");
  t.artist = meta("artist");
  t.length = info.get_length();
  std::string number = meta("tracknumber");
  if (number.empty()) number = meta("track");
  if (!number.empty()) {
    char* stop = nullptr;
    long v = std::strtol(number.c_str(), &stop, 10);
    // strtol stops at the first character that is no digit, so "07/12" gives 7. With "A1" it does
    // not move at all, and t.number keeps its default instead of becoming a false 0.
    if (stop != number.c_str()) t.number = v;
  }
  return t;
}

// Lists the metadata first, then the technical info. A field with several values gives one row per
// value, with the name repeated.
std::vector<std::pair<std::string, std::string>> read_tags(player::component_module& module,
                                                           const std::string& path) {
  const file_info info = read_file_info(module, path);
  std::vector<std::pair<std::string, std::string>> fields;
  for (size_t i = 0; i < info.meta_get_count(); ++i) {
    for (size_t v = 0; v < info.meta_enum_value_count(i); ++v) {
      fields.emplace_back(info.meta_enum_name(i), info.meta_enum_value(i, v));
    }
  }
  for (size_t i = 0; i < info.info_get_count(); ++i) {
    fields.emplace_back(info.info_enum_name(i), info.info_enum_value(i));
  }
  return fields;
}

// Fills window_services and runs the window on it. The opener, the output and what the lambdas
// capture by reference are locals or belong to ctx, so the services must not be used after this
// function returns.
int run_gui(player::context& ctx, const std::vector<std::string>& files) {
  player::component_module& module = ctx.component();
  player::set_track_module(&module);
  module_opener opener(module);
  desktop::window_services services;
  services.read_info = [&](const std::string& path) { return read_info(module, path); };
  services.is_track = [&](const std::string& path) { return bool(module.input_for(path.c_str())); };
  services.opener = &opener;
  services.endless = player::setting_value(module, settings_guids::loop_forever, 0) != 0;
  services.read_tags = [&](const std::string& path) { return read_tags(module, path); };
  services.preferences = [&](void* parent) { player::run_preferences_window(module, parent); };
  // Hands back only the paths whose update failed, each with its message; an empty list means no
  // result carried an error.
  services.edit_length = [&](const std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, std::string>> failed;
    for (const player::update_result& r : player::edit_length_in_dialog(module, paths)) {
      if (!r.error.empty()) failed.emplace_back(r.path, r.error);
    }
    return failed;
  };
  // On Linux this link leads to the running executable, so the window can start the same program
  // again wherever it is installed and whatever PATH says.
  services.self_command = {"/proc/self/exe"};
  // The options this process was started with are repeated for the new one, so that it works with
  // the same module and code page. Options not given are left out.
  if (!ctx.options().module_path.empty()) {
    services.self_command.insert(services.self_command.end(),
                                 {"--module", ctx.options().module_path});
  }
  if (!ctx.options().code_page.empty()) {
    services.self_command.insert(services.self_command.end(),
                                 {"--code-page", ctx.options().code_page});
  }
  // Declared outside the try block because services.output is a bare pointer to it and the volume
  // lambda refers to it; both need it while the window runs.
  std::unique_ptr<device_output> output;
  try {
    // When this throws, services.output and set_volume are left unset and the window still opens,
    // with the reason in output_error.
    output = std::make_unique<device_output>();
    services.output = output.get();
    services.set_volume = [&](float v) { output->set_volume(v); };
  } catch (const std::exception& e) {
    services.output_error = e.what();
    // "no audio device: why", as a sentence of the window's.
    if (!services.output_error.empty())
      services.output_error[0] = char(std::toupper(services.output_error[0]));
  }
  return desktop::run_main_window(services, files);
}

// A namespace-scope object: its constructor enters the command during static initialisation, so
// nothing has to call this file by name.
player::command_registration registration{
    "gui", "Open the player's window, playing the files given (needs a display)",
    [](CLI::App& sub) -> player::run_function {
      // Shared because the parser fills the list after this lambda has returned. The run function
      // holds a copy of the pointer and so keeps the list alive until the command runs.
      auto files = std::make_shared<std::vector<std::string>>();
      sub.add_option("files", *files,
                     "GSF or MINIGSF files, directories of them, or M3U playlists");
      return [files](player::context& ctx) { return run_gui(ctx, *files); };
    }};

}  // namespace
