// The GSF decoder object: open, information, file statistics and file-type checks.
#include "host/input_gsf.h"

#include <cstring>
#include <strings.h>

#include "gba/system.h"
#include "host/gsf_tag_writer.h"
#include "host/gsf_tags.h"
#include "host/psf_io.h"
#include "host/settings.h"
#include "psf/psf.h"

namespace {
constexpr int gsf_version = 0x22;
}  // namespace

void gsf_sound_out::write(const void* bytes, size_t count) {
  if (filled_bytes + count > data.size()) data.resize(filled_bytes + count);
  std::memcpy(data.data() + filled_bytes, bytes, count);
  filled_bytes += static_cast<uint32_t>(count);
}

input_gsf::~input_gsf() {
  if (!path.empty()) psf_file_container::global().remove(path.c_str());
  release_system();
  // The members then go in reverse order: info, path, file, sink, image, buffers.
}

void input_gsf::release_system() {
  if (system) {
    deleteSystem(system);
    system = nullptr;
  }
}

void input_gsf::open(file_ptr f, const char* track_path, t_input_open_reason reason,
                     abort_callback& abort) {
  if (f.is_empty()) {
    switch (reason) {
      case input_open_info_read:
      case input_open_decode:
        filesystem::g_open(f, track_path, filesystem::open_mode_read, abort);
        break;
      case input_open_info_write:
        filesystem::g_open(f, track_path, filesystem::open_mode_write_existing, abort);
        break;
      default:
        uBugCheck();
    }
  } else {
    f->reopen(abort);
  }
  path = track_path;
  psf_file_container::global().add(path.c_str(), f);

  gsf_tag_context context;
  context.target = &info;
  if (psf_open_chain(path.c_str(), &gsf_psf_io, gsf_version, nullptr, nullptr, gsf_tag_callback,
                     &context) <= 0) {
    throw exception_io_data("Not a GSF file");
  }
  if (!context.utf8) gsf_convert_code_page(info, ansi_code_page_name());

  length_ms = context.length;
  fade_ms = context.fade;
  if (length_ms == 0) {
    length_ms = cfg_default_length;
    fade_ms = cfg_default_fade;
  }
  info.set_length(static_cast<double>(static_cast<int32_t>(
                      static_cast<uint32_t>(length_ms) + static_cast<uint32_t>(fade_ms))) *
                  0.001);
  info.info_set_int("samplerate", 44100);
  info.info_set_int("channels", 2);
  file = f;
}

void input_gsf::get_info(file_info& out, abort_callback&) { out = info; }

t_filestats input_gsf::get_file_stats(abort_callback& abort) { return file->get_stats(abort); }

// Playback is not part of this build yet; the host sees a data error.
void input_gsf::decode_initialize(unsigned, abort_callback& abort) {
  abort.check();
  throw exception_io_data();
}

bool input_gsf::decode_run(audio_chunk&, abort_callback& abort) {
  abort.check();
  throw exception_io_data();
}

void input_gsf::decode_seek(double, abort_callback& abort) {
  abort.check();
  throw exception_io_data();
}

void input_gsf::retag(const file_info& new_info, abort_callback& abort) {
  gsf_write_tags(file, path.c_str(), new_info, abort);
  // Only once written: after a failure this decoder still describes the file as it is.
  info = new_info;
}

bool input_gsf::g_is_our_path(const char*, const char* extension) {
  return strcasecmp(extension, "gsf") == 0 || strcasecmp(extension, "minigsf") == 0;
}
