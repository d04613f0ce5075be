// Test helper: runs a program for a number of emulated seconds and keeps the 16-bit stereo it
// made, plus measurements of that sound (level, pitch) for the sound tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emu/machine.h"

namespace testing_support {

// The emulator makes this many stereo frames per emulated second; players play them as 44100.
constexpr double CONSOLE_FRAMES_PER_SECOND = MACHINE_CYCLES_PER_SECOND * 172.0 / 65536;  // 44032
constexpr double PLAYED_RATE = 44100.0;

// Keeps everything written to it, and how each write was cut.
class recording_sink : public GBASoundOut {
 public:
  void write(const void* data, size_t bytes) override;
  std::vector<int16_t> samples;     // interleaved, left first
  std::vector<size_t> write_sizes;  // bytes of each write
};

struct Capture {
  std::vector<int16_t> samples;     // interleaved stereo, left first
  std::vector<size_t> write_sizes;  // bytes of each sink write
  bool ok = false;                  // false when the program could not be loaded or booted
  size_t frames() const { return samples.size() / 2; }
};

struct RunOptions {
  double seconds = 1.0;
  int interpolation = 0;
  int declick = 0;
  int32_t channelMask = SOUND_ALL_CHANNELS;  // see setMachineChannelMask
};

// Loads a packed .gsf / .minigsf (with its libraries) and runs it as a decode start does, for
// the given emulated time, without skipping the opening silence.
Capture renderGsfFile(const std::string& path, const RunOptions& options = {});
// The same for raw program bytes placed at the start of ROM (or work RAM for a 0x02xxxxxx entry).
Capture renderBytes(const std::vector<uint8_t>& bytes, const RunOptions& options = {},
                    uint32_t entry = 0x08000000);
// A built test program by name (GBA_PROGRAMS_DIR/<name>.gsf).
Capture renderProgram(const std::string& name, const RunOptions& options = {});

// Measurements over one channel (0 left, 1 right) from frame `from` on.
struct Channel_Stats {
  double rms = 0;  // around the mean
  double mean = 0;
  int peak = 0;      // largest magnitude
  double hertz = 0;  // pitch from the rising mean crossings, as played at 44100 Hz
};
Channel_Stats measure(const std::vector<int16_t>& stereo, int channel, size_t from = 0);

}  // namespace testing_support
