// An audio file written with libsndfile (WAV, FLAC, Ogg Vorbis, Opus, MP3) with the track's
// tags. The audio goes to a temporary file beside the target, which only finish() renames
// into place: an interrupted or failed write leaves no part of a file behind.
// The path "-" is standard output (WAV or FLAC): a pipe gets a streaming file whose sizes are
// left open (WAV's "unknown" sizes, FLAC's zero sample count), a regular file a complete one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/audio_sink.h"
#include "player/run_options.h"
#include "sdk/file_info.h"

struct sf_private_tag;

namespace player {

class resampler;

// How samples are stored.
enum class sample_bits { pcm16, pcm24, float32 };

struct encoding {
  std::optional<double> quality;          // 0 (smallest) to 10 (best); none: the encoder's default
  sample_bits bits = sample_bits::pcm16;  // WAV and FLAC (FLAC: 16 or 24)
  double gain_db = 0;                     // applied before encoding, clipped in PCM
};

// Opus's own sample rates; other rates are resampled to 48000 Hz.
bool opus_rate(unsigned rate);

// The tags a file carries over: text fields and the ReplayGain values.
struct file_tags {
  std::string title, artist, album, date, comment, tracknumber, genre, copyright;
  replaygain_info replaygain;

  static file_tags from_info(const file_info& info);
};

class file_sink final : public audio_sink {
 public:
  // Creates the temporary file for `path`. With `overwrite` false an existing file at `path`
  // is never replaced, not even one that appears while the track is written. `frames_hint`
  // (0: unknown) lets WAV switch to RF64 for outputs past WAV's 4 GB limit.
  // Throws std::runtime_error with a message for the user.
  file_sink(std::string path, output_format format, const file_tags& tags, bool overwrite,
            uint64_t frames_hint = 0, unsigned sample_rate = 44100, const encoding& enc = {});
  ~file_sink() override;
  file_sink(const file_sink&) = delete;
  file_sink& operator=(const file_sink&) = delete;

  // Stereo at the sink's sample rate.
  void write(const float* samples, size_t frames) override;
  void finish() override;

  // The mode bits new files get (0666 less the umask). Read once, before threads start: the
  // umask can only be read by changing it.
  static void read_umask();

 private:
  friend struct pipe_io;
  std::string display_name() const;
  void open_output(uint64_t frames_hint, unsigned sample_rate);
  void write_encoded(const float* samples, size_t frames);
  void write_stream(const void* bytes, size_t size);
  // The ReplayGain values, which libsndfile has no names for (for Opus, its R128 gains).
  void add_replaygain_comments();
  void discard();

  std::string path_;
  std::string temp_path_;
  output_format format_;
  encoding encoding_;
  float gain_ = 1.0f;
  bool overwrite_;
  bool to_stdout_ = false;
  bool stream_wav_ = false;  // a WAV of our own on a pipe, which libsndfile cannot write
  // FLAC on a pipe: the encoder rewrites its header at the end, which a pipe cannot go back
  // to; from that seek on, what it writes is dropped instead of added to the end of the stream.
  struct pipe_state {
    uint64_t position = 0;
    bool rewound = false;
  } pipe_;
  replaygain_info replaygain_;
  sf_private_tag* file_ = nullptr;
  std::unique_ptr<resampler> resampler_;  // Opus takes 48000 Hz only
  std::vector<float> resampled_;
  std::vector<float> scaled_;
  std::vector<short> pcm_;
  std::vector<int> pcm32_;
  std::vector<uint8_t> bytes_;
  bool finished_ = false;
};

}  // namespace player
