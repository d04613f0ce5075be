// The four legacy channels (two tones, wave, noise) with their frame sequencer, as steps.
// Private interface of the emulator library.
#pragma once

#include <cstdint>

#include "sound/blip_buffer.h"

// Times are CPU cycles within the current sound frame; every period of the older handheld's
// clock is four CPU cycles, so the unit runs on the CPU clock directly.
class Legacy_Sound_Unit {
 public:
  enum { TONE1, TONE2, WAVE, NOISE, CHANNEL_COUNT };
  // Register numbers as the older handheld numbers them: 0x10-0x2F control, 0x30-0x3F wave RAM.
  enum { FIRST_REGISTER = 0x10, WAVE_RAM = 0x30, REGISTER_END = 0x40 };

  Legacy_Sound_Unit();

  void legacy_write(int32_t time, int reg, uint8_t value);
  // Brings every channel up to the time without a register write.
  void run_to(int32_t time) { run_until(time); }
  // Runs to the end of the frame and starts the next one.
  void finish_frame(int32_t frameLength);
  // Buffers the channel may play into (all null for none); the routing register picks one.
  void connect_channel(int channel, Blip_Buffer* centre, Blip_Buffer* left, Blip_Buffer* right);
  void set_master_gain(double volume);
  void set_click_reduction(bool on) { clickReduction = on; }
  // Power-on state of the console's variant of the unit.
  void reset_unit();

  bool channel_active(int channel) const { return channels[channel].enabled; }
  // The channel's loudest amplitude since the last call, 0 to 1, for level meters: measured
  // from the level the channel rests at (the wave channel's is off zero).
  float take_level(int channel);

  // Read-only views for inspection.
  struct Channel_View {
    bool enabled;
    bool hasOutput;
    int frequency;  // 11-bit register value (for noise: the raw frequency register)
    int volume;     // envelope volume 0-15 (wave: volume code)
    int lengthLeft;
    bool lengthEnabled;
    uint32_t lfsr;  // noise only
  };
  Channel_View view(int channel) const;
  uint8_t register_value(int reg) const { return regs[reg - FIRST_REGISTER]; }
  // The 32 wave RAM bytes, bank 0 then bank 1.
  const uint8_t* wave_ram() const { return regs + (WAVE_RAM - FIRST_REGISTER); }

 private:
  struct Channel {
    Blip_Buffer* outputs[4];  // none, right, left, centre: indexed by (left bit * 2 + right bit)
    Blip_Buffer* output;
    uint8_t* regs;  // the channel's five registers
    int32_t delay;
    int32_t lengthCounter;
    int32_t phase;
    bool enabled;
    int32_t lastAmplitude;
    int32_t dacOffLevel;
    // The largest distance from the resting level of the amplitudes handed to the synthesis
    // since the last level read.
    int32_t levelPeak;
    // tone and noise
    int32_t volume;
    int32_t envelopeDelay;
    bool envelopeRunning;
    // tone 1
    int32_t sweepFrequency;
    int32_t sweepDelay;
    bool sweepRunning;
    bool negateUsed;
    // wave
    uint8_t sampleByte;
    // noise
    int32_t divider;
    uint32_t lfsr;
  };

  void run_until(int32_t time);
  void frame_sequencer_step();
  void clock_length(Channel& ch);
  void clock_envelope(Channel& ch);
  void clock_sweep();
  void compute_sweep(bool store);
  void silence(Channel& ch);
  void reset_channel(int index);
  void write_level(Channel& ch, int32_t time, int32_t level);
  static void note_level(Channel& ch, int32_t level) {
    const int32_t distance =
        level < ch.dacOffLevel ? ch.dacOffLevel - level : level - ch.dacOffLevel;
    ch.levelPeak = distance > ch.levelPeak ? distance : ch.levelPeak;
  }
  void write_channel_register(int index, int reg, uint8_t oldValue, uint8_t value);
  bool write_length_and_trigger(Channel& ch, uint8_t oldValue, uint8_t value, int maxLength);
  void write_envelope(Channel& ch, uint8_t oldValue, uint8_t value);
  void trigger_envelope(Channel& ch);
  void update_volumes();
  void select_output(int index, uint8_t routing);

  void run_tone(Channel& ch, int32_t start, int32_t end);
  void run_wave(Channel& ch, int32_t start, int32_t end);
  void run_noise(Channel& ch, int32_t start, int32_t end);

  uint8_t regs[REGISTER_END - FIRST_REGISTER + 16];  // + wave RAM bank 1 right after bank 0
  Channel channels[CHANNEL_COUNT];
  int32_t frameTime = 0;
  int32_t framePhase = 0;
  int32_t lastRunTime = 0;
  int32_t framePeriod = 8192;
  double masterVolume = 1.0;
  bool clickReduction = false;
  Band_Synth<12> toneSynth;
  Band_Synth<8> commonSynth;
};
