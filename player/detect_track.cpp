// One track decoded for the loop detector: as render decodes it, but without end.
#include <algorithm>
#include <cmath>

#include "player/loop_detector.h"
#include "player/track_decoder.h"

namespace player {

// Decodes one track block by block into a loop_detector until it has its answer, the audio runs
// out or the limit is reached. result(true) marks audio that ran out by itself.
loop_result detect_track(component_module& module, const std::string& path,
                         const detect_options& options, abort_callback& abort,
                         const std::function<void(double)>& progress) {
  decode_setup setup;
  setup.free_run = true;
  track_decoder decoder(module, path, 0, abort, setup);
  const int64_t limit = std::max<int64_t>(1, std::llround(options.max_seconds * 44100));
  loop_detector detector(limit);
  audio_chunk chunk;
  while (detector.frames() < limit) {
    if (!decoder.next(chunk, abort)) return detector.result(true);
    // Cuts the last block to fit: with 1000 frames left, a block of 1024 adds 1000, so frames()
    // stops exactly at the limit.
    const size_t n =
        size_t(std::min<int64_t>(int64_t(chunk.get_sample_count()), limit - detector.frames()));
    if (detector.add(chunk.get_data(), n)) break;
    if (progress) progress(double(detector.frames()) / 44100);
  }
  return detector.result(false);
}

}  // namespace player
