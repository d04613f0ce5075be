// The sound registers as the CPU sees them, the two Direct Sound FIFO channels, routing into
// the stereo buffers, and the sound reset.
#include <algorithm>
#include <iterator>
#include <new>

#include "gba/io.h"
#include "sound/sound.h"
#include "sound/sound_state.h"

namespace {

// Turns the CPU's sound register writes, FIFO bytes and timer ticks into amplitude steps in the
// stereo buffers. A register write goes through registerMap to the legacy unit; FIFO bytes are
// queued by fifo_push, taken out one per matching timer tick and written as differences by
// emit_fifo_sample. Both paths take their time from sound_now. route_channel reads ioRegs, the
// channel mask and the stereo buffer, so it has to run again after one of them changes.
// audio_restart builds the shared GBASound, and audio_shutdown frees it.
constexpr uint32_t SOUNDCNT_H = 0x082;
constexpr uint32_t SOUNDCNT_X = 0x084;
constexpr double PCM_VOLUME = 0.66 / 256;
constexpr int FIFO_REFILL_LEVEL = 16;
// The count is kept exact far beyond what the ring holds; a program that keeps writing without
// the timer reading stops it here instead of overflowing.
constexpr int32_t MAX_FIFO_COUNT = 0x40000000;

// Indexed by the low two bits of SOUNDCNT_H; code 3 gives the same quarter volume as code 0.
constexpr double legacyMasterVolume[4] = {0.25, 0.5, 1.0, 0.25};
constexpr int pcmSynthBySpacing[4] = {0, 0, 1, 2};

// I/O offset -> legacy register number, 0 for offsets that reach no register.
struct Register_Map {
  uint8_t reg[0xA0] = {};
  constexpr Register_Map() {
    constexpr uint8_t pairs[][2] = {
        {0x60, 0x10}, {0x62, 0x11}, {0x63, 0x12}, {0x64, 0x13}, {0x65, 0x14}, {0x68, 0x16},
        {0x69, 0x17}, {0x6C, 0x18}, {0x6D, 0x19}, {0x70, 0x1A}, {0x72, 0x1B}, {0x73, 0x1C},
        {0x74, 0x1D}, {0x75, 0x1E}, {0x78, 0x20}, {0x79, 0x21}, {0x7C, 0x22}, {0x7D, 0x23},
        {0x80, 0x24}, {0x81, 0x25}, {0x84, 0x26}};
    for (const auto& pair : pairs) reg[pair[0]] = pair[1];
    for (int i = 0; i < 16; i++) reg[0x90 + i] = uint8_t(0x30 + i);
  }
};
constexpr Register_Map registerMap;

uint16_t soundControl(const GBASystem* gba) { return loadLE16(gba->ioRegs + SOUNDCNT_H); }

void route_channel(GBASystem* gba, int i) {
  GBASound& s = *gba->sound;
  Direct_Sound_Channel& ch = s.directSound[i];
  const uint16_t control = soundControl(gba);
  // Bit 2 belongs to channel 0 and bit 3 to channel 1: set plays samples at full size, clear
  // halves them.
  ch.shift = (control >> (2 + i)) & 1 ? 0 : 1;
  Blip_Buffer* output = nullptr;
  if (s.stereo != nullptr && ((s.channelEnableMask >> (8 + i)) & 1) &&
      (gba->ioRegs[SOUNDCNT_X] & 0x80)) {
    const Blip_Channel buffers = s.stereo->channel(0);
    // Channel 0 has its routing in bits 8 and 9, channel 1 in bits 12 and 13.
    switch ((control >> (8 + 4 * i)) & 3) {
      case 1:
        output = buffers.right;
        break;
      case 2:
        output = buffers.left;
        break;
      case 3:
        output = buffers.centre;
        break;
      default:
        break;
    }
  }
  if (output != ch.output) {
    if (ch.output != nullptr) {
      ch.output->mark_modified();
      // Takes the channel's level back out of the old buffer, which would otherwise keep it as a
      // constant offset. With lastAmplitude at 0, the next emit_fifo_sample writes the full
      // amplitude into the new buffer.
      s.pcmSynth[0].step(sound_now(gba), -ch.lastAmplitude, ch.output);
    }
    ch.lastAmplitude = 0;
    ch.output = output;
  }
}

// pcm_synth_for_spacing, inline where a sample is emitted.
[[gnu::always_inline]] inline int synthForSpacing(uint32_t cycles) {
  return pcmSynthBySpacing[std::min(cycles / 512, 3u)];
}

// sound_now, inline where a sample is emitted.
[[gnu::always_inline]] inline int32_t frameTime(const GBASystem* gba) {
  // Never outside the frame, whatever the countdown says.
  return std::clamp(gba->soundPeriod - gba->soundCountdown, 0, SOUND_FRAME_CYCLES);
}

[[gnu::always_inline]] inline void emit_fifo_sample(GBASystem* gba, int i) {
  GBASound& s = *gba->sound;
  Direct_Sound_Channel& ch = s.directSound[i];
  if (ch.output == nullptr) return;
  const int32_t now = frameTime(gba);
  const int amplitude = ch.currentSample >> ch.shift;
  ch.peak = std::max(ch.peak, amplitude < 0 ? -amplitude : amplitude);
  if (amplitude != ch.lastAmplitude) {
    const int delta = amplitude - ch.lastAmplitude;
    ch.lastAmplitude = amplitude;
    const int synth = gba->soundInterpolation ? synthForSpacing(uint32_t(now - ch.lastTime)) : 0;
    s.pcmSynth[synth].step(now, delta, ch.output);
  }
  ch.lastTime = now;
}

// Leaves lastAmplitude alone: it tells what the buffer still holds, and the next emit_fifo_sample
// needs it to step back to 0.
void reset_fifo(Direct_Sound_Channel& ch) {
  ch.readIndex = ch.writeIndex = 0;
  ch.count = 0;
  ch.currentSample = 0;
  std::fill(std::begin(ch.fifo), std::end(ch.fifo), int8_t(0));
}

void update_legacy_master(GBASystem* gba) {
  GBASound& s = *gba->sound;
  if (s.legacy != nullptr)
    s.legacy->set_master_gain(s.masterVolume * legacyMasterVolume[soundControl(gba) & 3]);
}

void connect_legacy_channels(GBASystem* gba) {
  GBASound& s = *gba->sound;
  const Blip_Channel none;
  const Blip_Channel buffers = s.stereo != nullptr ? s.stereo->channel(0) : none;
  for (int i = 0; i < Legacy_Sound_Unit::CHANNEL_COUNT; i++) {
    const bool on = (s.channelEnableMask >> i) & 1;
    const Blip_Channel& b = on ? buffers : none;
    s.legacy->connect_channel(i, b.centre, b.left, b.right);
  }
}

// A fresh stereo buffer at 44100 Hz for the console clock; false when it cannot be had.
bool rebuild_stereo_buffer(GBASound& s) {
  delete s.stereo;
  s.stereo = new (std::nothrow) Stereo_Buffer;
  if (s.stereo == nullptr) return false;
  if (s.stereo->set_sample_rate(SOUND_SAMPLE_RATE, 250) != nullptr) {
    delete s.stereo;
    s.stereo = nullptr;
    return false;
  }
  s.stereo->set_clock_rate(16777216);
  return true;
}

void set_pcm_filters(GBASound& s) {
  // The three synths differ in their treble cut-off only: the later ones smooth more.
  const int base = int(32768 - s.filterFactor * 16384);
  for (int i = 0; i < 3; i++) {
    // A filterFactor of 0 gives 22050, 16384 and 8192 Hz; a factor of 1 gives 16384, 8192 and 4096
    // Hz.
    const int cutoff = std::min(base >> i, SOUND_SAMPLE_RATE / 2);
    s.pcmSynth[i].set_equaliser(Treble_Eq{0.0, 0, SOUND_SAMPLE_RATE, cutoff});
  }
}

}  // namespace

int pcm_synth_for_spacing(uint32_t cycles) { return synthForSpacing(cycles); }

int32_t sound_now(const GBASystem* gba) { return frameTime(gba); }

void audio_register_write(GBASystem* gba, uint32_t offset, uint8_t value) {
  GBASound* s = gba->sound;
  if (s == nullptr || s->legacy == nullptr) return;
  const int reg = offset < sizeof registerMap.reg ? registerMap.reg[offset] : 0;
  if (reg != 0) {
    // Stored before routing, since route_channel reads the master enable back from ioRegs.
    gba->ioRegs[offset] = value;
    s->legacy->legacy_write(sound_now(gba), reg, value);
    if (offset == SOUNDCNT_X) {
      // The master enable takes part in the Direct Sound routing.
      route_channel(gba, 0);
      route_channel(gba, 1);
    }
  }
  // The flags as of now: a channel that stopped on its own since the last write shows it here.
  s->legacy->run_to(sound_now(gba));
  // Of the stored byte only the master enable survives; bits 0 to 3 are rebuilt from the channels'
  // state, so a program cannot set them.
  uint8_t status = gba->ioRegs[SOUNDCNT_X] & 0x80;
  for (int i = 0; i < Legacy_Sound_Unit::CHANNEL_COUNT; i++)
    if (s->legacy->channel_active(i)) status |= uint8_t(1 << i);
  gba->ioRegs[SOUNDCNT_X] = status;
}

void direct_sound_control_write(GBASystem* gba, uint16_t value) {
  // The mask drops bits 11 and 15, so the FIFO reset requests do not stay in the register; the
  // loop below still sees them in value.
  storeLE16(gba->ioRegs + SOUNDCNT_H, value & 0x770F);
  GBASound* s = gba->sound;
  if (s == nullptr) return;
  for (int i = 0; i < 2; i++) {
    Direct_Sound_Channel& ch = s->directSound[i];
    const uint16_t bits = uint16_t(value >> (4 * i));
    ch.enabled = (bits & 0x0300) != 0;
    ch.timer = (bits >> 10) & 1;
    if (bits & 0x0800) reset_fifo(ch);
    // Routing first renews shift and output; the emit then writes the level change that a new
    // volume, buffer or FIFO reset causes.
    route_channel(gba, i);
    emit_fifo_sample(gba, i);
  }
  update_legacy_master(gba);
}

void fifo_push(GBASystem* gba, int fifo, uint16_t value) {
  GBASound* s = gba->sound;
  if (s == nullptr) return;
  Direct_Sound_Channel& ch = s->directSound[fifo & 1];
  // The low byte plays first: 0x1234 queues 0x34, then 0x12.
  ch.fifo[ch.writeIndex] = int8_t(value);
  ch.fifo[(ch.writeIndex + 1) & 31] = int8_t(value >> 8);
  ch.writeIndex = (ch.writeIndex + 2) & 31;
  ch.count = std::min(ch.count + 2, MAX_FIFO_COUNT);
}

void fifo_timer_tick(GBASystem* gba, int timer) {
  GBASound* s = gba->sound;
  if (s == nullptr) return;
  for (int i = 0; i < 2; i++) {
    Direct_Sound_Channel& ch = s->directSound[i];
    if (ch.timer != timer || !ch.enabled) continue;
    if (ch.count <= FIFO_REFILL_LEVEL) triggerDma(gba, DMA_REASON_SOUND_FIFO, i == 0 ? 0x2 : 0x4);
    if (ch.count == 0) {
      // Nothing came: the channel plays silence rather than stale bytes. The zeros go in as
      // halfword writes to the FIFO's two registers, which keep them in I/O memory too (a
      // later byte-wide FIFO write takes its other byte from there).
      const uint32_t fifoRegister = i == 0 ? 0x0A0 : 0x0A4;
      for (uint32_t k = 0; k < 16; k++) writeIoRegister(gba, fifoRegister + 2 * (k & 1), 0);
    }
    ch.count--;
    ch.currentSample = ch.fifo[ch.readIndex];
    ch.readIndex = (ch.readIndex + 1) & 31;
    emit_fifo_sample(gba, i);
  }
}

int fifo_count(const GBASystem* gba, int fifo) {
  return gba->sound != nullptr ? gba->sound->directSound[fifo & 1].count : 0;
}

bool audio_restart(GBASystem* gba) {
  if (gba->sound == nullptr) gba->sound = new (std::nothrow) GBASound;
  GBASound* s = gba->sound;
  if (s == nullptr) return false;
  for (int i = 0; i < 2; i++) {
    Direct_Sound_Channel& ch = s->directSound[i];
    ch.index = i;
    ch.output = nullptr;
    ch.lastTime = 0;
    ch.lastAmplitude = 0;
    ch.peak = 0;
    ch.shift = 0;
  }
  const bool buffered = rebuild_stereo_buffer(*s);
  set_pcm_filters(*s);
  if (s->legacy == nullptr) {
    s->legacy = new (std::nothrow) Legacy_Sound_Unit;
    if (s->legacy == nullptr) {
      audio_shutdown(gba);
      return false;
    }
    s->legacy->set_click_reduction(gba->soundDeclick != 0);
    s->legacy->reset_unit();
  }
  route_channel(gba, 0);
  route_channel(gba, 1);
  connect_legacy_channels(gba);
  for (Band_Synth<16>& synth : s->pcmSynth) synth.set_volume(PCM_VOLUME * s->masterVolume);
  update_legacy_master(gba);

  s->legacy->set_click_reduction(gba->soundDeclick != 0);
  s->legacy->reset_unit();
  if (s->stereo != nullptr) s->stereo->clear();

  gba->soundPeriod = SOUND_FRAME_CYCLES;
  gba->soundCountdown = SOUND_FRAME_CYCLES;
  audio_register_write(gba, SOUNDCNT_X, 0x80);
  return buffered;
}

// Clearing gba->sound makes later register and FIFO calls return early, and a second shutdown does
// nothing.
void audio_shutdown(GBASystem* gba) {
  GBASound* s = gba->sound;
  if (s == nullptr) return;
  delete s->legacy;
  s->legacy = nullptr;
  delete s->stereo;
  s->stereo = nullptr;
  delete s;
  gba->sound = nullptr;
}

void audio_take_levels(GBASystem* gba, float levels[6]) {
  GBASound* s = gba->sound;
  std::fill(levels, levels + 6, 0.0f);
  if (s == nullptr || s->legacy == nullptr) return;
  // What the channels ran so far: running them on here would cut their runs elsewhere.
  for (int i = 0; i < Legacy_Sound_Unit::CHANNEL_COUNT; i++) levels[i] = s->legacy->take_level(i);
  for (int i = 0; i < 2; i++) {
    levels[4 + i] = float(s->directSound[i].peak) / 128;
    s->directSound[i].peak = 0;
  }
}

void audio_set_channel_mask(GBASystem* gba, int32_t mask) {
  GBASound* s = gba->sound;
  if (s == nullptr || s->legacy == nullptr) return;
  s->channelEnableMask = mask & SOUND_ALL_CHANNELS;
  s->legacy->run_to(sound_now(gba));
  route_channel(gba, 0);
  route_channel(gba, 1);
  connect_legacy_channels(gba);
}
