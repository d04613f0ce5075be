// The legacy tone, wave and noise channels and their frame sequencer, written as amplitude steps.
#include "sound/legacy_sound.h"

#include <algorithm>
#include <cstring>

namespace {

// Simulates four sound channels by computing when their levels change and writing those changes as
// steps into the output buffers. legacy_write first runs the channels up to the time of the write,
// so the old settings sound until then, and afterwards changes registers and channel state.
// run_until cuts the time at the sequencer's steps, which clock length, envelope and sweep between
// the channel runs. For each channel, delay is the wait from lastRunTime to its next clock, and
// lastAmplitude is the level its buffer already holds. finish_frame moves the times back for the
// next frame.
constexpr int CLOCK_MULTIPLIER = 4;
constexpr int MASTER_ENABLE_REG = 0x26;
constexpr int32_t NEVER = 0x40000000;

// The console inverts the duty cycle of the older handheld's table.
constexpr int dutyLength[4] = {1, 2, 4, 6};
constexpr int dutyOffset[4] = {1, 1, 3, 7};
// 0 %, 100 %, 50 %, 25 %, and 75 % for the codes with bit 7 set.
constexpr int waveVolume[8] = {0, 4, 2, 1, 3, 3, 3, 3};
constexpr int noiseDivisor[8] = {1, 2, 4, 6, 8, 10, 12, 14};
constexpr int maxLength[4] = {64, 64, 256, 64};

constexpr uint8_t initialWave[16] = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
                                     0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};

// A noise channel that is triggered over and over between two runs would otherwise push its
// next clock (and the arithmetic on it) past the 32-bit range.
constexpr int32_t MAX_NOISE_DELAY = NEVER;

// Eleven bits: 0xD6 in register 3 and 0x86 in register 4 give 0x6D6, or 1750. The result is at
// most 2047, so 2048 minus it is never 0 and the run methods can divide by their periods.
int frequencyOf(const uint8_t* r) { return r[3] | ((r[4] & 7) << 8); }
bool toneDacOn(const uint8_t* r) { return (r[2] & 0xF8) != 0; }
bool waveDacOn(const uint8_t* r) { return (r[0] & 0x80) != 0; }

}  // namespace

Legacy_Sound_Unit::Legacy_Sound_Unit() {
  std::memset(regs, 0, sizeof regs);
  for (int i = 0; i < CHANNEL_COUNT; i++) {
    Channel& ch = channels[i];
    std::memset(static_cast<void*>(&ch), 0, sizeof ch);
    ch.regs = regs + 5 * i;
    ch.dacOffLevel = i == WAVE ? -7 : 0;
    reset_channel(i);
  }
}

void Legacy_Sound_Unit::connect_channel(int index, Blip_Buffer* centre, Blip_Buffer* left,
                                        Blip_Buffer* right) {
  Channel& ch = channels[index];
  silence(ch);
  ch.outputs[0] = nullptr;
  // The index is the left bit times 2 plus the right bit, as select_output builds it; 0 means no
  // output.
  ch.outputs[1] = right;
  ch.outputs[2] = left;
  ch.outputs[3] = centre;
  // The routing register picks among the new buffers; after a reset it is 0, so a reset
  // channel stays without output until the program routes it.
  ch.output = nullptr;
  select_output(index, regs[0x25 - FIRST_REGISTER]);
}

void Legacy_Sound_Unit::set_master_gain(double volume) {
  if (volume == masterVolume) return;
  masterVolume = volume;
  update_volumes();
}

void Legacy_Sound_Unit::update_volumes() {
  const uint8_t master = regs[0x24 - FIRST_REGISTER];
  // The larger of the two sides' master volumes applies to both.
  const int side = std::max(master & 7, (master >> 4) & 7);
  const double volume = masterVolume * 0.6 / 4 / 15 / 8 * (side + 1);
  toneSynth.set_volume(volume);
  commonSynth.set_volume(volume);
}

void Legacy_Sound_Unit::reset_channel(int index) {
  Channel& ch = channels[index];
  ch.output = nullptr;
  ch.lastAmplitude = 0;
  ch.levelPeak = 0;
  ch.phase = 0;
  ch.enabled = false;
  ch.volume = 0;
  ch.envelopeDelay = 0;
  ch.envelopeRunning = false;
  ch.sweepFrequency = 0;
  ch.sweepDelay = 0;
  ch.sweepRunning = false;
  ch.negateUsed = false;
  switch (index) {
    case WAVE:
      ch.delay = 0;
      break;
    case NOISE:
      ch.delay = 16;
      ch.divider = 0;
      break;
    default:
      ch.delay = NEVER;  // not clocked before a trigger
      break;
  }
}

void Legacy_Sound_Unit::reset_unit() {
  // The console's variant: the switched-off DACs rest at these levels with or without click
  // reduction, so the flag is only kept.
  for (int i = 0; i < CHANNEL_COUNT; i++) channels[i].dacOffLevel = i == WAVE ? -7 : 0;
  frameTime = 0;
  lastRunTime = 0;
  framePhase = 0;
  std::memset(regs, 0, WAVE_RAM - FIRST_REGISTER);
  for (int i = 0; i < CHANNEL_COUNT; i++) reset_channel(i);
  update_volumes();
  for (int i = 0; i < CHANNEL_COUNT; i++) channels[i].lengthCounter = maxLength[i];
  // Both passes land in bank 1: the master enable is off, so the bank select writes are dropped.
  for (uint8_t select : {uint8_t(0x40), uint8_t(0)}) {
    legacy_write(0, 0x1A, select);
    for (int i = 0; i < 16; i++) legacy_write(0, WAVE_RAM + i, initialWave[i]);
  }
  // One sequencer step lasts 8192 * 4 = 32768 cycles, which is 512 steps a second at 16777216 Hz.
  framePeriod = 8192;
}

void Legacy_Sound_Unit::silence(Channel& ch) {
  const int32_t old = ch.lastAmplitude;
  if (old == 0) return;
  ch.lastAmplitude = 0;
  if (ch.output != nullptr) {
    ch.output->mark_modified();
    commonSynth.step(lastRunTime, -old, ch.output);
  }
}

void Legacy_Sound_Unit::write_level(Channel& ch, int32_t time, int32_t level) {
  ch.output->mark_modified();
  note_level(ch, level);
  if (level != ch.lastAmplitude) {
    commonSynth.step(time, level - ch.lastAmplitude, ch.output);
    ch.lastAmplitude = level;
  }
}

void Legacy_Sound_Unit::select_output(int index, uint8_t routing) {
  Channel& ch = channels[index];
  // For channel 2, a routing of 0x44 gives 3, the centre; 0x40 gives 2, left; 0x04 gives 1, right.
  const int select = (((routing >> (index + 4)) & 1) << 1) | ((routing >> index) & 1);
  Blip_Buffer* output = ch.outputs[select];
  if (output != ch.output) {
    silence(ch);
    ch.output = output;
  }
}

// --- frame sequencer ---

void Legacy_Sound_Unit::run_until(int32_t time) {
  time = std::max(time, lastRunTime);
  for (;;) {
    const int32_t t = std::min(time, frameTime);
    // Every channel runs, even over no time: the run writes each channel's level as of now
    // (a write earlier in this cycle may have changed it) under the synth volume of now, before
    // a later change of the master gain applies.
    run_tone(channels[TONE1], lastRunTime, t);
    run_tone(channels[TONE2], lastRunTime, t);
    run_wave(channels[WAVE], lastRunTime, t);
    run_noise(channels[NOISE], lastRunTime, t);
    lastRunTime = t;
    if (t == time) break;
    frame_sequencer_step();
  }
}

void Legacy_Sound_Unit::frame_sequencer_step() {
  frameTime += framePeriod * CLOCK_MULTIPLIER;
  switch (framePhase++) {
    case 2:
    case 6:
      clock_sweep();
      [[fallthrough]];
    case 0:
    case 4:
      for (Channel& ch : channels) clock_length(ch);
      break;
    case 7:
      clock_envelope(channels[TONE1]);
      clock_envelope(channels[TONE2]);
      clock_envelope(channels[NOISE]);
      framePhase = 0;
      break;
    default:
      break;
  }
}

void Legacy_Sound_Unit::clock_length(Channel& ch) {
  if ((ch.regs[4] & 0x40) && ch.lengthCounter != 0) {
    if (--ch.lengthCounter == 0) ch.enabled = false;
  }
}

void Legacy_Sound_Unit::clock_envelope(Channel& ch) {
  if (!ch.envelopeRunning) return;
  if (--ch.envelopeDelay > 0) return;
  const int period = ch.regs[2] & 7;
  ch.envelopeDelay = period != 0 ? period : 8;
  if (period == 0) return;
  // A step beyond 0 or 15 is not taken: it ends the envelope until the next trigger, and the
  // volume stays at its limit.
  const int volume = ch.volume + ((ch.regs[2] & 0x08) ? 1 : -1);
  if (volume < 0 || volume > 15)
    ch.envelopeRunning = false;
  else
    ch.volume = volume;
}

void Legacy_Sound_Unit::clock_sweep() {
  Channel& ch = channels[TONE1];
  if (--ch.sweepDelay > 0) return;
  const int period = (ch.regs[0] >> 4) & 7;
  ch.sweepDelay = period != 0 ? period : 8;
  if (ch.sweepRunning && period != 0) {
    compute_sweep(true);
    // The second pass tests the next sweep without storing it. At 1024 with shift 1 the first
    // stores 1536; the second gets 1536 + 768 = 2304, above 2047, and stops the channel.
    compute_sweep(false);
  }
}

void Legacy_Sound_Unit::compute_sweep(bool store) {
  Channel& ch = channels[TONE1];
  const int shift = ch.regs[0] & 7;
  // Shift 0 makes delta the whole frequency, so an upward sweep from 1024 on overflows even though
  // nothing would be stored.
  const int delta = ch.sweepFrequency >> shift;
  ch.negateUsed = (ch.regs[0] & 0x08) != 0;
  const int updated = ch.negateUsed ? ch.sweepFrequency - delta : ch.sweepFrequency + delta;
  if (updated > 2047) {
    ch.enabled = false;
  } else if (shift != 0 && store) {
    ch.sweepFrequency = updated;
    // Written back to the registers because run_tone takes its frequency from them; the upper bits
    // of register 4 are kept.
    ch.regs[3] = uint8_t(updated);
    ch.regs[4] = uint8_t((ch.regs[4] & ~7) | ((updated >> 8) & 7));
  }
}

// --- register writes ---

void Legacy_Sound_Unit::legacy_write(int32_t time, int reg, uint8_t value) {
  if (reg < FIRST_REGISTER || reg >= REGISTER_END) return;
  if (!(regs[MASTER_ENABLE_REG - FIRST_REGISTER] & 0x80) && reg < MASTER_ENABLE_REG) return;
  run_until(time);

  if (reg >= WAVE_RAM) {
    // The CPU reaches the bank that is not playing.
    const bool bankSelect = (regs[0x1A - FIRST_REGISTER] & 0x40) != 0;
    // While bank 1 is selected for playing, the CPU writes bank 0, the first 16 bytes, and the
    // other way round.
    regs[(WAVE_RAM - FIRST_REGISTER) + (bankSelect ? 0 : 16) + (reg - WAVE_RAM)] = value;
    return;
  }
  const uint8_t oldValue = regs[reg - FIRST_REGISTER];
  regs[reg - FIRST_REGISTER] = value;

  if (reg < 0x24) {
    const int index = (reg - FIRST_REGISTER) / 5;
    write_channel_register(index, (reg - FIRST_REGISTER) - 5 * index, oldValue, value);
  } else if (reg == 0x24) {
    if (value != oldValue) {
      // Silenced at the old volume: a step written after update_volumes has another size and would
      // not cancel the level in the buffer.
      for (Channel& ch : channels) silence(ch);
      update_volumes();
    }
  } else if (reg == 0x25) {
    for (int i = 0; i < CHANNEL_COUNT; i++) select_output(i, value);
  } else if (reg == MASTER_ENABLE_REG) {
    if ((value ^ oldValue) & 0x80) {
      framePhase = 0;
      for (Channel& ch : channels) silence(ch);
      std::memset(regs, 0, WAVE_RAM - FIRST_REGISTER);
      for (int i = 0; i < CHANNEL_COUNT; i++) {
        reset_channel(i);
        channels[i].lengthCounter = maxLength[i];
      }
      regs[MASTER_ENABLE_REG - FIRST_REGISTER] = value;
    }
  }
}

bool Legacy_Sound_Unit::write_length_and_trigger(Channel& ch, uint8_t oldValue, uint8_t value,
                                                 int maximum) {
  const bool lengthEnabled = (value & 0x40) != 0;
  // With an odd frame phase the next sequencer step clocks no lengths; enabling the length
  // then clocks it once at once.
  const bool oddPhase = (framePhase & 1) != 0;
  if (oddPhase && !(oldValue & 0x40) && ch.lengthCounter != 0 && lengthEnabled) ch.lengthCounter--;
  const bool trigger = (value & 0x80) != 0;
  if (trigger) {
    ch.enabled = true;
    // In an odd phase, a counter of 1 drops to 0 as the length is enabled; a trigger in the same
    // write then reloads 64 and takes one off, leaving 63.
    if (ch.lengthCounter == 0) {
      ch.lengthCounter = maximum;
      if (oddPhase && lengthEnabled) ch.lengthCounter--;
    }
  }
  if (ch.lengthCounter == 0) ch.enabled = false;
  return trigger;
}

void Legacy_Sound_Unit::write_envelope(Channel& ch, uint8_t oldValue, uint8_t value) {
  if (!(value & 0xF8)) ch.enabled = false;
  // The volume moves when the envelope register changes under a running channel.
  int v = ch.volume;
  // From volume 5, a change from down to up with an old period other than 0 gives 7, then 16 - 7 =
  // 9; a change from up to down gives 16 - 5 = 11.
  if ((oldValue ^ value) & 0x08) {
    if (!(oldValue & 0x08)) {
      v++;
      if (oldValue & 7) v++;
    }
    v = 16 - v;
  } else if ((oldValue & 0x0F) == 0x08) {
    v++;
  }
  ch.volume = v & 15;
  // Period 0 loads a delay of 8. When a period is now set, the delay of 1 makes clock_envelope
  // move a running envelope at once, by the new register value.
  if ((value & 7) != 0 && ch.envelopeDelay == 8) {
    ch.envelopeDelay = 1;
    clock_envelope(ch);
  }
}

void Legacy_Sound_Unit::trigger_envelope(Channel& ch) {
  ch.volume = ch.regs[2] >> 4;
  const int period = ch.regs[2] & 7;
  ch.envelopeDelay = period != 0 ? period : 8;
  ch.envelopeRunning = true;
  // In phase 7 the next sequencer step clocks the envelopes; the extra count keeps it from
  // shortening the first wait.
  if (framePhase == 7) ch.envelopeDelay++;
  if (!toneDacOn(ch.regs)) ch.enabled = false;
}

void Legacy_Sound_Unit::write_channel_register(int index, int reg, uint8_t oldValue,
                                               uint8_t value) {
  Channel& ch = channels[index];
  if (index == WAVE) {
    switch (reg) {
      case 0:
        if (!(value & 0x80)) ch.enabled = false;
        break;
      case 1:
        ch.lengthCounter = 256 - value;
        break;
      case 4:
        if (write_length_and_trigger(ch, oldValue, value, 256)) {
          if (!waveDacOn(ch.regs)) ch.enabled = false;
          // The old sampleByte plays on until the first clock, which goes straight to sample 1 of
          // the selected bank.
          ch.phase = 0;
          ch.delay = (2048 - frequencyOf(ch.regs)) * 8 + 24;
        }
        break;
      default:
        break;
    }
    return;
  }

  if (index == TONE1 && reg == 0) {
    // Once a sweep was computed downwards, clearing the direction bit stops the channel.
    if (ch.sweepRunning && ch.negateUsed && !(value & 0x08)) ch.enabled = false;
    return;
  }
  switch (reg) {
    case 1:
      ch.lengthCounter = 64 - (value & 63);
      break;
    case 2:
      write_envelope(ch, oldValue, value);
      break;
    case 4:
      if (write_length_and_trigger(ch, oldValue, value, 64)) {
        trigger_envelope(ch);
        if (index == NOISE) {
          ch.lfsr = 0x7FFF;
          ch.delay = std::min(ch.delay + 32, MAX_NOISE_DELAY);
        } else {
          const int frequency = frequencyOf(ch.regs);
          // Keeps the place within the 16-cycle grid: a delay of 37 at frequency 1750 becomes 5 +
          // 298 * 16 = 4773.
          ch.delay = (ch.delay & 15) + (2048 - frequency) * 16;
          if (index == TONE1) {
            ch.sweepFrequency = frequency;
            ch.negateUsed = false;
            const int period = (ch.regs[0] >> 4) & 7;
            ch.sweepDelay = period != 0 ? period : 8;
            ch.sweepRunning = (ch.regs[0] & 0x77) != 0;
            // An early overflow test: a frequency too high for the first sweep stops the channel
            // that was just triggered.
            if (ch.regs[0] & 7) compute_sweep(false);
          }
        }
      }
      break;
    default:
      break;
  }
}

void Legacy_Sound_Unit::finish_frame(int32_t frameLength) {
  run_until(frameLength);
  // The channels' delays count from lastRunTime, so they need no change when the times move back.
  frameTime -= frameLength;
  lastRunTime -= frameLength;
}

// --- channel runs ---

void Legacy_Sound_Unit::run_tone(Channel& ch, int32_t start, int32_t end) {
  const int code = ch.regs[1] >> 6;
  const int duty = 8 - dutyLength[code];
  const int offset = dutyOffset[code] - dutyLength[code];
  int ph = (ch.phase + offset) & 7;
  const int frequency = frequencyOf(ch.regs);

  int vol = 0;
  if (ch.output != nullptr) {
    int level = ch.dacOffLevel;
    if (toneDacOn(ch.regs)) {
      vol = ch.enabled ? ch.volume : 0;
      level = -(vol >> 1);
      if (frequency >= 2042 && ch.delay < 32 * CLOCK_MULTIPLIER) {
        // Above hearing: the average of the wave instead of the wave.
        level += (vol * duty) >> 3;
        vol = 0;
      }
      if (ph < duty) {
        level += vol;
        vol = -vol;
      }
    }
    write_level(ch, start, level);
  }

  int32_t time = start + ch.delay;
  if (time < end) {
    const int32_t period = (2048 - frequency) * 4 * CLOCK_MULTIPLIER;
    if (vol == 0) {
      const int32_t count = (end - time + period - 1) / period;
      ph = (ph + count) & 7;
      time += count * period;
    } else {
      int delta = vol;
      do {
        ph = (ph + 1) & 7;
        if (ph == 0 || ph == duty) {
          note_level(ch, ch.lastAmplitude + vol);
          toneSynth.step(time, delta, ch.output);
          delta = -delta;
        }
        time += period;
      } while (time < end);
      if (delta != vol) ch.lastAmplitude -= delta;
    }
    ch.phase = (ph - offset) & 7;
  }
  ch.delay = time - end;
}

void Legacy_Sound_Unit::run_wave(Channel& ch, int32_t start, int32_t end) {
  const int mul = waveVolume[ch.regs[2] >> 5];
  const int frequency = frequencyOf(ch.regs);
  bool playing = false;
  if (ch.output != nullptr) {
    int level = -7;
    if (waveDacOn(ch.regs)) {
      level = 128;  // the average level of a tone above hearing
      if (frequency <= 2043 || ch.delay > 15 * CLOCK_MULTIPLIER) {
        playing = ch.enabled && mul != 0;
        const int nibble = (ch.phase & 1) ? ch.sampleByte & 0x0F : ch.sampleByte >> 4;
        level = playing ? nibble * 16 : 0;
      }
      level = (level * mul >> 6) - 7;
    }
    write_level(ch, start, level);
  }

  int32_t time = start + ch.delay;
  if (time < end) {
    const uint8_t control = ch.regs[0];
    const bool twoBanks = (control & 0x20) != 0;
    const bool bankSelect = (control & 0x40) != 0;
    const int mask = twoBanks ? 63 : 31;
    const int flip = twoBanks && bankSelect ? 32 : 0;
    const uint8_t* wave = regs + (WAVE_RAM - FIRST_REGISTER) + (!twoBanks && bankSelect ? 16 : 0);
    const int32_t period = (2048 - frequency) * 2 * CLOCK_MULTIPLIER;
    int ph = ((ch.phase ^ flip) + 1) & mask;
    if (!playing) {
      const int32_t count = (end - time + period - 1) / period;
      ph = (ph + count) & mask;
      time += count * period;
    } else {
      int amplitude = ch.lastAmplitude + 7;
      do {
        const uint8_t byte = wave[ph >> 1];
        const int nibble = ((ph & 1) ? byte & 0x0F : byte >> 4) * 16;
        ph = (ph + 1) & mask;
        const int next = nibble * mul >> 6;
        if (next != amplitude) {
          note_level(ch, next - 7);
          commonSynth.step(time, next - amplitude, ch.output);
          amplitude = next;
        }
        time += period;
      } while (time < end);
      ch.lastAmplitude = amplitude - 7;
    }
    ph = (ph - 1) & mask;
    if (ch.enabled) ch.sampleByte = wave[ph >> 1];
    ch.phase = ph ^ flip;
  }
  ch.delay = time - end;
}

void Legacy_Sound_Unit::run_noise(Channel& ch, int32_t start, int32_t end) {
  int vol = 0;
  if (ch.output != nullptr) {
    int level = ch.dacOffLevel;
    if (toneDacOn(ch.regs)) {
      vol = ch.enabled ? ch.volume : 0;
      level = -(vol >> 1);
      if (!(ch.lfsr & 1)) {
        level += vol;
        vol = -vol;
      }
      // The console's noise is the inverse of the older handheld's.
      level = -level;
      vol = -vol;
    }
    write_level(ch, start, level);
  }

  // The divider counts down once per period1; the LFSR is clocked when it passes the middle of
  // each per2 block of counts.
  const uint8_t control = ch.regs[3];
  const int32_t period1 = noiseDivisor[control & 7] * CLOCK_MULTIPLIER;
  const int shift = control >> 4;
  const int32_t per2 = 8 << shift;
  const int32_t extra = (end - start) - ch.delay;
  int32_t time = start + ch.delay + ((ch.divider ^ (per2 >> 1)) & (per2 - 1)) * period1;
  const int32_t count = extra < 0 ? 0 : (extra + period1 - 1) / period1;
  ch.divider = (ch.divider - count) & 0x1FFFF;
  ch.delay = count * period1 - extra;

  // A stopped channel's register is set afresh by the trigger that restarts it, so its clocks
  // need not be counted (an idle noise channel would otherwise clock every 32 cycles).
  if (shift >= 14 || time >= end || !ch.enabled) return;
  const int32_t period = period1 * per2;
  const uint32_t mask = (control & 0x08) ? 0xBFBF : 0xBFFF;
  uint32_t lfsr = ch.lfsr;
  const uint32_t feedback = ~mask & 0xFFFF;
  if (vol == 0) {
    // Silent: the register only moves on, without a branch on its random bits.
    do {
      const uint32_t changed = lfsr + 1;
      lfsr = ((lfsr >> 1) & mask) | (feedback & (0u - ((changed >> 1) & 1)));
      time += period;
    } while (time < end);
  } else {
    int delta = -vol;
    do {
      const uint32_t changed = lfsr + 1;
      lfsr = (lfsr >> 1) & mask;
      if (changed & 2) {
        lfsr |= feedback;
        delta = -delta;
        note_level(ch, ch.lastAmplitude + vol);
        commonSynth.step(time, delta, ch.output);
      }
      time += period;
    } while (time < end);
    if (delta == vol) ch.lastAmplitude += delta;
  }
  ch.lfsr = lfsr;
}

float Legacy_Sound_Unit::take_level(int index) {
  Channel& ch = channels[index];
  // The largest distance: a tone or noise at volume 15 reaches 8 (it swings from -7 to 8), a
  // wave at 100 % 15 (from its rest at -7 to 8).
  const float full = index == WAVE ? 15.0f : 8.0f;
  const float level = std::min(float(ch.levelPeak) / full, 1.0f);
  // Every run notes the level it starts from, so a held level shows again in the next read.
  ch.levelPeak = 0;
  return level;
}

Legacy_Sound_Unit::Channel_View Legacy_Sound_Unit::view(int index) const {
  const Channel& ch = channels[index];
  Channel_View v{};
  v.enabled = ch.enabled;
  v.hasOutput = ch.output != nullptr;
  // For the noise channel this is the raw register 3; likewise the wave channel's volume below is
  // the raw code, not a loudness.
  v.frequency = index == NOISE ? ch.regs[3] : frequencyOf(ch.regs);
  v.volume = index == WAVE ? ch.regs[2] >> 5 : ch.volume;
  v.lengthLeft = ch.lengthCounter;
  v.lengthEnabled = (ch.regs[4] & 0x40) != 0;
  v.lfsr = ch.lfsr;
  return v;
}
