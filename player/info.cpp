// rivelant info: what the decoder reports for each file (tags, length, fade, technical
// fields), as text or as one JSON array.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/settings_guids.h"
#include "player/commands.h"
#include "player/run_options.h"
#include "player/track_errors.h"
#include "psf/psf.h"
#include "sdk/foobar2000.h"

namespace {

// Opens each input through the component, reads its info into a report and prints that as text or
// JSON. run_info expands the given files and directories, read_track fills one track_report per
// path, and print_text or to_json formats it, both taking the played times from times_of. An
// exception while a track is read becomes the report's error, so the remaining files are still
// shown and only the exit status turns to 1. The static registration at the end ties the options
// to run_info.
struct info_options {
  std::vector<std::string> files;
  bool json = false;
};

struct track_report {
  std::string path;
  std::string error;  // empty when the file opened
  file_info info;
  bool library = false;  // a .gsflib: read as a track is, though only tracks play it
  // Kept apart from the error: missing libraries alone draw a warning and leave the exit status at
  // 0.
  std::vector<player::missing_library> missing;
};

bool is_library(const std::string& path) {
  return strcasecmp(std::filesystem::path(path).extension().c_str(), ".gsflib") == 0;
}

track_report read_track(player::context& ctx, const std::string& path) {
  track_report report;
  report.path = path;
  report.error = player::file_problem(path);
  if (!report.error.empty()) return report;
  // Looked up before the open, so that the warning can name them even when the open then fails.
  report.missing = player::missing_libraries(path);
  try {
    report.library = is_library(path);
    // A library has the tracks' format; the module takes it by a track's name.
    service_ptr_t<input_entry> entry =
        ctx.component().input_for(report.library ? "library.gsf" : path.c_str());
    if (!entry) {
      report.error = "Unsupported file type";
      return report;
    }
    abort_callback_dummy abort;
    service_ptr_t<input_info_reader> reader;
    entry->open_for_info_read(reader, file_ptr(), path.c_str(), abort);
    reader->get_info(0, report.info, abort);
  } catch (const std::exception& e) {
    report.error = player::explain_failure(path, e.what());
  }
  return report;
}

// 65 -> "65", 65.5 -> "65.5"
std::string seconds_text(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
  std::string s = buffer;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stopped the loop above, so zeros of the whole part survive: 120 goes from "120.000"
  // to "120." to "120".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string time_text(double seconds) {
  // The milliseconds must fit 32 bits, so lengths from about 49.7 days up are shown as plain
  // seconds, as are negative ones. The negated comparison also catches NaN, which a plain "seconds
  // < 0" would let through to the cast.
  if (!(seconds >= 0) || seconds * 1000.0 >= 4294967295.0) return seconds_text(seconds) + " s";
  char buffer[64];
  psf_format_time(static_cast<uint32_t>(std::llround(seconds * 1000.0)), buffer);
  return buffer;
}

// A field the decoder did not set becomes empty text, because the callers pass the result to
// printf's %s, which must not get a null pointer.
const char* field(const file_info& info, const char* name) {
  const char* value = info.info_get(name);
  return value ? value : "";
}

// The length and fade the decoder plays: the tagged ones when the file has a length of its
// own (a fade tag counts only then), otherwise the settings' defaults.
struct play_times {
  // Both times are in seconds, while the fields and the setting they come from hold milliseconds.
  double length = 0;
  double fade = 0;
  bool defaults = false;
};

play_times times_of(player::context& ctx, const file_info& info) {
  play_times t;
  const char* length = info.info_get("gsf_length");
  // An absent, zero or non-numeric length counts as none, and the fade field is then ignored. A
  // length of "150000" with a fade of "10000" gives 150 and 10 seconds.
  if (length && std::atol(length) != 0) {
    const char* fade = info.info_get("gsf_fade");
    t.length = std::atof(length) / 1000.0;
    t.fade = fade ? std::atof(fade) / 1000.0 : 0.0;
    return t;
  }
  // The decoder's reported length is their sum; the fade comes from the settings.
  t.defaults = true;
  t.fade = player::setting_value(ctx.component(), settings_guids::default_fade, 0) / 1000.0;
  // A reported 180 s with a fade setting of 10000 gives 170 s of length and 10 s of fade. The
  // lower bound keeps the length from going negative when the fade is longer than the reported
  // total.
  t.length = std::max(0.0, info.get_length() - t.fade);
  return t;
}

std::string time_and_seconds(double seconds) {
  return time_text(seconds) + " (" + seconds_text(seconds) + " s)";
}

// What the tags hold: gains to 0.01 dB, peaks to six decimals.
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

// Expects a report without an error; run_info sends failed ones to standard error instead.
void print_text(player::context& ctx, const track_report& r) {
  const file_info& info = r.info;
  const play_times t = times_of(ctx, info);
  const char* source = t.defaults ? ", the default" : "";
  std::printf("%s\n", r.path.c_str());
  if (r.library) std::printf("  library: played through the tracks that name it\n");
  std::printf("  length: %s%s\n", time_and_seconds(t.length).c_str(), source);
  std::printf("  fade: %s%s\n", time_and_seconds(t.fade).c_str(), source);
  std::printf("  duration: %s\n", time_and_seconds(info.get_length()).c_str());
  std::printf("  sample rate: %s Hz\n", field(info, "samplerate"));
  std::printf("  channels: %s\n", field(info, "channels"));
  if (info.meta_get_count() > 0) std::printf("  metadata:\n");
  for (size_t i = 0; i < info.meta_get_count(); ++i) {
    for (size_t j = 0; j < info.meta_enum_value_count(i); ++j) {
      std::printf("    %s = %s\n", info.meta_enum_name(i), info.meta_enum_value(i, j));
    }
  }
  replaygain_info rg = info.get_replaygain();
  std::printf("  technical:\n");
  for (size_t i = 0; i < info.info_get_count(); ++i) {
    std::printf("    %s = %s\n", info.info_enum_name(i), info.info_enum_value(i));
  }
  // The gains are held apart from the technical fields but listed under the same heading. One that
  // formats to empty text gets no line.
  struct {
    const char* name;
    std::string text;
  } gains[] = {{"replaygain_album_gain", replaygain_info::format_gain(rg.album_gain)},
               {"replaygain_album_peak", replaygain_info::format_peak(rg.album_peak)},
               {"replaygain_track_gain", replaygain_info::format_gain(rg.track_gain)},
               {"replaygain_track_peak", replaygain_info::format_peak(rg.track_peak)}};
  for (const auto& g : gains) {
    if (!g.text.empty()) std::printf("    %s = %s\n", g.name, g.text.c_str());
  }
}

nlohmann::ordered_json to_json(player::context& ctx, const track_report& r) {
  nlohmann::ordered_json j;
  j["path"] = r.path;
  // A failed file still gets an object, with just its path and error, so the array has one entry
  // per path, in order.
  if (!r.error.empty()) {
    j["error"] = r.error;
    return j;
  }
  const file_info& info = r.info;
  if (r.library) j["library"] = true;
  if (!r.missing.empty()) {
    nlohmann::ordered_json missing = nlohmann::ordered_json::array();
    for (const auto& m : r.missing) missing.push_back({{"name", m.name}, {"looked_in", m.folder}});
    j["missing_libraries"] = missing;
  }
  const play_times t = times_of(ctx, info);
  j["length_seconds"] = t.length;
  j["length"] = time_text(t.length);
  j["fade_seconds"] = t.fade;
  j["fade"] = time_text(t.fade);
  j["times_from"] = t.defaults ? "settings" : "tags";
  j["duration_seconds"] = info.get_length();
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
  for (size_t i = 0; i < info.meta_get_count(); ++i) {
    // An array even for a single value, so that a reader of the JSON has one shape to handle.
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (size_t k = 0; k < info.meta_enum_value_count(i); ++k) {
      values.push_back(info.meta_enum_value(i, k));
    }
    meta[info.meta_enum_name(i)] = values;
  }
  j["meta"] = meta;
  nlohmann::ordered_json technical = nlohmann::ordered_json::object();
  for (size_t i = 0; i < info.info_get_count(); ++i) {
    technical[info.info_enum_name(i)] = info.info_enum_value(i);
  }
  j["info"] = technical;
  replaygain_info rg = info.get_replaygain();
  nlohmann::ordered_json gain = nlohmann::ordered_json::object();
  // Each value needs its own test, since the SDK marks an absent one with a special number that
  // would otherwise print as a real gain. A gain of -6.4372 is written as -6.44.
  if (rg.is_album_gain_present()) gain["album_gain"] = rounded(rg.album_gain, 100);
  if (rg.is_album_peak_present()) gain["album_peak"] = rounded(rg.album_peak, 1e6);
  if (rg.is_track_gain_present()) gain["track_gain"] = rounded(rg.track_gain, 100);
  if (rg.is_track_peak_present()) gain["track_peak"] = rounded(rg.track_peak, 1e6);
  if (!gain.empty()) j["replaygain"] = gain;
  return j;
}

int run_info(player::context& ctx, const info_options& options) {
  // The module must load before anything is printed; its failure is the command's failure.
  ctx.component();
  bool all_opened = true;
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  bool first = true;
  const auto paths = player::expand_inputs(options.files, ctx.component());
  // Reached when the inputs expand to nothing; it counts as a failure rather than as empty output.
  if (paths.empty()) throw std::runtime_error("no GSF tracks to show");
  for (const auto& path : paths) {
    track_report report = read_track(ctx, path);
    if (!report.error.empty()) all_opened = false;
    if (!report.missing.empty()) {
      std::fprintf(stderr, "rivelant: warning: %s: %s\n", path.c_str(),
                   player::missing_library_text(report.missing).c_str());
    }
    if (options.json) {
      // Nothing goes to standard output until the loop is done, so the output stays one valid
      // array; the warnings above go to standard error.
      array.push_back(to_json(ctx, report));
      continue;
    }
    if (!report.error.empty()) {
      std::fprintf(stderr, "rivelant: %s: %s\n", path.c_str(), report.error.c_str());
      continue;
    }
    if (!first) std::printf("\n");
    // Lowered only once a report is about to print, so a failed first file leaves no blank line at
    // the top.
    first = false;
    print_text(ctx, report);
  }
  if (options.json) {
    // Texts that are not valid UTF-8 (possible in files that claim "utf8") are shown with
    // replacement characters rather than failing the whole output.
    std::printf("%s\n", array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  }
  std::fflush(stdout);
  return all_opened ? 0 : 1;
}

player::command_registration info_command{
    "info", "Show tags, length, fade and technical fields of GSF files",
    [](CLI::App& sub) -> player::run_function {
      // CLI11 fills these fields after this function has returned, so they cannot be locals; the
      // run function's copy of the pointer keeps them alive until the command runs.
      auto options = std::make_shared<info_options>();
      sub.add_option("files", options->files,
                     "GSF, MINIGSF or GSFLIB files, or directories of tracks")
          ->required();
      sub.add_flag("--json", options->json, "One JSON array with an object per file");
      return [options](player::context& ctx) { return run_info(ctx, *options); };
    }};

}  // namespace
