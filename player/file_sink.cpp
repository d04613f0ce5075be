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

// The permission bits open_output() gives its temporary file with fchmod, needed because mkstemp
// creates files as 0600. The value here stands until read_umask() replaces it with one derived
// from the process's umask.
mode_t g_file_mode = 0644;

// The first value of a field, or an empty text when meta_get returns null for it. The constructor
// then skips empty texts, so a missing field leaves no tag in the file.
std::string first(const file_info& info, const char* name) {
  const char* v = info.meta_get(name, 0);
  return v ? v : "";
}

// Every value of a field, as one text.
std::string joined(const file_info& info, const char* name) {
  std::string out;
  // Two artists "A" and "B" come out as "A; B"; a field with no values gives an empty text.
  for (size_t i = 0; i < info.meta_get_value_count(name); ++i) {
    if (i) out += "; ";
    out += info.meta_get(name, i);
  }
  return out;
}

int subtype(sample_bits bits) {
  switch (bits) {
    case sample_bits::pcm16:
      return SF_FORMAT_PCM_16;
    case sample_bits::pcm24:
      return SF_FORMAT_PCM_24;
    case sample_bits::float32:
      return SF_FORMAT_FLOAT;
  }
  return SF_FORMAT_PCM_16;
}

// Sizes of the packed form: 24-bit samples take 3 bytes on disk, although pcm32_ holds each in a
// 4-byte int. sndfile_format() and the streamed WAV header both calculate with this.
unsigned bytes_per_sample(sample_bits bits) {
  return bits == sample_bits::pcm16 ? 2 : bits == sample_bits::pcm24 ? 3 : 4;
}

// The container and sample type for sf_open. `bits` counts for WAV and FLAC only. A hint of 0
// stays below the limit and so picks plain WAV; 16-bit stereo takes 4 bytes a frame, so RF64
// begins above 1073725440 frames, about 6.8 hours at 44100 Hz.
int sndfile_format(output_format format, uint64_t frames_hint, sample_bits bits) {
  switch (format) {
    case output_format::wav:
      // Past 4 GB a WAV header cannot hold the sizes; RF64 is WAV's own extension for that.
      return (frames_hint * 2 * bytes_per_sample(bits) > 0xFFFF0000ull ? SF_FORMAT_RF64
                                                                       : SF_FORMAT_WAV) |
             subtype(bits);
    case output_format::flac:
      return SF_FORMAT_FLAC | subtype(bits);
    case output_format::ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case output_format::opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case output_format::mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

// Opus keeps gains as Q7.8 dB relative to -23 LUFS; ReplayGain's reference is -18 LUFS.
std::string r128_gain(float replaygain_db) {
  // A ReplayGain of -6 dB gives (-6 - 5) * 256 = -2816, and +5 dB gives 0. The limits are those of
  // a signed 16-bit number, the range of the Q7.8 form.
  long q = std::lround((double(replaygain_db) - 5.0) * 256.0);
  return std::to_string(q < -32768 ? -32768 : q > 32767 ? 32767 : q);
}

// Appends the low `bytes` bytes of v, lowest first, whatever the machine's own byte order: 0x1234
// with 2 bytes becomes 34 12.
void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The formats in which encoding_.bits decides how samples are stored. The others are handed floats
// in write_encoded().
bool lossless(output_format format) {
  return format == output_format::wav || format == output_format::flac;
}

// Moves `from` to `to`; without `overwrite` it fails with EEXIST rather than replace a file.
int move_into_place(const std::string& from, const std::string& to, bool overwrite) {
  if (overwrite) return ::rename(from.c_str(), to.c_str());
  // The check for an existing name and the rename are one step in the kernel, so a file that
  // appeared while the track was being written is not replaced.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean the flag or the call is not supported. Any other, EEXIST among them, is
  // the real outcome, and errno is left as it is for finish() to report.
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

// With a umask of 022 new files get 0644, with 077 they get 0600. The second umask call puts the
// old mask back.
void file_sink::read_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  g_file_mode = 0666 & ~mask;
}

bool opus_rate(unsigned rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// to_stdout_ tests path_ and not the `path` parameter, which has been moved from by then; this
// relies on path_ being declared before to_stdout_ in the class. The gain is an amplitude factor:
// -6 dB gives about 0.501, and 0 dB gives exactly 1, which write() takes as "leave the samples
// alone".
file_sink::file_sink(std::string path, output_format format, const file_tags& tags, bool overwrite,
                     uint64_t frames_hint, unsigned sample_rate, const encoding& enc)
    : path_(std::move(path)),
      format_(format),
      encoding_(enc),
      gain_(float(std::pow(10.0, enc.gain_db / 20.0))),
      overwrite_(overwrite),
      to_stdout_(path_ == "-"),
      replaygain_(tags.replaygain) {
  // A 44100 Hz track becomes a 48000 Hz Opus file, while a 24000 Hz one keeps its rate. Other
  // formats keep the rate they are given.
  const unsigned file_rate =
      format == output_format::opus && !opus_rate(sample_rate) ? 48000 : sample_rate;
  open_output(frames_hint, file_rate);
  // A streamed WAV has no libsndfile handle: file_ is null here, so the calls below must not be
  // reached.
  if (stream_wav_) return;
  if (encoding_.quality) {
    // libsndfile's scale runs the other way: 0 is the best quality, 1 the smallest file.
    double level = 1.0 - *encoding_.quality / 10.0;
    // Quality 10 becomes 0.0 and quality 7.5 becomes 0.25. Like the tags, this has to be set
    // before the first audio is written.
    sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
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
  // When the rates agree resampler_ stays null, which write() and finish() test to pass samples
  // straight on.
  if (file_rate != sample_rate) {
    resampler_ = std::make_unique<resampler>(double(sample_rate), double(file_rate));
  }
}

// Standard output as libsndfile's virtual I/O, for FLAC on a pipe.
struct pipe_io {
  // `user` is the sink's pipe_, given to sf_open_virtual. Its position counts bytes that really
  // reached standard output, so length and current offset are the same number.
  static sf_count_t length(void* user) { return sf_count_t(sink(user).position); }
  static sf_count_t tell(void* user) { return sf_count_t(sink(user).position); }
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    auto& s = sink(user);
    const sf_count_t target = whence == SEEK_CUR ? sf_count_t(s.position) + offset : offset;
    // Seeking to where the stream already stands moves nothing, so it must not set `rewound`,
    // which would drop all the audio that follows. The same goes for a seek to the end.
    if (whence == SEEK_SET && target == sf_count_t(s.position)) return target;
    if (whence == SEEK_END && offset == 0) return sf_count_t(s.position);
    s.rewound = true;  // only the header's rewrite at the end goes back
    return target;
  }
  static sf_count_t read(void*, sf_count_t, void*) { return 0; }
  static sf_count_t write(const void* bytes, sf_count_t count, void* user) {
    auto& s = sink(user);
    // The full count is returned so that the encoder takes the dropped header rewrite for a
    // success and closes without an error.
    if (s.rewound) return count;
    auto* p = static_cast<const uint8_t*>(bytes);
    for (sf_count_t left = count; left > 0;) {
      ssize_t n = ::write(STDOUT_FILENO, p, size_t(left));
      if (n < 0 && errno == EINTR) continue;
      // A short count tells libsndfile that the write failed, and how much got out before it did.
      if (n <= 0) return count - left;
      p += n;
      left -= n;
      s.position += uint64_t(n);
    }
    return count;
  }
  static file_sink::pipe_state& sink(void* user) {
    return *static_cast<file_sink::pipe_state*>(user);
  }
};

// Takes one of four routes: a WAV header written by hand for a pipe, FLAC through pipe_io for a
// pipe, libsndfile on standard output's descriptor, or libsndfile on a new temporary file. The
// first leaves file_ null and sets stream_wav_; the others leave an open file_ or throw.
void file_sink::open_output(uint64_t frames_hint, unsigned rate) {
  int fd;
  bool stream_flac = false;
  if (to_stdout_) {
    fd = STDOUT_FILENO;
    // libsndfile writes FLAC to a pipe through our own I/O (above), but not WAV: that header
    // is written here, with the sizes that mean "until the end of the stream".
    const bool pipe = ::lseek(fd, 0, SEEK_CUR) < 0;
    // lseek fails on a pipe but works when output is redirected to a regular file, where
    // libsndfile can go back and complete the header itself.
    stream_wav_ = format_ == output_format::wav && pipe;
    stream_flac = format_ == output_format::flac && pipe;
    if (stream_wav_) {
      const unsigned size = bytes_per_sample(encoding_.bits);
      bytes_.clear();
      bytes_.insert(bytes_.end(), {'R', 'I', 'F', 'F'});
      put_le(bytes_, 0xFFFFFFFFu, 4);
      bytes_.insert(bytes_.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
      // The length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes.
      put_le(bytes_, 16, 4);
      put_le(bytes_, encoding_.bits == sample_bits::float32 ? 3 : 1, 2);  // PCM or IEEE float
      put_le(bytes_, 2, 2);
      put_le(bytes_, rate, 4);
      // Bytes per second, then bytes per frame, then bits per sample. For 16-bit stereo at 44100
      // Hz these are 176400, 4 and 16.
      put_le(bytes_, rate * 2 * size, 4);
      put_le(bytes_, 2 * size, 2);
      put_le(bytes_, 8 * size, 2);
      bytes_.insert(bytes_.end(), {'d', 'a', 't', 'a'});
      put_le(bytes_, 0xFFFFFFFFu, 4);
      write_stream(bytes_.data(), bytes_.size());
      return;
    }
  } else {
    // symlink_status does not follow links, so a dangling link counts as existing too. This check
    // only fails early, before any decoding; move_into_place() makes the binding one at the end.
    if (!overwrite_ && std::filesystem::exists(std::filesystem::symlink_status(path_))) {
      throw std::runtime_error(path_ + " exists (use --force to replace it)");
    }
    std::filesystem::path target(path_);
    std::string dir = target.parent_path().string();
    // For "music/a.flac" this is "music/.a.flac.partial-XXXXXX". Staying in the target's directory
    // keeps both names on one file system, which rename and link require. mkstemp replaces the X's
    // inside temp_path_ itself, so afterwards it holds the real name.
    temp_path_ = (dir.empty() ? std::string() : dir + "/") + "." + target.filename().string() +
                 ".partial-XXXXXX";
    fd = ::mkstemp(temp_path_.data());
    if (fd < 0) {
      std::string why = std::strerror(errno);
      // No file was created, so no name may remain for discard() to unlink.
      temp_path_.clear();
      throw std::runtime_error("cannot write " + path_ + ": " + why);
    }
    ::fchmod(fd, g_file_mode);
  }
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = int(rate);
  info.format = sndfile_format(format_, frames_hint, encoding_.bits);
  if (stream_flac) {
    static SF_VIRTUAL_IO io{pipe_io::length, pipe_io::seek, pipe_io::read, pipe_io::write,
                            pipe_io::tell};
    // The function table is shared by all sinks; what differs is the pointer to pipe_. libsndfile
    // keeps that address until sf_close, which works because a sink cannot be copied or moved.
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, &pipe_);
  } else {
    // Standard output stays open for what follows; a file of our own is closed with the sink.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, to_stdout_ ? SF_FALSE : SF_TRUE);
  }
  if (!file_) {
    // There is no handle to ask after a failed open; with null, libsndfile gives the error of the
    // last open.
    std::string why = sf_strerror(nullptr);
    if (!to_stdout_) ::close(fd);
    // This runs inside the constructor, and an object whose constructor throws gets no destructor
    // call, so the temporary file has to be removed here.
    discard();
    throw std::runtime_error("cannot write " + display_name() + ": " + why);
  }
}

// Writes everything or throws. A pipe may accept only part of a block, so the loop goes on with
// the rest, and a call interrupted by a signal is repeated.
void file_sink::write_stream(const void* bytes, size_t size) {
  auto* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error(std::string("cannot write to standard output: ") +
                               std::strerror(errno));
    p += n;
    size -= size_t(n);
  }
}

// A sink that was not brought through finish() successfully counts as abandoned, and its temporary
// file goes with it.
file_sink::~file_sink() {
  if (!finished_) discard();
}

// May be called more than once, since both members are reset after use. On standard output there
// is no temporary name, so at most the handle is closed.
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

std::string file_sink::display_name() const { return to_stdout_ ? "standard output" : path_; }

void file_sink::write(const float* samples, size_t frames) {
  if (gain_ != 1.0f) {
    // The caller's samples are const, so the gain works on a copy. It comes before resampling and
    // before the clipping in write_encoded().
    scaled_.assign(samples, samples + 2 * frames);
    for (float& v : scaled_) v *= gain_;
    samples = scaled_.data();
  }
  if (resampler_) {
    resampled_.clear();
    resampler_->process(samples, frames, resampled_);
    // resampled_ holds interleaved stereo, hence half its size in frames.
    write_encoded(resampled_.data(), resampled_.size() / 2);
  } else {
    write_encoded(samples, frames);
  }
}

// Stores samples as 16-bit, 24-bit or float. In each case a streamed WAV is packed into bytes_ and
// sent by write_stream(), which throws on its own; otherwise libsndfile's frame count is checked
// at the end.
void file_sink::write_encoded(const float* samples, size_t frames) {
  // A resampler call or flush that yields nothing ends here.
  if (frames == 0) return;
  sf_count_t written;
  const size_t n = frames * 2;
  if (lossless(format_) && encoding_.bits == sample_bits::pcm16) {
    // The decoder's floats are 16-bit values / 32768: back to exactly those values, rather
    // than the library's own scaling by 32767.
    pcm_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      // 0.5 becomes 16384 and -1.0 becomes -32768. 1.0 would be 32768, one more than a short
      // holds, so it is limited to 32767, as is anything a gain pushed beyond full scale.
      long v = std::lrint(samples[i] * 32768.0f);
      pcm_[i] = short(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    if (stream_wav_) {
      bytes_.clear();
      for (short v : pcm_) put_le(bytes_, uint16_t(v), 2);
      write_stream(bytes_.data(), bytes_.size());
      return;
    }
    written = sf_writef_short(file_, pcm_.data(), sf_count_t(frames));
  } else if (lossless(format_) && encoding_.bits == sample_bits::pcm24) {
    // 24-bit values in the top bits of an int, as libsndfile takes them.
    pcm32_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      long v = std::lrint(double(samples[i]) * 8388608.0);
      // Multiplying by 256 moves the value into the top 24 bits: 0.5 is 4194304, stored as
      // 1073741824. The limits must come first, so that the product fits an int.
      pcm32_[i] = int(v > 8388607 ? 8388607 : v < -8388608 ? -8388608 : v) * 256;
    }
    if (stream_wav_) {
      bytes_.clear();
      // The shift undoes the factor of 256, leaving three bytes per sample: -1 is held as
      // 0xFFFFFF00 and goes out as FF FF FF.
      for (int v : pcm32_) put_le(bytes_, uint32_t(v) >> 8, 3);
      write_stream(bytes_.data(), bytes_.size());
      return;
    }
    written = sf_writef_int(file_, pcm32_.data(), sf_count_t(frames));
  } else {
    if (stream_wav_) {
      bytes_.clear();
      for (size_t i = 0; i < n; ++i) {
        uint32_t bits;
        // Copies the float's bit pattern without converting its value: 1.0 is 0x3F800000 and goes
        // out as 00 00 80 3F.
        std::memcpy(&bits, &samples[i], 4);
        put_le(bytes_, bits, 4);
      }
      write_stream(bytes_.data(), bytes_.size());
      return;
    }
    written = sf_writef_float(file_, samples, sf_count_t(frames));
  }
  if (written != sf_count_t(frames)) {
    throw std::runtime_error("cannot write " + display_name() + ": " + sf_strerror(file_));
  }
}

// Flushes the resampler, closes the encoder, adds the late tags and renames, in that order.
// finished_ is set only on success, so after an exception the destructor still removes the
// temporary file.
void file_sink::finish() {
  if (resampler_) {
    resampled_.clear();
    resampler_->flush(resampled_);
    write_encoded(resampled_.data(), resampled_.size() / 2);
  }
  if (stream_wav_) {
    finished_ = true;
    return;
  }
  if (!to_stdout_) sf_write_sync(file_);
  // The error and its text are fetched before sf_close, which frees the handle they belong to. A
  // failure of the close itself is reported only if nothing went wrong earlier.
  int error = sf_error(file_);
  std::string why = error ? sf_strerror(file_) : "";
  if (sf_close(file_) != 0 && !error) {
    error = 1;
    why = "closing failed";
  }
  // The handle is gone whatever sf_close returned, and discard() must not close it a second time.
  file_ = nullptr;
  if (error) throw std::runtime_error("cannot write " + display_name() + ": " + why);
  if (to_stdout_) {
    // Tags added afterwards need a file to rewrite: a stream carries libsndfile's own only.
    finished_ = true;
    return;
  }
  // This rewrites the file, so the encoder has to be closed first; doing it before the move means
  // the target name never shows a file without its tags.
  add_replaygain_comments();
  if (move_into_place(temp_path_, path_, overwrite_) != 0) {
    // Saved at once, because building the message may change errno.
    int e = errno;
    throw std::runtime_error(e == EEXIST ? path_ + " exists (use --force to replace it)"
                                         : "cannot write " + path_ + ": " + std::strerror(e));
  }
  // The temporary name no longer belongs to this sink once the file has moved.
  temp_path_.clear();
  finished_ = true;
}

void file_sink::add_replaygain_comments() {
  tag_fields fields;
  if (format_ == output_format::opus) {
    // Opus has gains of its own in place of ReplayGain's texts, and no peaks.
    if (replaygain_.is_track_gain_present()) {
      fields.emplace_back("R128_TRACK_GAIN", r128_gain(replaygain_.track_gain));
    }
    if (replaygain_.is_album_gain_present()) {
      fields.emplace_back("R128_ALBUM_GAIN", r128_gain(replaygain_.album_gain));
    }
    add_extra_tags(temp_path_, format_, fields);
    return;
  }
  const std::pair<const char*, std::string> values[] = {
      {"REPLAYGAIN_TRACK_GAIN", replaygain_info::format_gain(replaygain_.track_gain)},
      {"REPLAYGAIN_TRACK_PEAK", replaygain_info::format_peak(replaygain_.track_peak)},
      {"REPLAYGAIN_ALBUM_GAIN", replaygain_info::format_gain(replaygain_.album_gain)},
      {"REPLAYGAIN_ALBUM_PEAK", replaygain_info::format_peak(replaygain_.album_peak)},
  };
  for (const auto& [name, value] : values) {
    // A value whose text is empty gets no field.
    if (!value.empty()) fields.emplace_back(name, value);
  }
  add_extra_tags(temp_path_, format_, fields);
}

}  // namespace player
