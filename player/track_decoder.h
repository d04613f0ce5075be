// One track decoded through the module exactly as a host decodes it: open for decoding, the
// track's information, initialise, then blocks until the decoder says the track has ended.
#pragma once

#include <string>

#include "sdk/audio_chunk.h"
#include "sdk/file_info.h"
#include "sdk/input.h"
#include "sdk/service.h"

namespace player {

class component_module;

class track_decoder {
 public:
  // Opens and initialises; throws std::runtime_error (the module's message) on failure.
  // `flags` are the host's decode flags (input_flag_no_looping for conversion).
  track_decoder(component_module& module, const std::string& path, unsigned flags,
                abort_callback& abort);

  const std::string& path() const { return path_; }
  const file_info& info() const { return info_; }
  // Length plus fade in seconds, as the decoder reports it; 0 for a track without end.
  double length() const { return info_.get_length(); }
  // The first value of a metadata field, or empty text.
  std::string meta(const char* name) const;

  // The next block, interleaved float stereo at 44100 Hz; false at the end of the track.
  bool next(audio_chunk& chunk, abort_callback& abort);
  void seek(double seconds, abort_callback& abort);
  // Decodes the first block ahead of time (it renders the whole silence look-ahead), so that
  // the track can follow another one at once; next() hands it out first.
  void prime(abort_callback& abort);

 private:
  std::string path_;
  service_ptr_t<input_decoder> decoder_;
  file_info info_;
  bool primed_ = false;
  bool primed_has_block_ = false;
  audio_chunk primed_block_;
};

}  // namespace player
