// Options shared by render and play, and the settings they change for one run.
#include "player/run_options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "host/settings_guids.h"
#include "player/module_loader.h"
#include "psf/psf.h"
#include "sdk/abort_callback.h"
#include "sdk/cfg_var.h"
#include "sdk/input.h"

namespace player {
namespace {

// A PSF time text in milliseconds; throws for one the decoder could not use either.
int32_t time_option(const char* option, const std::string& text) {
  // The upper limit exists because the result is returned as int32_t and stored in four bytes; a
  // larger value would turn negative in the cast. The parser's invalid marker is tested by name,
  // so the check does not depend on its value.
  uint32_t ms = psf_parse_time(text.c_str());
  if (ms == PSF_INVALID_TIME || ms > uint32_t(INT32_MAX)) {
    throw std::runtime_error(std::string(option) + ": not a time (like 2:50 or 10.5): " + text);
  }
  return int32_t(ms);
}

// Appends one setting: 16 GUID bytes, a four-byte little-endian size of 4, then the value, also
// little-endian. Shifting the unsigned form gives the same bytes on any host. For 2:50 the value
// is 170000, or 0x00029810, and goes out as 10 98 02 00.
void add_record(std::vector<uint8_t>& out, const GUID& guid, int32_t value) {
  uint8_t id[16];
  guid_to_bytes(guid, id);
  out.insert(out.end(), id, id + 16);
  const uint8_t size[4] = {4, 0, 0, 0};
  out.insert(out.end(), size, size + 4);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(value) >> (8 * i)));
}

}  // namespace

// Uses another parser than time_option, one that reports failure through its return value.
// Dividing by 1000.0 keeps the fraction: 0:01.5 becomes 1500 and then 1.5.
double time_option_seconds(const char* option, const std::string& text) {
  int32_t ms = 0;
  if (!psf_parse_play_time(text.c_str(), ms)) {
    throw std::runtime_error(std::string(option) +
                             ": not a time (like 1:30, 0:01.5 or 90): " + text);
  }
  return ms / 1000.0;
}

// CLI11 keeps references to these members and fills them during parsing, so this object must stay
// in place until parsing is over. The times are stored as typed; validate() checks them.
void setting_overrides::add_options(CLI::App& app, bool endless) {
  if (endless) {
    app.add_flag("--loop-forever", loop_forever, "Play without end: no length and no fade");
  }
  app.add_option("--default-length", default_length,
                 "Length of tracks without a length tag, like 2:50 (0: no end)");
  app.add_option("--default-fade", default_fade, "Fade that goes with the default length");
  app.add_flag("--no-silence-skip", no_silence_skip, "Keep the silence at the start of a track");
  app.add_option("--silence-stop", silence_stop,
                 "End a track after S seconds of silence, or 'off'")
      ->type_name("S|off");
  app.add_flag("--no-interpolation", no_interpolation,
               "No low-pass filtering of the Direct Sound samples");
}

// Calls time_option only for its exception and drops the result; apply() converts the same texts
// again.
void setting_overrides::validate() const {
  if (default_length) time_option("--default-length", *default_length);
  if (default_fade) time_option("--default-fade", *default_fade);
  if (silence_stop && *silence_stop != "off") {
    char* end = nullptr;
    long seconds = std::strtol(silence_stop->c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "15s" leaves end on the s and is
    // refused. A number too large for long is clamped and then fails the upper limit.
    if (silence_stop->empty() || *end != '\0' || seconds < 1 || seconds > 300) {
      throw std::runtime_error("--silence-stop: whole seconds from 1 to 300, or off: " +
                               *silence_stop);
    }
  }
}

// Collects a record for each option that was given and hands them over in one call. An option left
// out gets no record.
void setting_overrides::apply(component_module& module) const {
  std::vector<uint8_t> records;
  if (loop_forever) add_record(records, settings_guids::loop_forever, 1);
  if (default_length) {
    add_record(records, settings_guids::default_length,
               time_option("--default-length", *default_length));
  }
  if (default_fade) {
    add_record(records, settings_guids::default_fade, time_option("--default-fade", *default_fade));
  }
  // The option is worded negatively and the setting positively, so giving the option stores 0.
  if (no_silence_skip) add_record(records, settings_guids::skip_opening_silence, 0);
  if (silence_stop) {
    // "off" stores only the switch, while a number stores the switch and the seconds, so that "15"
    // takes effect even if stopping on silence was off before.
    if (*silence_stop == "off") {
      add_record(records, settings_guids::stop_on_silence, 0);
    } else {
      add_record(records, settings_guids::stop_on_silence, 1);
      // atoi reports no errors; the text is expected to have passed validate().
      add_record(records, settings_guids::silence_seconds, std::atoi(silence_stop->c_str()));
    }
  }
  if (no_interpolation) add_record(records, settings_guids::interpolation, 0);
  if (records.empty()) return;
  abort_callback_dummy never;
  module.client().set_config(records.data(), records.size(), never);
}

std::optional<output_format> format_from_name(const std::string& name) {
  std::string n = name;
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  if (n == "wav") return output_format::wav;
  if (n == "flac") return output_format::flac;
  if (n == "ogg") return output_format::ogg;
  if (n == "opus") return output_format::opus;
  if (n == "mp3") return output_format::mp3;
  return std::nullopt;
}

const char* format_extension(output_format format) {
  switch (format) {
    case output_format::wav: return "wav";
    case output_format::flac: return "flac";
    case output_format::ogg: return "ogg";
    case output_format::opus: return "opus";
    case output_format::mp3: return "mp3";
  }
  return "wav";
}

// Keeps the order of the inputs and sorts only within each directory. Subdirectories are not
// entered, and a file named twice is listed twice.
std::vector<std::string> expand_inputs(const std::vector<std::string>& inputs,
                                       component_module& module) {
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    std::error_code ec;
    // A path that does not exist also counts as not a directory, so it is passed on as given and
    // left to the caller.
    if (!std::filesystem::is_directory(input, ec)) {
      files.push_back(input);
      continue;
    }
    struct track {
      long number;  // LONG_MAX without a track number: after the numbered ones
      std::string name;
      std::string path;
    };
    std::vector<track> tracks;
    std::filesystem::directory_iterator it(input, ec), end;
    if (ec) throw std::runtime_error(input + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) throw std::runtime_error(input + ": " + ec.message());
      if (!it->is_regular_file(ec)) continue;
      std::string path = it->path().string();
      if (!module.input_for(path.c_str())) continue;
      track t{LONG_MAX, it->path().filename().string(), path};
      try {
        service_ptr_t<input_info_reader> reader;
        abort_callback_dummy abort;
        module.input_for(path.c_str())->open_for_info_read(reader, file_ptr(), path.c_str(),
                                                           abort);
        file_info info;
        reader->get_info(0, info, abort);
        const char* n = info.meta_get("tracknumber", 0);
        if (!n) n = info.meta_get("track", 0);
        if (n) {
          char* stop = nullptr;
          // Reads the leading number only, so "3/12" gives 3. Text without one leaves stop equal
          // to n, and the track keeps LONG_MAX.
          long v = std::strtol(n, &stop, 10);
          if (stop != n) t.number = v;
        }
      } catch (const std::exception&) {
        // Listed all the same: its error is reported when it is played.
      }
      tracks.push_back(std::move(t));
    }
    // Equal numbers, including the LONG_MAX of unnumbered tracks, are ordered by plain string
    // comparison of the file names, so "10.gsf" comes before "2.gsf".
    std::sort(tracks.begin(), tracks.end(), [](const track& a, const track& b) {
      return a.number != b.number ? a.number < b.number : a.name < b.name;
    });
    for (auto& t : tracks) files.push_back(std::move(t.path));
  }
  return files;
}

}  // namespace player
