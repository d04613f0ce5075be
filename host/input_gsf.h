// The GSF decoder object: one per opened track. Serves the host as information reader,
// decoder and information writer through the SDK's single-track adaptors.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "emu/machine.h"
#include "gsf/gsf_image.h"
#include "host/snapshot_store.h"
#include "sdk/foobar2000.h"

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
  // As read, without copying.
  uint32_t skip(uint32_t n);
  // Of the next n held elements (whole frames), the frames at their end that lie within -8..8.
  uint32_t quiet_tail(uint32_t n) const;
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

  // The options of decoder_options (sdk/decoder_options.h).
  void set_channel_mask(uint32_t mask);
  void set_track_rate(int32_t frames_per_second) { next_track_rate = frames_per_second; }
  // Where this playback ends (sdk/decoder_options.h, decoder_end_info).
  void get_end(int64_t& length_frames, int64_t& end) const;
  // The snapshots that seeks return to.
  const snapshot_store& snapshots() const { return store; }
  void set_free_run(bool on) { free_run = on; }
  void set_length(int32_t new_length_ms, int32_t new_fade_ms);
  // The channel levels of the block decode_run handed out last (decoder_options).
  void get_levels(float out[6]) const { std::copy(block_levels, block_levels + 6, out); }

  // Decoder objects handed out by the input entry, so that a host's pointer can be checked
  // before it is used. attach() is called once by the entry; the destructor detaches.
  void attach(const input_decoder* decoder);
  // The object behind a pointer from attach(), or nullptr for any other pointer.
  static input_gsf* from_decoder(const input_decoder* decoder);

 protected:
  // Runs the console for one slice; its samples land in the sink. Tests override it to feed
  // chosen samples through the playback loop.
  virtual void emulate_slice();
  gsf_sound_out& sound_sink() { return sink; }
  GBASystem* machine() const { return system; }

 private:
  // Frees the emulated consoles, if any.
  void release_system();
  // The samples the track's time decisions look at: the full mix when a second console
  // plays it, else what is played.
  gsf_sound_out& decision_sink() { return full ? full_sink : sink; }
  sample_ring& decision_ring() { return full ? full_lookahead : lookahead; }
  void apply_channel_mask();
  // One slice into the emptied sink; returns its frames, 0 once the console has stopped
  // producing sound (the bound on silent slices is reached).
  uint32_t render_slice();
  void set_fade_window();
  // The playback fields of a start from the beginning, the console aside; returns the
  // opening-silence window in frames.
  int32_t start_playback(unsigned flags);
  void skip_opening_silence(int32_t limit, abort_callback& abort);
  // What the consoles are built and started from: snapshots of one build serve a later start
  // only when all of it is the same.
  struct console_key {
    bool interpolation, declick, skip_opening;
    int32_t silence_frames, track_rate;
    bool masked;
    uint32_t mask;
    bool operator==(const console_key&) const = default;
  };
  console_key current_key() const;
  void take_snapshot();
  // Returns the consoles to a snapshot; the stream continues from it.
  void restore_snapshot(const snapshot_store::snapshot& s);
  // No more snapshots of this build: its consoles left the path a fresh build would follow.
  void stop_snapshots() {
    store.reset(0);
    loud_chunks.clear();
    loudness_end = 0;
  }
  // Moves `count` frames starting at frame `from` of the sink to its front.
  void keep_frames(uint32_t from, uint32_t count);
  // Fills the look-ahead, by at most `most` frames; false when the console stopped producing
  // sound before it was filled.
  bool fill_lookahead(abort_callback& abort, uint32_t most = UINT32_MAX);
  // Records which stretches of the stream the silence test would find loud, for the `frames`
  // frames from stream frame `first` that the decision sink holds from its start.
  void note_loudness(uint64_t first, uint32_t frames);
  // A stretch of the stream known loud lies within the window of the silence test that starts
  // at stream frame `from`: the test cannot end the track there.
  bool known_loud(uint64_t from, uint32_t window) const;
  void apply_fade(int16_t* block, int64_t first, uint32_t count);

  bool stop_at_length = false;
  bool ended = false;
  sample_ring lookahead;
  std::vector<int16_t> out_block;
  gsf_rom_image image;
  gsf_sound_out sink;
  GBASystem* system = nullptr;
  // With a channel mask: a second console with every channel on, run in step with `system`.
  GBASystem* full = nullptr;
  gsf_sound_out full_sink;
  sample_ring full_lookahead;
  bool mask_requested = false;
  std::atomic<uint32_t> requested_mask{0x3F};
  uint32_t applied_mask = 0x3F;
  // Frames per track second for length, fade and seeking.
  int32_t track_rate = 44100;
  int32_t next_track_rate = 44100;
  // Without end: no length, fade or silence stop (decoder_options).
  bool free_run = false;
  const input_decoder* attached = nullptr;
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
  // Frames at the end of the last block handed out that the silence test counts as quiet,
  // and the frame the playback ended on once decode_run returned false (-1: not known).
  uint32_t last_quiet_tail = 0;
  int64_t end_frame = -1;
  // Slices in a row that handed over no samples, and slices run by the current call.
  int empty_slices = 0;
  // Frames the console made since time 0 (after the skipped opening silence), carried frames
  // included; and the snapshots of this build of the consoles.
  uint64_t stream_frames = 0;
  snapshot_store store;
  console_key built_key{};
  // For each stretch of loudness_chunk stream frames up to loudness_end, whether the silence
  // test finds a loud sample in it: after a seek into what was played before, the look-ahead
  // need not be filled whole before the first block (which is the wait a seek costs) when the
  // test's window is known to hold sound.
  static constexpr uint32_t loudness_chunk = 1024;
  std::vector<uint64_t> loud_chunks;
  uint64_t loudness_end = 0;
  bool stream_started = false;
  int32_t call_slices = 0;
  int32_t slice_budget = -1;  // -1: no bound for this call

  // The channel levels of each slice rendered, by the stream frames of its sound, kept for as
  // long as the look-ahead can hold that sound; and those of the last block handed out.
  struct slice_levels {
    uint64_t start, end;
    float level[6];
  };
  void clear_levels() { levels_used = 0; }
  void push_levels(uint64_t start, uint64_t end, const float* level);
  void levels_of_block(uint64_t first, uint32_t count);
  std::vector<slice_levels> levels_ring;
  size_t levels_next = 0, levels_used = 0;
  float last_slice_levels[6] = {};
  float block_levels[6] = {};
};
