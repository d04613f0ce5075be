// A decoder's blocks cut at the frame its track ends on. The decoder hands out whole blocks
// and zeroes what lies past the end of the fade; every host of the module (render, play, the
// GStreamer element, the C library) takes its blocks through this one place, so that each
// stops at exactly length + fade, or at the frame the silence stop found the quiet to begin.
#pragma once

#include <cstdint>

#include "sdk/audio_chunk.h"
#include "sdk/decoder_options.h"
#include "sdk/input.h"
#include "sdk/service.h"

namespace player {

class component_module;

class track_blocks {
 public:
  // The decoder must have been opened by `module`'s input entry. A module without the
  // decoder_end service gives its blocks as they come.
  track_blocks(component_module& module, service_ptr_t<input_decoder> decoder);

  // As the decoder's initialize and seek; frames() starts again from 0.
  void initialize(unsigned flags, abort_callback& abort);
  void seek(double seconds, abort_callback& abort);
  // The next block, cut at the track's end; false once the track has ended. The decoder is
  // asked for one block ahead, to know whether this one is the last. An abort leaves nothing
  // lost: the call can be made again.
  bool next(audio_chunk& chunk, abort_callback& abort);
  // Asks the decoder for the first block now (it renders the silence look-ahead), so that the
  // next next() returns at once.
  void prime(abort_callback& abort);

  // The decoder's channel levels of the block next() returned last (decoder_options), six
  // values 0 to 1; all 0 for a module without them.
  const float* levels() const { return levels_; }

  // Frames handed out since the last initialize or seek.
  uint64_t frames() const { return handed_; }
  // Frames from the last initialize or seek to the end of the fade; -1 when no length ends
  // the playback (or the module cannot tell).
  int64_t length_frames() const { return length_frames_; }

 private:
  void restart();
  // One block of the decoder into `into`; false (and the end recorded) when it has ended.
  bool fetch(audio_chunk& into, float* levels, abort_callback& abort);

  service_ptr_t<input_decoder> decoder_;
  service_ptr_t<decoder_end> end_;
  service_ptr_t<decoder_options> options_;
  float pending_levels_[6] = {}, ahead_levels_[6] = {}, levels_[6] = {};
  audio_chunk pending_;  // the block next() hands out next
  audio_chunk ahead_;    // the one after it
  bool has_pending_ = false;
  bool finished_ = false;   // the decoder returned false
  int64_t end_frame_ = -1;  // where it said the track ended
  int64_t length_frames_ = -1;
  uint64_t handed_ = 0;
};

}  // namespace player
