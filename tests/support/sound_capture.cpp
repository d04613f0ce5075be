// Test helper: renders programs to 16-bit stereo and measures what they played.
#include "tests/support/sound_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/system.h"
#include "gsf/gsf_boot.h"
#include "gsf/gsf_image.h"
#include "psf/psf.h"
#include "sound/sound.h"

namespace testing_support {

namespace {

void* file_open(const char* path) { return std::fopen(path, "rb"); }
size_t file_read(void* buffer, size_t size, size_t count, void* handle) {
  return std::fread(buffer, size, count, static_cast<FILE*>(handle));
}
int file_seek(void* handle, int64_t offset, int whence) {
  return fseeko(static_cast<FILE*>(handle), off_t(offset), whence) == 0 ? 0 : -1;
}
int file_close(void* handle) { return std::fclose(static_cast<FILE*>(handle)); }
int64_t file_tell(void* handle) { return ftello(static_cast<FILE*>(handle)); }
const psf_io_callbacks stdio_io = {"/", file_open, file_read, file_seek, file_close, file_tell};

Capture run(GBASystem* gba, recording_sink& sink, const RunOptions& options) {
  Capture capture;
  if (gba == nullptr) return capture;
  audio_set_channel_mask(gba, options.channelMask);
  const uint64_t target = uint64_t(std::llround(options.seconds * 16777216.0));
  while (gba->totalCycles < target) runSlice(gba);
  deleteSystem(gba);
  capture.samples = std::move(sink.samples);
  capture.write_sizes = std::move(sink.write_sizes);
  capture.ok = true;
  return capture;
}

}  // namespace

void recording_sink::write(const void* data, size_t bytes) {
  write_sizes.push_back(bytes);
  const size_t old = samples.size();
  samples.resize(old + bytes / 2);
  std::memcpy(samples.data() + old, data, bytes / 2 * 2);
}

Capture renderGsfFile(const std::string& path, const RunOptions& options) {
  gsf_rom_image image;
  if (psf_open_chain(path.c_str(), &stdio_io, 0x22, gsf_rom_image_add, &image, nullptr, nullptr) <
      0)
    return {};
  recording_sink sink;
  return run(gsf_boot_system(image, options.interpolation, options.declick, &sink), sink, options);
}

Capture renderBytes(const std::vector<uint8_t>& bytes, const RunOptions& options, uint32_t entry) {
  if (bytes.empty()) return {};
  recording_sink sink;
  return run(gsf_boot_bytes(bytes.data(), uint32_t(bytes.size()), entry, options.interpolation,
                            options.declick, &sink),
             sink, options);
}

Capture renderProgram(const std::string& name, const RunOptions& options) {
  return renderGsfFile(std::string(GBA_PROGRAMS_DIR) + "/" + name + ".gsf", options);
}

Channel_Stats measure(const std::vector<int16_t>& stereo, int channel, size_t from) {
  Channel_Stats stats;
  const size_t frames = stereo.size() / 2;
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
      const double at = double(i - 1) + (-prev) / (v - prev);
      if (first < 0) first = at;
      last = at;
      crossings++;
      below = false;
    }
  }
  if (crossings > 1) stats.hertz = (crossings - 1) / (last - first) * PLAYED_RATE;
  return stats;
}

}  // namespace testing_support
