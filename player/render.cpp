// rivelant render: converts tracks to audio files, decoding each exactly as a host converts
// (endless play off), several tracks at once, each with a decoder of its own.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/settings_guids.h"
#include "player/channel_mask.h"
#include "player/cli_text.h"
#include "player/collector_options.h"
#include "player/commands.h"
#include "player/detect.h"
#include "player/file_sink.h"
#include "player/interrupt.h"
#include "player/progress.h"
#include "player/run_options.h"
#include "player/track_decoder.h"
#include "player/track_errors.h"
#include "psf/psf.h"
#include "sdk/foobar2000.h"

namespace {

namespace fs = std::filesystem;
using player::output_format;

// Set by Ctrl-C (and SIGTERM, SIGHUP); every decoder polls it.
abort_callback_impl& g_interrupt = player::interrupt_flag();

// The span of each track to render, from --start, --to and --duration.
struct span {
  double start = 0;
  std::optional<double> end;  // track time to stop at; none: the track's own end
};

struct job {
  std::string input;
  // --loops: the length and fade (ms) from the track's music, in place of its own.
  std::optional<std::pair<int32_t, int32_t>> length;
  std::string output;
  output_format format = output_format::wav;
  std::string error;   // set when the job cannot even start, or when it failed
  double seconds = 0;  // audio written
  double wall = 0;     // time taken
};

// A file as the file system knows it: symlinks, hard links and "./" spellings of one file
// are the same identity.
using file_identity = std::pair<dev_t, ino_t>;
std::optional<file_identity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_identity{st.st_dev, st.st_ino};
}

// The files opened while an input's chain is read: the input and every library of its _lib
// chain. The reader's callbacks carry no context, so the list goes through this thread's slot.
thread_local std::vector<std::string>* t_opened = nullptr;
void* recording_open(const char* path) {
  void* handle = psf_stdio_io.open(path);
  if (handle && t_opened) t_opened->push_back(path);
  return handle;
}
std::vector<std::string> files_read_by(const std::string& input) {
  std::vector<std::string> opened;
  psf_io_callbacks io = psf_stdio_io;
  io.open = recording_open;
  t_opened = &opened;
  psf_open_chain(
      input.c_str(), &io, 0,
      [](void*, const uint8_t*, size_t, const uint8_t*, size_t) { return 0; }, nullptr, nullptr,
      nullptr);
  t_opened = nullptr;
  return opened;
}

// With --stems, the file of one channel: NAME.tone1.flac and so on.
std::string stem_output(const job& j, const player::sound_channel& ch) {
  return j.output + "." + ch.name + "." + player::format_extension(j.format);
}

// The output files of a job: its file, or with --stems one per channel.
std::vector<std::string> outputs_of(const job& j, bool stems) {
  if (!stems) return {j.output};
  std::vector<std::string> out;
  for (const auto& ch : player::sound_channels) out.push_back(stem_output(j, ch));
  return out;
}

// Where each input goes. Jobs that cannot be planned keep their error.
std::vector<job> plan(const std::vector<std::string>& files, const player::run_options& opts) {
  std::vector<job> jobs;
  const bool single_file_output =
      files.size() == 1 && !opts.output.empty() && !opts.stems &&
      (opts.output == "-" || (opts.output.back() != '/' && !fs::is_directory(opts.output)));
  std::map<std::string, std::string> taken;  // output -> input that has it
  auto canonical = [](const std::string& path) {
    std::error_code ec;
    std::string c = fs::weakly_canonical(path, ec).string();
    return ec ? path : c;
  };
  // No file an input reads (the input itself or a library of its chain) may be overwritten by
  // an output, not even with --force: a set's shared library lost is every track of it lost.
  std::map<file_identity, std::string> read;  // file -> what it is to the inputs
  for (const std::string& input : files) {
    taken.emplace(canonical(input), "");
    if (auto id = identity_of(input)) read[*id] = "one of the inputs";
  }
  for (const std::string& input : files) {
    for (const std::string& lib : files_read_by(input)) {
      if (auto id = identity_of(lib)) read.emplace(*id, "a library that " + input + " reads");
    }
  }
  for (const std::string& input : files) {
    job j;
    j.input = input;
    j.error = player::file_problem(input);
    if (single_file_output) {
      j.output = opts.output;
      std::string ext = opts.output == "-" ? "" : fs::path(opts.output).extension().string();
      auto named = ext.empty() ? std::nullopt : player::format_from_name(ext.substr(1));
      if (opts.format) {
        if (named && *named != *opts.format) {
          throw std::runtime_error("-o " + opts.output + " names a " + ext +
                                   " file, but --format asks for " +
                                   player::format_extension(*opts.format));
        }
        j.format = *opts.format;
      } else if (!ext.empty()) {
        if (!named) {
          throw std::runtime_error("cannot tell the format of " + opts.output + " (use --format)");
        }
        j.format = *named;
      }
      if (opts.output == "-") {
        if (j.format != output_format::wav && j.format != output_format::flac) {
          throw std::runtime_error("-o - writes WAV or FLAC, not " +
                                   std::string(player::format_extension(j.format)));
        }
        jobs.push_back(std::move(j));
        continue;
      }
    } else {
      j.format = opts.format.value_or(opts.stems ? output_format::flac : output_format::wav);
      fs::path dir = opts.output.empty() ? fs::path(input).parent_path() : fs::path(opts.output);
      fs::path name = fs::path(input).filename();
      // Stems: NAME.tone1.flac and so on, from this base.
      if (opts.stems) {
        name.replace_extension();
      } else {
        name.replace_extension(player::format_extension(j.format));
      }
      j.output = (dir / name).string();
    }
    if (!j.error.empty()) {
      jobs.push_back(std::move(j));
      continue;
    }
    for (const std::string& out : outputs_of(j, opts.stems)) {
      auto id = identity_of(out);
      if (auto it = id ? read.find(*id) : read.end(); it != read.end()) {
        j.error = "its output " + out + " is " + it->second + "; an input is never overwritten";
        break;
      }
    }
    if (auto [it, fresh] = taken.emplace(canonical(j.output), input); !fresh && j.error.empty()) {
      j.error = it->second.empty()
                    ? "its output " + j.output + " is one of the inputs"
                    : "would be written to " + j.output + " as " + it->second + " is";
    }
    jobs.push_back(std::move(j));
  }
  return jobs;
}

// A track without a length of its own takes the default; a default of 0 means no end.
bool has_end(player::context& ctx, const file_info& info) {
  const char* tagged = info.info_get("gsf_length");
  // atol gives 0 for text that is not a number, so such a tag counts as no length.
  if (tagged && std::atol(tagged) != 0) return true;
  return player::setting_value(ctx.component(), settings_guids::default_length, 1) != 0;
}

// One decode of the track into one file. With `drop_silent`, a file that would hold nothing
// but silence is not written; returns whether the file was written.
bool render_to(player::context& ctx, job& j, const std::string& output,
               const player::run_options& opts, const span& range, const player::encoding& enc,
               std::optional<uint32_t> mask, bool drop_silent, player::progress_board& board,
               size_t slot, const std::string& label) {
  auto started = std::chrono::steady_clock::now();
  const player::collector_options& c = opts.collect;
  player::decode_setup setup;
  setup.channel_mask = mask;
  setup.track_rate = c.track_rate();
  setup.length = j.length;
  player::track_decoder decoder = player::open_explained(j.input, [&] {
    return player::track_decoder(ctx.component(), j.input, input_flag_no_looping, g_interrupt,
                                 setup);
  });
  const double length = decoder.length();
  if (!has_end(ctx, decoder.info())) {
    throw std::runtime_error("has no length and would play without end (use --default-length)");
  }
  if (range.start > 0) {
    if (range.start >= length) {
      throw std::runtime_error("--start " + opts.start + " is past the end of the track (" +
                               player::clock_text(length) + ")");
    }
    decoder.seek(range.start, g_interrupt);
  }
  const bool cut = range.end && *range.end < length;
  const double to_play = (cut ? *range.end : length) - range.start;
  const unsigned rate = c.output_rate();
  // Converted output is cut at the track time, and so is a span that ends before the track;
  // otherwise the decoder's own frames go out as they come.
  const uint64_t limit = c.converts() || cut ? player::frames_for(to_play, rate) : 0;
  player::rate_stage stage(c, c.converts() ? limit : 0);
  player::file_sink sink(output, j.format, player::file_tags::from_info(decoder.info()), opts.force,
                         player::frames_for(to_play, rate) + rate, rate, enc);
  board.start(slot, label, to_play);
  audio_chunk chunk;
  uint64_t frames = 0;
  uint64_t written = 0;
  bool sound = false;
  auto hand_on = [&](const float* data, size_t n) {
    if (limit > 0) n = size_t(std::min<uint64_t>(n, limit - written));
    if (drop_silent && !sound) {
      sound = std::any_of(data, data + 2 * n, [](float v) { return v != 0.0f; });
    }
    sink.write(data, n);
    written += n;
  };
  while ((limit == 0 || written < limit) && decoder.next(chunk, g_interrupt)) {
    size_t n = 0;
    const float* out = stage.process(chunk.get_data(), chunk.get_sample_count(), n);
    hand_on(out, n);
    frames += chunk.get_sample_count();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double seconds = double(frames) / c.track_rate();
    board.update(slot, seconds, wall > 0 ? seconds / wall : 0);
  }
  size_t n = 0;
  const float* rest = stage.flush(n);
  if (n > 0) hand_on(rest, n);
  j.seconds = double(written) / rate;
  j.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (drop_silent && !sound) return false;  // the sink's temporary file goes with it
  if (frames == 0) {
    // Silence from the first frame: the decoder's silence stop ended the track at once.
    throw std::runtime_error(
        "silent from the start, nothing to write (--silence-stop off or "
        "--no-silence-skip keep such a track)");
  }
  sink.finish();
  return true;
}

// The file of a job, or with --stems one file per channel that sounds in the track.
std::string render_one(player::context& ctx, job& j, const player::run_options& opts,
                       const span& range, const player::encoding& enc,
                       player::progress_board& board, size_t slot) {
  if (!opts.stems) {
    render_to(ctx, j, j.output, opts, range, enc, opts.collect.channel_mask(), false, board, slot,
              j.input);
    return "wrote " + (j.output == "-" ? std::string("standard output") : j.output);
  }
  // Stems of the channels that --mute and --solo leave.
  const uint32_t wanted = opts.collect.channel_mask().value_or(decoder_channels_all);
  std::string written;
  for (const auto& ch : player::sound_channels) {
    if (!(wanted & ch.bit)) continue;
    const std::string output = stem_output(j, ch);
    if (render_to(ctx, j, output, opts, range, enc, ch.bit, true, board, slot,
                  j.input + " [" + ch.name + "]")) {
      written += (written.empty() ? "" : ", ") + std::string(ch.name);
    }
  }
  if (written.empty()) return "no channel sounds in " + j.input + "; no stems written";
  return "wrote stems of " + j.input + " to " + j.output + ".*: " + written;
}

// --start, --to and --duration as one span; throws for one that cannot be rendered.
span span_of(const player::run_options& opts) {
  span s;
  if (!opts.start.empty()) s.start = player::time_option_seconds("--start", opts.start);
  if (!opts.to.empty() && !opts.duration.empty()) {
    throw std::runtime_error("--to and --duration both say where to stop: give one");
  }
  if (!opts.to.empty()) {
    s.end = player::time_option_seconds("--to", opts.to);
    if (*s.end <= s.start) {
      throw std::runtime_error("--to " + opts.to + " is not after --start " +
                               (opts.start.empty() ? "0" : opts.start));
    }
  }
  if (!opts.duration.empty()) {
    double d = player::time_option_seconds("--duration", opts.duration);
    if (d <= 0) throw std::runtime_error("--duration: a time above 0, not " + opts.duration);
    s.end = s.start + d;
  }
  return s;
}

player::encoding encoding_of(const player::run_options& opts, output_format format) {
  player::encoding e;
  e.gain_db = opts.gain_db;
  e.quality = opts.quality;
  const bool lossless = format == output_format::wav || format == output_format::flac;
  const char* name = player::format_extension(format);
  if (opts.quality && lossless) {
    throw std::runtime_error(std::string("--quality is for ogg, opus and mp3; ") + name +
                             " is lossless");
  }
  if (!opts.bits.empty()) {
    if (!lossless) {
      throw std::runtime_error(std::string("--bits is for wav and flac; ") + name +
                               " chooses its own");
    }
    if (opts.bits == "24") e.bits = player::sample_bits::pcm24;
    if (opts.bits == "float") {
      if (format == output_format::flac)
        throw std::runtime_error("--bits float: FLAC holds 16 or 24 bits");
      e.bits = player::sample_bits::float32;
    }
  }
  if (format == output_format::opus && opts.collect.rate && !player::opus_rate(opts.collect.rate)) {
    throw std::runtime_error("--rate " + std::to_string(opts.collect.rate) +
                             ": Opus takes 8000, 12000, 16000, 24000 or 48000 Hz");
  }
  return e;
}

int run_render(player::context& ctx, player::run_options opts) {
  opts.overrides.validate();
  opts.collect.validate();
  const span range = span_of(opts);
  if (opts.stems && !opts.output.empty() && fs::exists(opts.output) &&
      !fs::is_directory(opts.output)) {
    throw std::runtime_error("--stems writes several files: -o must name a directory");
  }
  if (opts.output == "-" && (opts.inputs.size() != 1 || opts.stems)) {
    throw std::runtime_error(
        "-o - writes one track to standard output: give one file, "
        "without --stems");
  }
  if (opts.output == "-" && isatty(STDOUT_FILENO)) {
    throw std::runtime_error(
        "-o -: standard output is a terminal; pipe it into a program or redirect it to a file");
  }
  player::component_module& module = ctx.component();
  opts.overrides.apply(module);
  std::vector<std::string> files = player::expand_inputs(opts.inputs, module);
  if (files.empty()) throw std::runtime_error("no GSF tracks to render");
  if (opts.output == "-" && files.size() != 1) {
    throw std::runtime_error("-o - writes one track to standard output, and " + opts.inputs[0] +
                             " holds " + std::to_string(files.size()));
  }
  std::string output_ext = fs::path(opts.output).extension().string();
  if (!output_ext.empty()) output_ext.erase(0, 1);
  if ((files.size() > 1 || opts.stems) && !opts.output.empty() && opts.output != "-" &&
      opts.output.back() != '/' && !fs::is_directory(opts.output) &&
      player::format_from_name(output_ext)) {
    // A name like out.wav made into a folder is never what was meant.
    throw std::runtime_error("-o " + opts.output + " names a file, but " +
                             (opts.stems ? std::string("--stems writes several files")
                                         : std::to_string(files.size()) + " tracks are given") +
                             ": name a folder");
  }
  std::vector<job> jobs = plan(files, opts);
  if (opts.loops > 0) {
    // --loops: each track's length from its music, found before anything is written.
    player::interrupt_scope interrupts;
    try {
      const auto lengths = player::loop_lengths(ctx, files, opts.loops, player::run_fade_ms(module),
                                                opts.collect.track_rate(), opts.jobs, g_interrupt);
      for (job& j : jobs) {
        if (auto it = lengths.find(j.input); it != lengths.end()) j.length = it->second;
      }
    } catch (const exception_aborted&) {
      std::fprintf(stderr, "rivelant: interrupted; nothing was written\n");
      return player::interrupted_status;
    }
  }
  std::vector<player::encoding> encodings;
  for (const job& j : jobs) encodings.push_back(encoding_of(opts, j.format));
  // Folders made for the output, removed again if nothing is written into them.
  std::vector<fs::path> made;
  if (!opts.output.empty() && opts.output != "-" && !fs::is_directory(opts.output) &&
      (files.size() > 1 || opts.output.back() == '/' || opts.stems)) {
    std::error_code ec;
    for (fs::path p = fs::path(opts.output); !p.empty() && !fs::exists(p, ec);
         p = p.parent_path()) {
      made.push_back(p);
      if (p == p.parent_path()) break;
    }
    fs::create_directories(opts.output, ec);
    if (ec) throw std::runtime_error("cannot create " + opts.output + ": " + ec.message());
  }

  const unsigned jobs_at_once = player::tracks_at_once(opts.jobs, jobs.size());
  player::file_sink::read_umask();
  player::progress_board board(stderr, jobs_at_once, isatty(STDERR_FILENO) != 0);
  player::interrupt_scope interrupts;

  player::run_side_by_side(jobs.size(), jobs_at_once, [&](size_t slot, size_t i) {
    job& j = jobs[i];
    if (g_interrupt.is_aborting()) {
      j.error = "interrupted";
      return;
    }
    if (!j.error.empty()) {
      board.message("rivelant: " + j.input + ": " + j.error);
      return;
    }
    try {
      std::string done = render_one(ctx, j, opts, range, encodings[i], board, slot);
      char line[64];
      std::snprintf(line, sizeof line, " (%s, %.0fx real time)",
                    player::clock_text(j.seconds).c_str(), j.wall > 0 ? j.seconds / j.wall : 0.0);
      board.finish(slot, done + line);
    } catch (const exception_aborted&) {
      j.error = "interrupted";
      board.finish(slot, "rivelant: " + j.input + ": interrupted");
    } catch (const std::exception& e) {
      j.error = e.what();
      board.finish(slot, "rivelant: " + j.input + ": " + j.error);
    }
  });
  board.close();
  // Empty folders this run made go again, the deepest first (a folder with files stays).
  for (const fs::path& p : made) {
    std::error_code ec;
    if (fs::is_empty(p, ec)) fs::remove(p, ec);
  }

  std::vector<const job*> failed;
  for (const job& j : jobs) {
    if (!j.error.empty()) failed.push_back(&j);
  }
  if (g_interrupt.is_aborting()) {
    std::fprintf(stderr, "rivelant: interrupted; %zu of %zu tracks were written\n",
                 jobs.size() - failed.size(), jobs.size());
    return player::interrupted_status;
  }
  if (failed.empty()) {
    std::fprintf(stderr, "rendered %zu track%s\n", jobs.size(), jobs.size() == 1 ? "" : "s");
    return 0;
  }
  // One track's failure is already said, once.
  if (jobs.size() == 1) return 1;
  std::fprintf(stderr, "rivelant: rendered %zu of %zu tracks; %zu failed:\n",
               jobs.size() - failed.size(), jobs.size(), failed.size());
  for (const job* j : failed) {
    std::fprintf(stderr, "rivelant:   %s: %s\n", j->input.c_str(), j->error.c_str());
  }
  return 1;
}

player::command_registration registration{
    "render", "Convert tracks to WAV, FLAC, Ogg Vorbis, Opus or MP3 files",
    [](CLI::App& sub) -> player::run_function {
      auto opts = std::make_shared<player::run_options>();
      auto format = std::make_shared<std::string>();
      sub.add_option("files", opts->inputs, "GSF or MINIGSF files, or directories of them")
          ->required();
      sub.add_option("-o,--output", opts->output,
                     "Output file (one input), - for standard output (WAV or FLAC), or "
                     "directory (default: beside each input)");
      sub.add_option("-f,--format", *format,
                     "wav, flac, ogg, opus or mp3 (default: wav, or the "
                     "output file's extension)")
          ->check(player::one_of({"wav", "flac", "ogg", "opus", "mp3"}));
      sub.add_option("--start", opts->start,
                     "Start this far into the track: a time like 1:30 or 0:01.5, or seconds")
          ->type_name("T");
      player::add_loops_option(sub, opts->loops);
      sub.add_option("--to", opts->to, "Stop at this time of the track (no fade-out there)")
          ->type_name("T");
      sub.add_option("--duration", opts->duration, "Stop this long after the start")
          ->type_name("T");
      sub.add_option("-q,--quality", opts->quality,
                     "Ogg Vorbis, Opus and MP3: 0 (smallest) to 10 (best); default: the "
                     "encoder's own")
          ->check(player::number_between(0, 10))
          ->type_name("Q");
      sub.add_option("--bits", opts->bits, "WAV: 16, 24 or float; FLAC: 16 or 24 (default 16)")
          ->check(player::one_of({"16", "24", "float"}))
          ->type_name("16|24|float");
      sub.add_option("--gain", opts->gain_db,
                     "Change the level by this many dB, -60 to 60 (clipped in WAV and FLAC)")
          ->check(player::number_between(-60, 60, "dB"))
          ->type_name("DB");
      sub.add_option("-j,--jobs", opts->jobs, "Tracks rendered at once (default: one per core)")
          ->check(player::whole_number(1, 1024));
      sub.add_flag("--force", opts->force, "Replace existing output files");
      sub.add_flag("--stems", opts->stems,
                   "One file per sound channel of the track, NAME.tone1.flac, ... NAME.dsb.flac "
                   "(only channels that sound; default format flac)");
      opts->overrides.add_options(sub, false);
      opts->collect.add_options(sub);
      return [opts, format](player::context& ctx) {
        player::run_options o = *opts;
        if (!format->empty()) o.format = player::format_from_name(*format);
        return run_render(ctx, o);
      };
    }};

}  // namespace
