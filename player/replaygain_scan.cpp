// The ReplayGain scan: decode, measure, then write every track's values.
#include "player/replaygain_scan.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "host/settings_guids.h"
#include "player/commands.h"
#include "player/interrupt.h"
#include "player/loudness.h"
#include "player/progress.h"
#include "player/run_options.h"
#include "player/track_decoder.h"
#include "player/track_errors.h"
#include "sdk/foobar2000.h"

namespace player {

namespace {

namespace fs = std::filesystem;

// Measures the loudness and peak of each track on several threads, then writes the resulting gains
// from a single thread and prints a table. run_replaygain_scan fills one track_scan per file:
// measure decodes the track into a loudness_meter, and the meters kept there are later combined
// per folder into album values. Writing starts only after every worker has ended and no interrupt
// came, so an interrupted measurement leaves the files as they were. A track that fails keeps its
// error text, which excludes it from the album values and from writing.
abort_callback_impl& g_interrupt = interrupt_flag();

struct track_scan {
  std::string path;
  std::string album;
  // Filled as the last step of measure, so it holds a value only for a track decoded to its end.
  // It is kept because album loudness is computed from the meters, not from the tracks' finished
  // figures.
  std::optional<loudness_meter> meter;
  double lufs = 0;
  double peak = 0;
  std::string error;
  bool written = false;
};

// Runs on a worker thread and touches only its own track_scan and board slot. Failures and
// interrupts leave as exceptions, which the caller turns into t.error.
void measure(component_module& module, track_scan& t, progress_board& board, size_t slot) {
  auto started = std::chrono::steady_clock::now();
  // As render decodes: no endless play, the tags' length and fade or the defaults.
  track_decoder decoder = open_explained(
      t.path, [&] { return track_decoder(module, t.path, input_flag_no_looping, g_interrupt); });
  const double length = decoder.length();
  const char* tagged = decoder.info().info_get("gsf_length");
  // A missing or zero gsf_length falls back to the default length setting, where 0 means no end.
  // Such a track is refused here because the decode loop below stops only when the decoder runs
  // out.
  const bool has_end = (tagged && std::atol(tagged) != 0) ||
                       setting_value(module, settings_guids::default_length, 1) != 0;
  if (!has_end) {
    throw std::runtime_error("has no length and would play without end (use --default-length)");
  }
  board.start(slot, t.path, length);
  loudness_meter meter(44100, 2);
  audio_chunk chunk;
  uint64_t frames = 0;
  while (decoder.next(chunk, g_interrupt)) {
    meter.add(chunk.get_data(), chunk.get_sample_count());
    frames += chunk.get_sample_count();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Position in the track, not time elapsed: 441000 frames are 10 s, and reaching them after 0.5
    // s of wall time shows as 20x.
    double seconds = double(frames) / 44100;
    board.update(slot, seconds, wall > 0 ? seconds / wall : 0);
  }
  t.lufs = meter.integrated_lufs();
  t.peak = meter.true_peak();
  // Moved only after both results are read from it.
  t.meter.emplace(std::move(meter));
}

// Through the component's information writer, so that its safe rewrite guards the file.
void write_values(component_module& module, const std::string& path, const replaygain_info& values,
                  bool album) {
  // Never signals an abort, so Ctrl-C does not break off a rewrite halfway through.
  abort_callback_dummy abort;
  service_ptr_t<input_entry> entry = module.input_for(path.c_str());
  if (!entry) throw std::runtime_error("Unsupported file type");
  service_ptr_t<input_info_writer> writer;
  entry->open_for_info_write(writer, file_ptr(), path.c_str(), abort);
  file_info info;
  writer->get_info(0, info, abort);
  // Starting from the values already in the file keeps its album gain and peak when `album` is
  // false.
  replaygain_info rg = info.get_replaygain();
  rg.track_gain = values.track_gain;
  rg.track_peak = values.track_peak;
  if (album) {
    rg.album_gain = values.album_gain;
    rg.album_peak = values.album_peak;
  }
  info.set_replaygain(rg);
  writer->set_info(0, info, abort);
  writer->commit(abort);
}

std::string lufs_text(double lufs) {
  // A loudness that is not finite has no number to print.
  if (!std::isfinite(lufs)) return "silent";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", lufs);
  return b;
}

}  // namespace

// The folder's path serves as the album key. Resolving links and relative spellings first lets
// `set/a.gsf` and `./set/b.gsf` land in the same album; if that fails, the plain absolute path is
// used.
std::string album_of(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) p = fs::absolute(fs::path(path), ec);
  return p.parent_path().string();
}

int run_replaygain_scan(context& ctx, const replaygain_scan_options& options) {
  component_module& module = ctx.component();
  std::vector<std::string> files = expand_inputs(options.inputs, module);
  if (files.empty()) throw std::runtime_error("no GSF tracks to scan");

  std::vector<track_scan> tracks(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    tracks[i].path = files[i];
    tracks[i].album = album_of(files[i]);
  }

  const unsigned at_once = tracks_at_once(options.jobs, tracks.size());
  progress_board board(stderr, at_once, isatty(STDERR_FILENO) != 0);
  // Until every value is written: an interrupt while writing lets the file at hand finish.
  interrupt_scope interrupts;

  run_side_by_side(tracks.size(), at_once, [&](size_t slot, size_t i) {
    track_scan& t = tracks[i];
    // Leaves the track with neither a meter nor an error; the abort check after the pass returns
    // before anything reads it.
    if (g_interrupt.is_aborting()) return;
    try {
      measure(module, t, board, slot);
      board.finish(slot, "measured " + t.path + " (" + lufs_text(t.lufs) + " LUFS)");
    } catch (const exception_aborted&) {
      t.error = "interrupted";
      board.finish(slot, "rivelant: " + t.path + ": interrupted");
    } catch (const std::exception& e) {
      t.error = e.what();
      board.finish(slot, "rivelant: " + t.path + ": " + t.error);
    }
  });
  board.close();
  if (g_interrupt.is_aborting()) {
    std::fprintf(stderr, "rivelant: interrupted; nothing was written\n");
    return interrupted_status;
  }

  // Album values from the tracks of each album that could be measured.
  struct album_values {
    double lufs = 0, peak = 0;
  };
  std::map<std::string, album_values> albums;
  if (options.album) {
    std::map<std::string, std::vector<const loudness_meter*>> members;
    for (const track_scan& t : tracks) {
      // No error here means measure completed, so the meter can be dereferenced. The pointers stay
      // valid because `tracks` is not resized after this.
      if (t.error.empty()) members[t.album].push_back(&*t.meter);
    }
    for (auto& [album, meters] : members) {
      album_values v;
      v.lufs = loudness_meter::album_lufs(meters);
      // The album peak is the highest track peak: 0.5, 0.9 and 0.7 give 0.9.
      for (const loudness_meter* m : meters) v.peak = std::max(v.peak, m->true_peak());
      albums[album] = v;
    }
  }

  bool all_good = true;
  for (track_scan& t : tracks) {
    if (!t.error.empty()) {
      all_good = false;
      continue;
    }
    replaygain_info rg;
    rg.track_gain = float(replaygain_gain(t.lufs));
    rg.track_peak = float(t.peak);
    if (options.album) {
      // The lookup finds an existing entry, since this track had no error when the albums were
      // built and so is a member of its own.
      rg.album_gain = float(replaygain_gain(albums[t.album].lufs));
      rg.album_peak = float(albums[t.album].peak);
    }
    try {
      write_values(module, t.path, rg, options.album);
      t.written = true;
    } catch (const std::exception& e) {
      // A failed write is recorded and the loop goes on, so the other tracks still get their
      // values. The album values keep this track's share, as they were computed before writing
      // began.
      t.error = std::string("cannot write the values: ") + e.what();
      std::fprintf(stderr, "rivelant: %s: %s\n", t.path.c_str(), t.error.c_str());
      all_good = false;
    }
  }

  // The table: one row per track, then the albums.
  size_t width = 5;
  for (const track_scan& t : tracks) width = std::max(width, t.path.size());
  std::printf("%-*s  %8s  %9s  %8s\n", int(width), "track", "LUFS", "gain", "peak");
  for (const track_scan& t : tracks) {
    if (!t.written) {
      std::printf("%-*s  %s\n", int(width), t.path.c_str(),
                  t.error.empty() ? "not written" : ("failed: " + t.error).c_str());
      continue;
    }
    std::printf("%-*s  %8s  %9s  %8.6f\n", int(width), t.path.c_str(), lufs_text(t.lufs).c_str(),
                replaygain_info::format_gain(float(replaygain_gain(t.lufs))).c_str(), t.peak);
  }
  for (const auto& [album, v] : albums) {
    std::printf("%-*s  %8s  %9s  %8.6f\n", int(width), ("album " + album).c_str(),
                lufs_text(v.lufs).c_str(),
                replaygain_info::format_gain(float(replaygain_gain(v.lufs))).c_str(), v.peak);
  }
  size_t written = size_t(
      std::count_if(tracks.begin(), tracks.end(), [](const track_scan& t) { return t.written; }));
  std::fprintf(stderr, "wrote ReplayGain values to %zu of %zu track%s\n", written, tracks.size(),
               tracks.size() == 1 ? "" : "s");
  // One track that failed to measure or to write is enough for status 1, even when the rest were
  // written.
  return all_good ? 0 : 1;
}

}  // namespace player
