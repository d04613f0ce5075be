// Groups of synthesis buffers: rates, frames, and the stereo and mono read paths.
#include "sound/multi_buffer.h"

#include <cstring>
#include <initializer_list>

const char* Multi_Buffer::set_channel_count(int count, const int* types) {
  channel_count_ = count;
  channel_types_ = types;
  return nullptr;
}

Blip_Channel Multi_Buffer::channel(int index) {
  (void)index;
  return Blip_Channel{};
}

const char* Multi_Buffer::set_sample_rate(int32_t rate, int32_t length_ms) {
  sample_rate_ = rate;
  length_ = length_ms;
  return nullptr;
}

Stereo_Buffer::Stereo_Buffer() : Multi_Buffer(2) {
  mixer_bufs_[0] = &bufs_[0];
  mixer_bufs_[1] = &bufs_[1];
  mixer_bufs_[2] = &bufs_[2];
  chan_.centre = centre();
  chan_.left = left();
  chan_.right = right();
}

Blip_Channel Stereo_Buffer::channel(int index) {
  (void)index;
  return chan_;
}

const char* Stereo_Buffer::set_sample_rate(int32_t rate, int32_t length_ms) {
  for (Blip_Buffer* b : {centre(), right(), left()}) {
    if (const char* err = b->set_sample_rate(rate, length_ms)) return err;
  }
  return Multi_Buffer::set_sample_rate(left()->sample_rate(), left()->length());
}

void Stereo_Buffer::set_clock_rate(int32_t cycles_per_second) {
  for (Blip_Buffer& b : bufs_) b.set_clock_rate(cycles_per_second);
}

void Stereo_Buffer::set_bass_frequency(int32_t hz) {
  for (Blip_Buffer& b : bufs_) b.set_bass_frequency(hz);
}

void Stereo_Buffer::clear() {
  for (Blip_Buffer& b : bufs_) {
    b.clear();
    b.set_last_non_silence(0);
  }
  read_count_ = 0;
}

void Stereo_Buffer::end_frame(int32_t cycles) {
  for (Blip_Buffer& b : bufs_) b.end_frame(cycles);
}

int Stereo_Buffer::samples_available() const {
  return 2 * (bufs_[0].finished_samples() - read_count_);
}

int Stereo_Buffer::read_samples(int16_t* out, int max) {
  int count = samples_available();
  if (max < count) count = max;
  const int pairs = count > 0 ? count / 2 : 0;
  // Only whole pairs are written, so only whole pairs are reported.
  count = pairs * 2;
  if (pairs == 0) return count;

  const int start = read_count_;
  read_count_ += pairs;
  if (left()->non_silent() || right()->non_silent())
    mix_stereo(out, start, pairs);
  else
    mix_mono(out, start, pairs);

  if (samples_available() == 0 || immediate_removal_) {
    for (Blip_Buffer* b : {centre(), right(), left()}) {
      if (b->non_silent())
        b->remove_samples(read_count_);
      else
        b->remove_silence(read_count_);
    }
    read_count_ = 0;
  }
  return count;
}

namespace {

// Accumulators hold samples scaled by 2^14; beyond the 16-bit range the output saturates.
inline int16_t clampSample(int64_t v) {
  if (v < -0x20000000) return -32768;
  if (v > 0x1FFFFFFF) return 0x7FFF;
  return int16_t(v >> 14);
}

// Silence once the accumulator has settled below one step of its decay (below 2^shift, so also
// below one output unit) leaves it unchanged and reads as zeros: a filled block, not a serial loop.
// A console that is mostly silent, or halted with its sound off, spends most of its sound time here.
bool settledSilence(const int32_t* samples, int count, int32_t accum, int shift) {
  if (accum < 0 || (accum >> shift) != 0 || accum >= 0x4000) return false;
  int32_t any = 0;
  for (int i = 0; i < count; i++) any |= samples[i];
  return any == 0;
}

}  // namespace

// Each output is taken before its position's difference is added, so outputs lag by one sample.
// Both sides share the centre accumulator, which is advanced once per position.
void Stereo_Buffer::mix_stereo(int16_t* out, int start, int pairs) {
  Blip_Buffer& l = *mixer_bufs_[0];
  Blip_Buffer& r = *mixer_bufs_[1];
  Blip_Buffer& c = *mixer_bufs_[2];
  const int shift = c.bass_shift();
  const int32_t* cs = c.samples() + start;
  const int32_t* ls = l.samples() + start;
  const int32_t* rs = r.samples() + start;
  int32_t ac = c.reader_accum();
  int32_t al = l.reader_accum();
  int32_t ar = r.reader_accum();
  for (int i = 0; i < pairs; i++) {
    out[2 * i] = clampSample(int64_t(ac) + al);
    out[2 * i + 1] = clampSample(int64_t(ac) + ar);
    ac += cs[i] - (ac >> shift);
    al += ls[i] - (al >> shift);
    ar += rs[i] - (ar >> shift);
  }
  c.set_reader_accum(ac);
  l.set_reader_accum(al);
  r.set_reader_accum(ar);
}

void Stereo_Buffer::mix_mono(int16_t* out, int start, int pairs) {
  Blip_Buffer& c = *mixer_bufs_[2];
  const int shift = c.bass_shift();
  const int32_t* cs = c.samples() + start;
  int32_t ac = c.reader_accum();
  if (settledSilence(cs, pairs, ac, shift)) {
    std::memset(out, 0, size_t(pairs) * 2 * sizeof(int16_t));
    return;
  }
  for (int i = 0; i < pairs; i++) {
    const int16_t s = clampSample(ac);
    out[2 * i] = s;
    out[2 * i + 1] = s;
    ac += cs[i] - (ac >> shift);
  }
  c.set_reader_accum(ac);
}
