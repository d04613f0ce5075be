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
  // The written bytes as interleaved samples, from offset 0.
  int16_t* samples() { return data.data(); }

  uint32_t filled_bytes = 0;
  // Held as 16-bit values so the samples can be read in place; grows to the largest slice
  // and never shrinks.
  std::vector<int16_t> data;
};

// Silence look-ahead ring of 16-bit samples.
struct sample_ring {
  // Capacity n; old elements stay at the front, new ones are 0; the ring is emptied.
  void resize(uint32_t n);
  // All n or nothing: false when they do not fit.
  bool write(const int16_t* src, uint32_t n);
  // Up to n elements; returns how many were read.
  uint32_t read(int16_t* dst, uint32_t n);
  // Every element of the storage, held or not, lies within -8..8.
  bool all_quiet();
  void clear() { read_pos = write_pos = used = 0; }

  std::vector<int16_t> storage;
  uint32_t read_pos = 0;
  uint32_t write_pos = 0;
  uint32_t used = 0;
  uint32_t size = 0;
};

class input_gsf {
 public:
  input_gsf() = default;
  virtual ~input_gsf();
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

 protected:
  // Runs the console for one slice; its samples land in the sink. Tests override it to feed
  // chosen samples through the playback loop.
  virtual void emulate_slice();
  gsf_sound_out& sound_sink() { return sink; }
  GBASystem* machine() const { return system; }

 private:
  // Frees the emulated console, if any.
  void release_system();
  // One slice into the emptied sink; returns its frames, 0 once the console has stopped
  // producing sound (the bound on silent slices is reached).
  uint32_t render_slice();
  void set_fade_window();
  void skip_opening_silence(int32_t limit, abort_callback& abort);
  // Moves `count` frames starting at frame `from` of the sink to its front.
  void keep_frames(uint32_t from, uint32_t count);
  // Fills the look-ahead; false when the console stopped producing sound before it was full.
  bool fill_lookahead(abort_callback& abort);
  void apply_fade(int16_t* block, int64_t first, uint32_t count);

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
  // Slices in a row that handed over no samples, and slices run by the current call.
  int empty_slices = 0;
  int32_t call_slices = 0;
  int32_t slice_budget = -1;  // -1: no bound for this call
};
