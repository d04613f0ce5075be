// Test helper: renders programs to 16-bit stereo and measures what they played.
#include "tests/support/sound_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gsf/gsf_image.h"
#include "psf/psf.h"

namespace testing_support {

namespace {

// Plays a program for a set stretch of emulated time, keeps the sound in memory and reduces one
// channel of it to level and pitch. A render by name becomes a render by path; the path and
// raw-byte routes each create a machine around a local sink and pass both to one shared routine,
// which runs the machine and moves the sink's buffers into the result. The machine's options hold
// a pointer to the sink, so the sink must outlive the machine. Measuring needs only the finished
// samples.
GBAMachineOptions machineOptions(const RunOptions& options, GBASoundOut* sink) {
  return {options.interpolation != 0, options.declick != 0, sink};
}

// Takes ownership of the machine and destroys it before the sink's buffers are moved out. A null
// machine yields an empty Capture with ok still false.
Capture run(GBASystem* gba, recording_sink& sink, const RunOptions& options) {
  Capture capture;
  if (gba == nullptr) return capture;
  setMachineChannelMask(gba, options.channelMask);
  runMachineUntil(gba, uint64_t(std::llround(options.seconds * MACHINE_CYCLES_PER_SECOND)));
  destroyMachine(gba);
  capture.samples = std::move(sink.samples);
  capture.write_sizes = std::move(sink.write_sizes);
  capture.ok = true;
  return capture;
}

}  // namespace

void recording_sink::write(const void* data, size_t bytes) {
  write_sizes.push_back(bytes);
  const size_t old = samples.size();
  // An odd last byte is dropped: 7 bytes add 3 samples and copy 6 bytes, while write_sizes still
  // records 7.
  samples.resize(old + bytes / 2);
  std::memcpy(samples.data() + old, data, bytes / 2 * 2);
}

Capture renderGsfFile(const std::string& path, const RunOptions& options) {
  gsf_rom_image image;
  if (psf_open_chain(path.c_str(), &psf_stdio_io, 0x22, gsf_rom_image_add, &image, nullptr, nullptr) <
      0)
    return {};
  recording_sink sink;
  return run(createMachine(image.bytes, image.capacity, image.entry, machineOptions(options, &sink)),
             sink, options);
}

Capture renderBytes(const std::vector<uint8_t>& bytes, const RunOptions& options, uint32_t entry) {
  if (bytes.empty()) return {};
  recording_sink sink;
  return run(createMachine(bytes.data(), uint32_t(bytes.size()), entry,
                           machineOptions(options, &sink)),
             sink, options);
}

Capture renderProgram(const std::string& name, const RunOptions& options) {
  return renderGsfFile(std::string(GBA_PROGRAMS_DIR) + "/" + name + ".gsf", options);
}

Channel_Stats measure(const std::vector<int16_t>& stereo, int channel, size_t from) {
  Channel_Stats stats;
  const size_t frames = stereo.size() / 2;
  // Also keeps n above zero for the divisions below; the result is all zeros.
  if (from >= frames) return stats;
  const size_t n = frames - from;
  double sum = 0;
  for (size_t i = from; i < frames; i++) sum += stereo[2 * i + channel];
  stats.mean = sum / double(n);
  double squares = 0;
  for (size_t i = from; i < frames; i++) {
    const int v = stereo[2 * i + channel];
    squares += (v - stats.mean) * (v - stats.mean);
    stats.peak = std::max(stats.peak, std::abs(v));
  }
  stats.rms = std::sqrt(squares / double(n));
  // Pitch: rising crossings of the mean, with a little hysteresis against ripple; the time
  // between the first and the last crossing, interpolated between samples.
  const double hysteresis = stats.rms * 0.25;
  double first = -1, last = -1;
  int crossings = 0;
  bool below = false;
  for (size_t i = from + 1; i < frames; i++) {
    const double v = stereo[2 * i + channel] - stats.mean;
    if (v < -hysteresis) below = true;
    const double prev = stereo[2 * (i - 1) + channel] - stats.mean;
    if (below && prev < 0 && v >= 0) {
      // With prev = -30 and v = 10 the crossing lies 30/40 of the way from frame i - 1 to frame i.
      const double at = double(i - 1) + (-prev) / (v - prev);
      if (first < 0) first = at;
      last = at;
      crossings++;
      below = false;
    }
  }
  // Five crossings enclose four periods: spread over 400 frames they give 4 / 400 * 44100 = 441
  // Hz. With fewer than two, hertz stays 0.
  if (crossings > 1) stats.hertz = (crossings - 1) / (last - first) * PLAYED_RATE;
  return stats;
}

}  // namespace testing_support
