// rivelant detect and tag --auto-length: the loop detector over files and directories.
#include "player/detect.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "host/settings_guids.h"
#include "player/cli_text.h"
#include "player/commands.h"
#include "player/interrupt.h"
#include "player/progress.h"
#include "player/run_options.h"
#include "player/track_errors.h"
#include "psf/psf.h"
#include "sdk/foobar2000.h"

namespace player {

namespace {

// Runs the loop detector over many tracks and turns its findings into printed lines, JSON, play
// lengths by path, or gsf_length and gsf_fade tags. detect_tracks does the analysis and gives back
// one entry per file, in input order, with either a result or an error; run_detect, loop_lengths
// and run_auto_length then walk those entries one by one. The two commands pass in g_interrupt and
// turn exception_aborted into an exit status, while loop_lengths lets it through to its caller.
// Tags are written only once the whole analysis is over.
abort_callback_impl& g_interrupt = interrupt_flag();
constexpr double max_limit_seconds = 3600;

// A time option in seconds: a PSF time text such as 15:00 or 90.5.
double seconds_option(const char* option, const std::string& text) {
  int32_t ms = 0;
  // Zero and negative times are refused along with unreadable text, so callers get a limit above
  // 0: 90.5 parses to 90500 ms and comes back as 90.5.
  if (!psf_parse_play_time(text.c_str(), ms) || ms <= 0) {
    throw std::runtime_error(std::string(option) +
                             ": not a time above 0 (like 15:00 or 90.5): " + text);
  }
  return ms / 1000.0;
}

// "10", "7.5": a fade as the detect line shows it.
std::string seconds_text(double seconds) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", seconds);
  // The zeros go first and the point after them: 7.5 is "7.500" and becomes "7.5"; 10 is "10.000",
  // then "10.", then "10". The point stops the loop, so the zero of "10" stays.
  std::string s = b;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

const char* ending_name(track_ending e) {
  switch (e) {
    case track_ending::loop:
      return "loop";
    case track_ending::end:
      return "end";
    case track_ending::none:
      return "none";
  }
  return "none";
}

std::string result_line(const loop_result& r, const detect_options& options) {
  switch (r.ending) {
    case track_ending::loop: {
      const double length = double(suggested_length_ms(r, default_auto_loops)) / 1000;
      return "loops: starts " + precise_time_text(r.start_seconds()) + ", one pass " +
             precise_time_text(r.length_seconds()) + " -> length " + precise_time_text(length) +
             ", fade " + seconds_text(default_auto_fade);
    }
    case track_ending::end:
      return "ends at " + precise_time_text(r.end_seconds());
    case track_ending::none:
      break;
  }
  return "no repeat in " + precise_time_text(options.max_seconds);
}

nlohmann::ordered_json result_json(const detected_track& t) {
  nlohmann::ordered_json j;
  j["path"] = t.path;
  // Rounds to whole milliseconds (92.52049 gives 92.52). A value that does not apply becomes null,
  // so the keys are the same for each analysed track.
  const auto number_or_null = [](bool given, double v) {
    return given ? nlohmann::ordered_json(std::round(v * 1000) / 1000) : nlohmann::ordered_json();
  };
  // A failed track has a null ending and an "error" key, which analysed tracks lack. The return
  // also keeps the empty optional from being dereferenced below.
  if (!t.result) {
    j["ending"] = nullptr;
    j["error"] = t.error;
    return j;
  }
  const loop_result& r = *t.result;
  const bool loop = r.ending == track_ending::loop, end = r.ending == track_ending::end;
  j["ending"] = ending_name(r.ending);
  j["loop_start"] = number_or_null(loop, r.start_seconds());
  j["loop_length"] = number_or_null(loop, r.length_seconds());
  j["end"] = number_or_null(end, r.end_seconds());
  j["suggested_length"] =
      number_or_null(loop || end, double(suggested_length_ms(r, default_auto_loops)) / 1000);
  // A track that ends by itself suggests a fade of 0, not null; null is left for tracks where
  // neither a loop nor an end was found.
  j["suggested_fade"] = number_or_null(loop || end, loop ? default_auto_fade : 0.0);
  j["confidence"] = std::round(r.confidence * 1000) / 1000;
  return j;
}

struct detect_command_options {
  std::vector<std::string> inputs;
  bool json = false;
  unsigned jobs = 0;
  std::string max_time;
};

// Exit status 0 means each track could be analysed, even if no repeat was found in it; 1 means at
// least one failed. run_auto_length is stricter and counts a missing repeat as a failure.
int run_detect(context& ctx, const detect_command_options& o) {
  detect_options options;
  if (!o.max_time.empty()) options.max_seconds = seconds_option("--max-time", o.max_time);
  // The fingerprints and the lags grow with the limit: an hour keeps them within a few MB.
  if (options.max_seconds > max_limit_seconds) {
    throw std::runtime_error("--max-time: at most 1:00:00: " + o.max_time);
  }
  component_module& module = ctx.component();
  const std::vector<std::string> files = expand_inputs(o.inputs, module);
  if (files.empty()) throw std::runtime_error("no GSF tracks to analyse");
  interrupt_scope interrupts;
  std::vector<detected_track> tracks;
  try {
    tracks = detect_tracks(ctx, files, options, o.jobs, g_interrupt);
  } catch (const exception_aborted&) {
    std::fprintf(stderr, "rivelant: interrupted\n");
    return interrupted_status;
  }
  bool all = true;
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const detected_track& t : tracks) {
    // Without --json a failed track prints nothing here: detect_tracks has already handed its
    // message to the progress board, which was given standard error.
    all = all && t.result.has_value();
    if (o.json) {
      array.push_back(result_json(t));
    } else if (t.result) {
      std::printf("%s  %s\n", t.path.c_str(), result_line(*t.result, options).c_str());
    }
  }
  if (o.json) {
    // Paths may hold bytes that are not UTF-8. With the replace handler they turn into replacement
    // characters; the default handler would throw and lose the whole array.
    std::printf(
        "%s\n",
        array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  }
  return all ? 0 : 1;
}

// Through the component's information writer, as rivelant tag writes, so that its safe
// rewrite guards the file. A fade of 0 removes the fade tag.
void write_length(component_module& module, const std::string& path, int64_t length_ms,
                  int64_t fade_ms) {
  // This callback never signals an abort, so an interrupt does not stop a rewrite that has begun.
  // run_auto_length looks at g_interrupt between tracks instead.
  abort_callback_dummy abort;
  service_ptr_t<input_entry> entry = module.input_for(path.c_str());
  if (!entry) throw std::runtime_error("Unsupported file type");
  service_ptr_t<input_info_writer> writer;
  entry->open_for_info_write(writer, file_ptr(), path.c_str(), abort);
  file_info info;
  // The present info is read first and then changed, so that the other tags go back with it in
  // set_info. commit has to come last, as it finishes the write.
  writer->get_info(0, info, abort);
  info.info_set_int("gsf_length", length_ms);
  if (fade_ms > 0) {
    info.info_set_int("gsf_fade", fade_ms);
  } else {
    info.info_remove("gsf_fade");
  }
  writer->set_info(0, info, abort);
  writer->commit(abort);
}

// A length that is missing, not a number or "0" counts as none. So does a file no input accepts:
// it goes on to the analysis and its error shows up there. Errors while opening or reading are
// thrown to the caller.
bool has_length(component_module& module, const std::string& path) {
  abort_callback_dummy abort;
  service_ptr_t<input_entry> entry = module.input_for(path.c_str());
  if (!entry) return false;
  service_ptr_t<input_info_reader> reader;
  entry->open_for_info_read(reader, file_ptr(), path.c_str(), abort);
  file_info info;
  reader->get_info(0, info, abort);
  const char* length = info.info_get("gsf_length");
  return length && std::atol(length) != 0;
}

player::command_registration detect_registration{
    "detect",
    "Find where each track starts repeating and how long one pass is, and suggest a length",
    [](CLI::App& sub) -> player::run_function {
      // CLI11 keeps references to these fields and fills them while parsing, after this lambda has
      // returned. The shared pointer captured by the run function keeps them alive until then and
      // through the run.
      auto o = std::make_shared<detect_command_options>();
      sub.add_option("files", o->inputs, "GSF or MINIGSF files, or directories of them")
          ->required();
      sub.add_flag("--json", o->json, "One JSON array with an object per track");
      // The check refuses a typed 0; jobs is 0 only when the option is absent, which leaves the
      // choice to tracks_at_once.
      sub.add_option("-j,--jobs", o->jobs, "Tracks analysed at once (default: one per core)")
          ->check(player::whole_number(1, 1024));
      sub.add_option("--max-time", o->max_time,
                     "Decode at most this much of each track, like 15:00 (the default)")
          ->type_name("T");
      return [o](player::context& ctx) { return run_detect(ctx, *o); };
    }};

}  // namespace

std::string precise_time_text(double seconds) {
  // Rounding to milliseconds comes before the split into fields, so a carry reaches the minutes:
  // 59.9996 becomes 60000 ms and prints as "1:00.000", not "0:60.000". Negative times count as 0.
  const long long ms = std::llround(std::max(0.0, seconds) * 1000);
  char b[48];
  if (ms >= 3600000) {
    std::snprintf(b, sizeof b, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
  } else {
    std::snprintf(b, sizeof b, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
  }
  return b;
}

std::vector<detected_track> detect_tracks(context& ctx, const std::vector<std::string>& files,
                                          const detect_options& options, unsigned jobs,
                                          abort_callback& abort) {
  component_module& module = ctx.component();
  // Sized up front and never grown, so the references the workers take stay valid. Each worker
  // touches only its own index, which needs no lock and keeps the input order.
  std::vector<detected_track> tracks(files.size());
  for (size_t i = 0; i < files.size(); ++i) tracks[i].path = files[i];
  if (tracks.empty()) return tracks;
  const unsigned at_once = tracks_at_once(jobs, tracks.size());
  const bool terminal = isatty(STDERR_FILENO) != 0;
  progress_board board(stderr, at_once, terminal);
  run_side_by_side(tracks.size(), at_once, [&](size_t slot, size_t i) {
    detected_track& t = tracks[i];
    // After an interrupt the tracks not yet begun are left with neither result nor error. Callers
    // don't see them, because abort.check() below throws.
    if (abort.is_aborting()) return;
    const auto started = std::chrono::steady_clock::now();
    if (terminal) board.start(slot, t.path, options.max_seconds);
    try {
      t.result = detect_track(module, t.path, options, abort, [&](double seconds) {
        if (!terminal) return;
        // Speed as a multiple of real time: 60 s decoded in 2 s of wall time is 30. The test for 0
        // avoids a division by zero on a very early report.
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        board.update(slot, seconds, wall > 0 ? seconds / wall : 0);
      });
      if (terminal) board.finish(slot, "analysed " + t.path);
    } catch (const exception_aborted&) {
      // This handler must stay ahead of the std::exception one, which would also match
      // exception_aborted and report the interrupt as a failed track.
      t.error = "interrupted";
      if (terminal) board.finish(slot, "rivelant: " + t.path + ": interrupted");
    } catch (const std::exception& e) {
      t.error = explain_failure(t.path, e.what());
      // Unlike the other outcomes, a failure goes to the board without a terminal too, so that it
      // also shows in a log.
      board.finish(slot, "rivelant: " + t.path + ": " + t.error);
    }
  });
  board.close();
  // Throws exception_aborted if the flag was set at any point, even when all tracks were done, so
  // partial results are dropped.
  abort.check();
  return tracks;
}

std::map<std::string, std::pair<int32_t, int32_t>> loop_lengths(
    context& ctx, const std::vector<std::string>& files, int loops, int32_t fade_ms,
    unsigned track_rate, unsigned jobs, abort_callback& abort) {
  // Only looping tracks get an entry; a path missing from the map means that the track keeps its
  // own length.
  std::map<std::string, std::pair<int32_t, int32_t>> lengths;
  for (const detected_track& t : detect_tracks(ctx, files, detect_options{}, jobs, abort)) {
    if (!t.result) continue;  // its error comes again when it is played
    const loop_result& r = *t.result;
    if (r.ending != track_ending::loop) {
      // The temporary string behind c_str() lives until the end of this whole statement, so the
      // pointer is still valid inside fprintf.
      std::fprintf(stderr, "%s: %s; it keeps its own length\n", t.path.c_str(),
                   r.ending == track_ending::end
                       ? ("no loop, it ends at " + precise_time_text(r.end_seconds())).c_str()
                       : "no loop found");
      continue;
    }
    // With a start of 441000 frames, a pass of 2646000 and 2 loops this is 5733000 frames: 130000
    // ms at a track_rate of 44100, but 119438 ms at 48000. The sum is made in double, and the
    // result is capped at INT32_MAX before it is narrowed.
    const double frames = double(r.loop_start) + double(loops) * double(r.loop_length);
    const int64_t ms = std::llround(frames * 1000 / track_rate);
    const int32_t length_ms = int32_t(std::min<int64_t>(ms, INT32_MAX));
    lengths[t.path] = {length_ms, fade_ms};
    std::fprintf(stderr, "%s: loops from %s, %d pass%s of %s: length %s, fade %s\n", t.path.c_str(),
                 precise_time_text(r.start_seconds()).c_str(), loops, loops == 1 ? "" : "es",
                 precise_time_text(r.length_seconds()).c_str(),
                 precise_time_text(length_ms / 1000.0).c_str(),
                 seconds_text(fade_ms / 1000.0).c_str());
  }
  return lengths;
}

int32_t run_fade_ms(component_module& module) {
  return setting_value(module, settings_guids::default_fade, 10000);
}

void add_loops_option(CLI::App& sub, int& loops) {
  // loops is bound by reference: it must outlive the parsing, and it keeps the caller's value when
  // the option is not given.
  sub.add_option("--loops", loops,
                 "Length from the music: the loop's start plus N passes, then the fade (the "
                 "default fade); a track without a loop keeps its length")
      ->check(whole_number(1, 100));
}

// Works in three steps: sort out the files to time, analyse them all, then write one after
// another. The status is 0 only if no track failed; those skipped for having a length don't count
// against it, and one bad track does not stop the rest.
int run_auto_length(context& ctx, const auto_length_options& o) {
  if (o.loops < 1) throw std::runtime_error("--loops: a whole number of passes, 1 or more");
  component_module& module = ctx.component();
  const std::vector<std::string> all = expand_inputs(o.inputs, module);
  if (all.empty()) throw std::runtime_error("no GSF tracks to time");
  std::vector<std::string> files;
  bool all_good = true;
  for (const std::string& path : all) {
    try {
      if (o.missing_only && has_length(module, path)) {
        std::printf("%s  has a length; left as it is\n", path.c_str());
        continue;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rivelant: %s: %s\n", path.c_str(), e.what());
      all_good = false;
      continue;
    }
    // The list may end up empty when all tracks have lengths or failed to read; detect_tracks then
    // returns at once and the status follows from all_good.
    files.push_back(path);
  }
  detect_options options;
  options.max_seconds = o.max_seconds;
  interrupt_scope interrupts;
  std::vector<detected_track> tracks;
  try {
    tracks = detect_tracks(ctx, files, options, o.jobs, g_interrupt);
  } catch (const exception_aborted&) {
    // Nothing is written before every track is analysed.
    std::fprintf(stderr, "rivelant: interrupted; nothing was written\n");
    return interrupted_status;
  }
  const int64_t fade_ms = std::llround(o.fade * 1000);
  for (const detected_track& t : tracks) {
    if (!t.result) {
      all_good = false;
      continue;
    }
    const loop_result& r = *t.result;
    if (r.ending == track_ending::none) {
      std::printf("%s  no repeat in %s; nothing written\n", t.path.c_str(),
                  precise_time_text(o.max_seconds).c_str());
      all_good = false;
      continue;
    }
    const int64_t length_ms = suggested_length_ms(r, o.loops);
    // A track whose end is at 0 lands here. A stored length of 0 would be read by has_length as no
    // length at all.
    if (length_ms <= 0) {
      std::printf("%s  silent from the start; no length of 0 written\n", t.path.c_str());
      all_good = false;
      continue;
    }
    // For a track that ends by itself the fade is 0, which makes write_length remove an old
    // gsf_fade tag.
    const int64_t fade = r.ending == track_ending::loop ? fade_ms : 0;
    std::string what = "length " + precise_time_text(double(length_ms) / 1000);
    if (fade > 0) what += ", fade " + seconds_text(double(fade) / 1000);
    if (r.ending == track_ending::loop) {
      what += " (starts " + precise_time_text(r.start_seconds()) + ", " + std::to_string(o.loops) +
              " pass" + (o.loops == 1 ? "" : "es") + " of " +
              precise_time_text(r.length_seconds()) + ")";
    } else {
      what += " (ends there)";
    }
    // Placed after the checks above, so a dry run reports the same unusable tracks and gives the
    // same status for them, without opening a writer.
    if (o.dry_run) {
      std::printf("%s  would write %s\n", t.path.c_str(), what.c_str());
      continue;
    }
    // Checked before each write, so an interrupt falls between files: tracks already written keep
    // their new tags, this one and the later ones stay untouched.
    if (g_interrupt.is_aborting()) {
      std::fprintf(stderr, "rivelant: interrupted; %s and the tracks after it were not written\n",
                   t.path.c_str());
      return interrupted_status;
    }
    try {
      write_length(module, t.path, length_ms, fade);
      std::printf("%s  wrote %s\n", t.path.c_str(), what.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rivelant: %s: cannot write the length: %s\n", t.path.c_str(), e.what());
      all_good = false;
    }
  }
  return all_good ? 0 : 1;
}

}  // namespace player
