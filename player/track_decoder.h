// One track decoded through the module exactly as a host decodes it: open for decoding, the
// track's information, initialise, then blocks until the decoder says the track has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "player/track_end.h"
#include "sdk/audio_chunk.h"
#include "sdk/decoder_options.h"
#include "sdk/file_info.h"
#include "sdk/input.h"
#include "sdk/service.h"

namespace player {

class component_module;

// What a decoder is asked for beyond the host's usual decode (see sdk/decoder_options.h).
struct decode_setup {
  std::optional<uint32_t> channel_mask;  // the channels heard; none: all, as usual
  bool live_channels = false;            // the channels may change while it plays
  unsigned track_rate = 44100;           // frames per track second
  bool free_run = false;                 // no length, fade or silence stop, for analysis
  // Length and fade in milliseconds in place of the track's own (render --loops).
  std::optional<std::pair<int32_t, int32_t>> length;
};

class track_decoder {
 public:
  // Opens and initialises; throws std::runtime_error (the module's message) on failure.
  // `flags` are the host's decode flags (input_flag_no_looping for conversion).
  track_decoder(component_module& module, const std::string& path, unsigned flags,
                abort_callback& abort, const decode_setup& setup = {});

  const std::string& path() const { return path_; }
  const file_info& info() const { return info_; }
  // Length plus fade in seconds, as the decoder reports it; 0 for a track without end.
  double length() const { return info_.get_length(); }
  // The first value of a metadata field, or empty text.
  std::string meta(const char* name) const;
  // Frames from the last initialize or seek to the track's exact end; -1 without an end.
  int64_t length_frames() const { return blocks_->length_frames(); }

  // The next block, interleaved float stereo at 44100 Hz, the last one cut at the track's
  // exact end (track_end.h); false at the end of the track.
  bool next(audio_chunk& chunk, abort_callback& abort);
  void seek(double seconds, abort_callback& abort);
  // Decodes the first block ahead of time (it renders the whole silence look-ahead), so that
  // the track can follow another one at once; next() hands it out first.
  void prime(abort_callback& abort);
  // The channels heard from the next block on (a decoder made with live_channels or a mask).
  void set_channel_mask(uint32_t mask);
  // How loud each channel played in the block next() returned last, 0 to 1 (tone 1, tone 2,
  // wave, noise, Direct Sound A, B); all 0 for a module that cannot tell.
  const float* levels() const { return blocks_->levels(); }

 private:
  std::string path_;
  service_ptr_t<input_decoder> decoder_;
  service_ptr_t<decoder_options> options_;
  file_info info_;
  std::unique_ptr<track_blocks> blocks_;
};

}  // namespace player
