// The GSF decoder object: one per opened track. Serves the host as information reader,
// decoder and information writer through the SDK's single-track adaptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gsf/gsf_image.h"
#include "sdk/foobar2000.h"
#include "sound/sound_out.h"

struct GBASystem;

// The sound sink the emulator writes into: finished 16-bit stereo, appended.
class gsf_sound_out : public GBASoundOut {
 public:
  void write(const void* data, size_t bytes) override;

  uint32_t filled_bytes = 0;
  std::vector<uint8_t> data;  // grows to the largest slice, never shrinks
};

// Silence look-ahead ring of 16-bit samples.
struct sample_ring {
  std::vector<int16_t> storage;
  uint32_t read_pos = 0;
  uint32_t write_pos = 0;
  uint32_t used = 0;
  uint32_t size = 0;
};

class input_gsf {
 public:
  input_gsf() = default;
  ~input_gsf();
  input_gsf(const input_gsf&) = delete;
  input_gsf& operator=(const input_gsf&) = delete;

  void open(file_ptr f, const char* path, t_input_open_reason reason, abort_callback& abort);
  void get_info(file_info& out, abort_callback& abort);
  t_filestats get_file_stats(abort_callback& abort);

  void decode_initialize(unsigned flags, abort_callback& abort);
  bool decode_run(audio_chunk& chunk, abort_callback& abort);
  void decode_seek(double seconds, abort_callback& abort);
  bool decode_can_seek() { return true; }

  void retag(const file_info& info, abort_callback& abort);

  static bool g_is_our_content_type(const char*) { return false; }
  static bool g_is_our_path(const char* path, const char* extension);

  int32_t get_length_ms() const { return length_ms; }
  int32_t get_fade_ms() const { return fade_ms; }

 private:
  // Frees the emulated console, if any.
  void release_system();

  bool stop_at_length = false;
  bool ended = false;
  sample_ring lookahead;
  std::vector<int16_t> out_block;
  gsf_rom_image image;
  gsf_sound_out sink;
  GBASystem* system = nullptr;
  file_ptr file;
  std::string path;
  int32_t samples_out = 0;
  uint32_t carry_frames = 0;
  int32_t seek_base_ms = 0;
  uint32_t opening_silence_frames = 0;
  double position = 0.0;
  int32_t length_samples = 0;
  int32_t fade_samples = 0;
  int32_t length_ms = 0;
  int32_t fade_ms = 0;
  file_info info;
  bool stop_on_silence = false;
};
