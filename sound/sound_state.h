// The sound part's own state inside the machine record: Direct Sound channels, synths, buffers.
// Private interface of the sound units.
#pragma once

#include <cstdint>

#include "sound/blip_buffer.h"
#include "sound/legacy_sound.h"
#include "sound/multi_buffer.h"

struct GBASystem;

constexpr int SOUND_SAMPLE_RATE = 44100;
constexpr int SOUND_BLOCK_VALUES = SOUND_SAMPLE_RATE / 60 * 4 / 2;  // 1470

struct Direct_Sound_Channel {
  int index;            // 0 for A, 1 for B
  Blip_Buffer* output;  // none, or one of the stereo buffer's three
  int32_t lastTime;     // cycles within the frame of the last sample output
  int32_t lastAmplitude;
  int32_t peak;  // the largest magnitude played since the last level read (0-128)
  int shift;     // 1 plays the channel at 50 %
  int readIndex;
  int writeIndex;
  int32_t count;  // bytes written and not yet consumed; may exceed 32
  int8_t fifo[32];
  int8_t currentSample;
  int timer;
  bool enabled;
};

struct GBASound {
  double filterFactor = 0.5;
  double masterVolume = 1.0;
  int32_t channelEnableMask = 0x3FF;
  Direct_Sound_Channel directSound[2] = {};
  Legacy_Sound_Unit* legacy = nullptr;  // owned
  Stereo_Buffer* stereo = nullptr;      // owned
  Band_Synth<16> pcmSynth[3];
  int16_t outputBlock[SOUND_BLOCK_VALUES] = {};
};

// The PCM synth for a Direct Sound sample that follows the previous one after this many cycles,
// with the interpolation option on: slowly clocked samples get the lower cut-offs.
int pcm_synth_for_spacing(uint32_t cycles);

// Cycles since the start of the current sound frame.
int32_t sound_now(const GBASystem* gba);
