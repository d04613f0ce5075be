// The end of a sound frame: every channel and buffer closes the frame, and the finished
// 16-bit stereo goes to the decoder's sink in blocks.
#include <algorithm>
#include <cmath>

#include "sound/sound.h"
#include "sound/sound_out.h"
#include "sound/sound_state.h"

// Closes each sound frame and reports the sound state on request. At frame end the channels finish
// into the shared stereo buffer first, then the buffer ends its own frame, and only then are
// samples read and passed to the sink. The state query changes nothing in the machine: it combines
// the legacy unit's registers and channel views with the Direct Sound records and I/O registers.
// Both return early if sound is not set up.
void audio_frame_end(GBASystem* gba) {
  GBASound* s = gba->sound;
  if (s == nullptr || s->legacy == nullptr || s->stereo == nullptr) return;
  const int32_t frame = SOUND_FRAME_CYCLES;
  for (Direct_Sound_Channel& ch : s->directSound) {
    // Rebases the time to the next frame, so a sample 100 cycles before the end becomes -100. The
    // floor stops a silent channel's time from falling without limit.
    ch.lastTime = std::max(ch.lastTime - frame, int32_t(-2048));
    if (ch.output != nullptr) ch.output->mark_modified();
  }
  s->legacy->finish_frame(frame);
  s->stereo->end_frame(frame);

  // Drained completely even without a sink, so the buffer never fills up.
  while (s->stereo->samples_available() > 0) {
    const int count = s->stereo->read_samples(s->outputBlock, SOUND_BLOCK_VALUES);
    // Reads are cut to whole left-right pairs, so a zero count must end the loop.
    if (count <= 0) break;
    if (gba->soundOut != nullptr) gba->soundOut->write(s->outputBlock, size_t(count) * 2);
  }
}

bool audio_state(const GBASystem* gba, GBASoundState* state) {
  const GBASound* s = gba->sound;
  if (s == nullptr || s->legacy == nullptr) return false;
  *state = GBASoundState{};
  static constexpr int wavePercent[8] = {0, 100, 50, 25, 75, 75, 75, 75};
  static constexpr int noiseDivisor[8] = {1, 2, 4, 6, 8, 10, 12, 14};
  const uint8_t routing = s->legacy->register_value(0x25);
  for (int i = 0; i < 4; i++) {
    const Legacy_Sound_Unit::Channel_View v = s->legacy->view(i);
    GBASoundState::Legacy& out = state->legacy[i];
    out.enabled = v.enabled;
    out.right = (routing >> i) & 1;
    out.left = (routing >> (i + 4)) & 1;
    out.frequency = v.frequency;
    out.lengthLeft = v.lengthLeft;
    out.lengthEnabled = v.lengthEnabled;
    out.volume = i == 2 ? wavePercent[v.volume & 7] : v.volume;
    // Five registers per channel: noise starts at 0x1F, its envelope is 0x21.
    const int base = 0x10 + 5 * i;
    out.envelope = s->legacy->register_value(i == 2 ? base : base + 2);
    const double clock = 16777216.0;
    if (i < 2) {
      // Eight duty steps per period: frequency 1024 gives 128 Hz.
      out.hertz = clock / ((2048 - v.frequency) * 16 * 8);
    } else if (i == 2) {
      const bool twoBanks = (s->legacy->register_value(0x1A) & 0x20) != 0;
      out.hertz = clock / ((2048 - v.frequency) * 8 * (twoBanks ? 64 : 32));
    } else {
      // Divisors are doubled so that code 0, a half, stays whole; register 0x00 gives 524288 Hz.
      out.hertz = clock / (noiseDivisor[v.frequency & 7] * 4 * 8 * double(1 << (v.frequency >> 4)));
    }
  }
  const uint16_t control = loadLE16(gba->ioRegs + 0x82);
  for (int i = 0; i < 2; i++) {
    GBASoundState::Direct& out = state->direct[i];
    const Direct_Sound_Channel& ch = s->directSound[i];
    // A uses bits 8 and 9, B bits 12 and 13.
    out.right = (control >> (8 + 4 * i)) & 1;
    out.left = (control >> (9 + 4 * i)) & 1;
    out.volumePercent = (control >> (2 + i)) & 1 ? 100 : 50;
    out.timer = ch.timer;
    out.fifoCount = ch.count;
  }
  const uint8_t master = s->legacy->register_value(0x24);
  state->masterEnable = (gba->ioRegs[0x84] & 0x80) != 0;
  state->legacyRight = master & 7;
  state->legacyLeft = (master >> 4) & 7;
  static constexpr int legacyPercent[4] = {25, 50, 100, 25};
  state->legacyPercent = legacyPercent[control & 3];
  return true;
}
