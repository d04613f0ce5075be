// An audio file written with libsndfile (WAV, FLAC, Ogg Vorbis, Opus, MP3) with the track's
// tags. The audio goes to a temporary file beside the target, which only finish() renames
// into place: an interrupted or failed write leaves no part of a file behind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "player/audio_sink.h"
#include "player/run_options.h"
#include "sdk/file_info.h"

struct sf_private_tag;

namespace player {

class resampler;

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
            uint64_t frames_hint = 0, unsigned sample_rate = 44100);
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
  void write_encoded(const float* samples, size_t frames);
  // The ReplayGain values, which libsndfile has no names for.
  void add_replaygain_comments();
  void discard();

  std::string path_;
  std::string temp_path_;
  output_format format_;
  bool overwrite_;
  replaygain_info replaygain_;
  sf_private_tag* file_ = nullptr;
  std::unique_ptr<resampler> resampler_;  // Opus takes 48000 Hz only
  std::vector<float> resampled_;
  std::vector<short> pcm_;
  bool finished_ = false;
};

}  // namespace player
