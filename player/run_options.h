// The options of the commands that decode tracks (render, play): one struct, one validation
// step, and the one-run changes of the decoder's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "player/collector_options.h"
#include "player/module_loader.h"
#include "sdk/guid.h"

namespace player {

class component_module;

// Settings changed for this run only. They reach the decoder through its configuration
// variables after the stored configuration is loaded, and are never saved.
struct setting_overrides {
  bool loop_forever = false;                 // --loop-forever
  std::optional<std::string> default_length;  // --default-length T (a PSF time text)
  std::optional<std::string> default_fade;    // --default-fade T
  bool no_silence_skip = false;               // --no-silence-skip
  std::optional<std::string> silence_stop;    // --silence-stop S|off
  bool no_interpolation = false;              // --no-interpolation

  // `endless`: offer --loop-forever (play has it; render always stops at the length).
  void add_options(CLI::App& app, bool endless);
  // Throws std::runtime_error with a message for the user when a value is unusable.
  void validate() const;
  void apply(component_module& module) const;
};

enum class output_format { wav, flac, ogg, opus, mp3 };

struct run_options {
  std::vector<std::string> inputs;  // files and directories, as given
  setting_overrides overrides;
  collector_options collect;  // --exact-rate, --rate, --mute, --solo

  // render
  std::string output;  // -o FILE|DIR; empty: beside each input
  std::optional<output_format> format;
  std::string start;              // --start T (render and play): a PSF time or seconds; empty: 0
  std::string to;                 // --to T: stop at this track time
  std::string duration;           // --duration T: stop this long after the start
  std::optional<double> quality;  // --quality 0..10 (Ogg Vorbis, Opus, MP3)
  std::string bits;               // --bits 16|24|float (WAV; 16|24 for FLAC); empty: 16
  double gain_db = 0;             // --gain DB
  unsigned jobs = 0;           // -j; 0: one per core
  int loops = 0;               // --loops N: length = loop start + N passes; 0: the tags'
  bool force = false;
  bool stems = false;  // --stems: one file per channel that sounds
};

// A time option's text in seconds: a PSF time (1:30, 0:01.5) or plain seconds (90, 1.5).
// Throws std::runtime_error naming the option for a text that is neither.
double time_option_seconds(const char* option, const std::string& text);


// "wav", ... to a format; nullopt for an unknown name.
std::optional<output_format> format_from_name(const std::string& name);
const char* format_extension(output_format format);

// The files to decode: files as given, directories replaced by their GSF tracks in track-number
// order, then by name. Throws std::runtime_error for a directory that cannot be read.
std::vector<std::string> expand_inputs(const std::vector<std::string>& inputs,
                                       component_module& module);

}  // namespace player
