// Cutting a decoder's blocks at its track's exact end.
#include "player/track_end.h"

#include <algorithm>
#include <utility>

#include "player/module_loader.h"

namespace player {
namespace {
constexpr uint32_t pad_block_frames = 1024;
}

track_blocks::track_blocks(component_module& module, service_ptr_t<input_decoder> decoder)
    : decoder_(std::move(decoder)) {
  module.for_each_service<decoder_end>([&](service_ptr_t<decoder_end> e) {
    if (!end_) end_ = e;
  });
  module.for_each_service<decoder_options>([&](service_ptr_t<decoder_options> o) {
    if (!options_) options_ = o;
  });
}

void track_blocks::restart() {
  has_pending_ = false;
  finished_ = false;
  end_frame_ = -1;
  handed_ = 0;
  length_frames_ = -1;
  decoder_end_info info;
  if (end_ && end_->get_end(decoder_.get_ptr(), info)) length_frames_ = info.length_frames;
}

void track_blocks::initialize(unsigned flags, abort_callback& abort) {
  has_pending_ = false;
  decoder_->initialize(0, flags, abort);
  restart();
}

void track_blocks::seek(double seconds, abort_callback& abort) {
  has_pending_ = false;
  decoder_->seek(seconds, abort);
  restart();
}

bool track_blocks::fetch(audio_chunk& into, float* levels, abort_callback& abort) {
  if (finished_) return false;
  if (decoder_->run(into, abort)) {
    if (!options_ || !options_->get_levels(decoder_.get_ptr(), levels))
      std::fill(levels, levels + 6, 0.0f);
    return true;
  }
  finished_ = true;
  decoder_end_info info;
  if (end_ && end_->get_end(decoder_.get_ptr(), info)) end_frame_ = info.end_frame;
  return false;
}

void track_blocks::prime(abort_callback& abort) {
  if (!has_pending_ && !finished_) has_pending_ = fetch(pending_, pending_levels_, abort);
}

bool track_blocks::next(audio_chunk& chunk, abort_callback& abort) {
  prime(abort);
  // The end as known so far: the length's, until the decoder names the frame it ended on.
  auto limit = [&]() -> int64_t {
    if (finished_ && end_frame_ >= 0) return end_frame_;
    return length_frames_;
  };
  if (has_pending_ && !finished_) {
    // Fetched before the pending block is given away, so that an abort loses nothing.
    const bool more = fetch(ahead_, ahead_levels_, abort);
    std::swap(chunk, pending_);
    std::copy(pending_levels_, pending_levels_ + 6, levels_);
    has_pending_ = more;
    if (more) {
      std::swap(pending_, ahead_);
      std::swap(pending_levels_, ahead_levels_);
    }
  } else if (has_pending_) {
    std::swap(chunk, pending_);
    std::copy(pending_levels_, pending_levels_ + 6, levels_);
    has_pending_ = false;
  } else {
    // The decoder stopped a few frames short of the end of its fade (it counts time in whole
    // milliseconds): the rest of the fade is silence.
    const int64_t end = end_frame_;
    if (!finished_ || end < 0 || end != length_frames_ || end <= int64_t(handed_)) return false;
    const uint32_t n = uint32_t(std::min<int64_t>(end - int64_t(handed_), pad_block_frames));
    chunk.set_data_size(2 * n);
    std::fill(chunk.get_data(), chunk.get_data() + 2 * n, 0.0f);
    chunk.set_sample_count(n);
    chunk.set_srate(44100);
    chunk.set_channels(2, audio_chunk::channel_front_left | audio_chunk::channel_front_right);
    std::fill(levels_, levels_ + 6, 0.0f);
    handed_ += n;
    return true;
  }
  const int64_t end = limit();
  uint64_t n = chunk.get_sample_count();
  if (end >= 0) {
    if (int64_t(handed_) >= end) {
      has_pending_ = false;
      finished_ = true;
      return false;
    }
    n = std::min<uint64_t>(n, uint64_t(end) - handed_);
    chunk.set_sample_count(n);
  }
  handed_ += n;
  return true;
}

}  // namespace player
