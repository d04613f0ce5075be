// Audio files through libsndfile.
#include "player/file_sink.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "player/extra_tags.h"
#include "player/resampler.h"

namespace player {
namespace {

// Encodes stereo floats into a temporary file and gives it the target's name once it is complete.
// The constructor creates the file and sets the text tags, write() converts and encodes blocks,
// and finish() flushes, closes, adds the ReplayGain values and moves the file, in that order.
// Until finish() succeeds `finished_` stays false, and the destructor then deletes the temporary
// file. The mode below is shared by all sinks, so read_umask() has to run before they are created
// on other threads.
mode_t g_file_mode = 0644;

std::string first(const file_info& info, const char* name) {
  const char* v = info.meta_get(name, 0);
  return v ? v : "";
}

// Every value of a field, as one text.
std::string joined(const file_info& info, const char* name) {
  std::string out;
  for (size_t i = 0; i < info.meta_get_value_count(name); ++i) {
    if (i) out += "; ";
    out += info.meta_get(name, i);
  }
  return out;
}

// A stereo 16-bit frame takes 4 bytes, and the limit stays 64 KB under 4 GB to leave room for
// headers. At 44100 Hz it is passed after about 6 hours 45 minutes. A hint of 0 gives plain WAV.
int sndfile_format(output_format format, uint64_t frames_hint) {
  switch (format) {
    case output_format::wav:
      // Past 4 GB a WAV header cannot hold the sizes; RF64 is WAV's own extension for that.
      return (frames_hint * 4 > 0xFFFF0000ull ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    case output_format::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case output_format::ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case output_format::opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case output_format::mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

bool lossless(output_format format) {
  return format == output_format::wav || format == output_format::flac;
}

// Moves `from` to `to`; without `overwrite` it fails with EEXIST rather than replace a file.
int move_into_place(const std::string& from, const std::string& to, bool overwrite) {
  if (overwrite) return ::rename(from.c_str(), to.c_str());
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the kernel or file system lacks the call or its flag. Others,
  // EEXIST among them, go back to the caller in errno.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: a hard link fails the same way on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

file_tags file_tags::from_info(const file_info& info) {
  file_tags t;
  t.title = first(info, "title");
  t.artist = joined(info, "artist");
  t.album = first(info, "album");  // the game's name comes first when the file has one
  t.date = first(info, "date");
  t.comment = first(info, "comment");
  t.tracknumber = first(info, "tracknumber");
  if (t.tracknumber.empty()) t.tracknumber = first(info, "track");  // the PSF tag's own name
  t.genre = first(info, "genre");
  t.copyright = first(info, "copyright");
  t.replaygain = info.get_replaygain();
  return t;
}

// umask() returns the old mask only while setting a new one, so it is zeroed for a moment and put
// back; a file created by another thread in between would get too wide a mode. A mask of 022 gives
// 0644.
void file_sink::read_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  g_file_mode = 0666 & ~mask;
}

file_sink::file_sink(std::string path, output_format format, const file_tags& tags,
                     bool overwrite, uint64_t frames_hint, unsigned sample_rate)
    : path_(std::move(path)), format_(format), overwrite_(overwrite), replaygain_(tags.replaygain) {
  // An early refusal, before any encoding; the move in finish() checks again. symlink_status does
  // not follow links, so a dangling link also counts as existing.
  if (!overwrite_ && std::filesystem::exists(std::filesystem::symlink_status(path_))) {
    throw std::runtime_error(path_ + " exists (use --force to replace it)");
  }
  std::filesystem::path target(path_);
  std::string dir = target.parent_path().string();
  // Staying in the target's directory keeps the final rename within one file system. For
  // "out/a.flac" the pattern is "out/.a.flac.partial-XXXXXX", and mkstemp writes the real name
  // over the X's in `temp_path_`.
  temp_path_ = (dir.empty() ? std::string() : dir + "/") + "." + target.filename().string() +
               ".partial-XXXXXX";
  int fd = ::mkstemp(temp_path_.data());
  if (fd < 0) {
    std::string why = std::strerror(errno);
    temp_path_.clear();
    throw std::runtime_error("cannot write " + path_ + ": " + why);
  }
  ::fchmod(fd, g_file_mode);

  SF_INFO info{};
  info.channels = 2;
  info.samplerate = format == output_format::opus ? 48000 : int(sample_rate);
  info.format = sndfile_format(format, frames_hint);
  // SF_TRUE passes the descriptor to libsndfile, so sf_close later closes it too.
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!file_) {
    std::string why = sf_strerror(nullptr);
    ::close(fd);
    // The destructor does not run when a constructor throws, so the temporary file has to be
    // removed here.
    discard();
    throw std::runtime_error("cannot write " + path_ + ": " + why);
  }
  // Ogg and FLAC write their comments before the first audio.
  const std::pair<int, const std::string*> strings[] = {
      {SF_STR_TITLE, &tags.title},     {SF_STR_ARTIST, &tags.artist},
      {SF_STR_ALBUM, &tags.album},     {SF_STR_DATE, &tags.date},
      {SF_STR_COMMENT, &tags.comment}, {SF_STR_TRACKNUMBER, &tags.tracknumber},
      {SF_STR_GENRE, &tags.genre},     {SF_STR_COPYRIGHT, &tags.copyright},
  };
  for (const auto& [id, text] : strings) {
    if (!text->empty()) sf_set_string(file_, id, text->c_str());
  }
  sf_set_string(file_, SF_STR_SOFTWARE, "rivelant");
  if (format == output_format::opus && sample_rate != 48000) {
    resampler_ = std::make_unique<resampler>(double(sample_rate), 48000.0);
  }
}

file_sink::~file_sink() {
  if (!finished_) discard();
}

// Can be called in any state: a closed file is null and a moved or never created one has an empty
// path, and both are skipped.
void file_sink::discard() {
  if (file_) {
    sf_close(file_);
    file_ = nullptr;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

void file_sink::write(const float* samples, size_t frames) {
  if (resampler_) {
    // Emptied first so that this block's output alone is encoded. The size is halved because the
    // samples are interleaved stereo.
    resampled_.clear();
    resampler_->process(samples, frames, resampled_);
    write_encoded(resampled_.data(), resampled_.size() / 2);
  } else {
    write_encoded(samples, frames);
  }
}

void file_sink::write_encoded(const float* samples, size_t frames) {
  if (frames == 0) return;
  sf_count_t written;
  if (lossless(format_)) {
    // The decoder's floats are 16-bit values / 32768: back to exactly those values, rather
    // than the library's own scaling by 32767.
    pcm_.resize(frames * 2);
    for (size_t i = 0; i < frames * 2; ++i) {
      // 0.5 becomes 16384 and -1.0 becomes -32768, but 1.0 gives 32768, one more than a short
      // holds, so it is clamped to 32767.
      long v = std::lrint(samples[i] * 32768.0f);
      pcm_[i] = short(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    written = sf_writef_short(file_, pcm_.data(), sf_count_t(frames));
  } else {
    written = sf_writef_float(file_, samples, sf_count_t(frames));
  }
  if (written != sf_count_t(frames)) {
    throw std::runtime_error("cannot write " + path_ + ": " + sf_strerror(file_));
  }
}

// The resampler's held-back tail must be encoded before the file is closed. A throw at any step
// leaves `finished_` false.
void file_sink::finish() {
  if (resampler_) {
    resampled_.clear();
    resampler_->flush(resampled_);
    write_encoded(resampled_.data(), resampled_.size() / 2);
  }
  sf_write_sync(file_);
  int error = sf_error(file_);
  // The text is fetched while the handle still exists, and an error found here takes precedence
  // over one from closing.
  std::string why = error ? sf_strerror(file_) : "";
  if (sf_close(file_) != 0 && !error) {
    error = 1;
    why = "closing failed";
  }
  // Cleared before the throw, or discard() would close the same handle twice.
  file_ = nullptr;
  if (error) throw std::runtime_error("cannot write " + path_ + ": " + why);
  // This rewrites the temporary file by path, so it has to come after the close and before the
  // move; the target name never shows a file without these tags.
  add_replaygain_comments();
  if (move_into_place(temp_path_, path_, overwrite_) != 0) {
    // Saved at once, since building the message could change errno.
    int e = errno;
    throw std::runtime_error(e == EEXIST ? path_ + " exists (use --force to replace it)"
                                         : "cannot write " + path_ + ": " + std::strerror(e));
  }
  temp_path_.clear();
  finished_ = true;
}

void file_sink::add_replaygain_comments() {
  const std::pair<const char*, std::string> values[] = {
      {"REPLAYGAIN_TRACK_GAIN", replaygain_info::format_gain(replaygain_.track_gain)},
      {"REPLAYGAIN_TRACK_PEAK", replaygain_info::format_peak(replaygain_.track_peak)},
      {"REPLAYGAIN_ALBUM_GAIN", replaygain_info::format_gain(replaygain_.album_gain)},
      {"REPLAYGAIN_ALBUM_PEAK", replaygain_info::format_peak(replaygain_.album_peak)},
  };
  tag_fields fields;
  for (const auto& [name, value] : values) {
    // Values that format to empty text are left out. If all four are, the list is empty and the
    // file stays as libsndfile wrote it.
    if (!value.empty()) fields.emplace_back(name, value);
  }
  add_extra_tags(temp_path_, format_, fields);
}

}  // namespace player
