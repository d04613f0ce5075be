// rivelant inspect: runs a track's machine for a while and shows its state, for rip makers.
// The machine is built here from the emulator library, as the decoder builds it at a playback
// start, so that the decoder module's behaviour towards the host stays untouched.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "gba/system.h"
#include "gsf/gsf_boot.h"
#include "gsf/gsf_image.h"
#include "player/commands.h"
#include "player/machine_state.h"
#include "psf/psf.h"

namespace {

struct inspect_options {
  std::string file;
  double seconds = 1.0;
  bool json = false;
};

// Plain stdio access for the reader; the decoder's own table goes through the host instead.
void* file_open(const char* path) { return std::fopen(path, "rb"); }
size_t file_read(void* buffer, size_t size, size_t count, void* handle) {
  return std::fread(buffer, size, count, static_cast<FILE*>(handle));
}
int file_seek(void* handle, int64_t offset, int whence) {
  return fseeko(static_cast<FILE*>(handle), off_t(offset), whence) == 0 ? 0 : -1;
}
int file_close(void* handle) { return std::fclose(static_cast<FILE*>(handle)); }
int64_t file_tell(void* handle) { return ftello(static_cast<FILE*>(handle)); }

const psf_io_callbacks stdio_callbacks = {"/", file_open, file_read, file_seek, file_close,
                                          file_tell};

struct system_deleter {
  void operator()(GBASystem* gba) const { deleteSystem(gba); }
};

int run_inspect(const inspect_options& opts) {
  // The reader only says "invalid"; the reason a file cannot be read is told here. A
  // directory opens for reading but gives no bytes.
  FILE* probe = std::fopen(opts.file.c_str(), "rb");
  int error = probe ? 0 : errno;
  if (probe) {
    struct stat st;
    if (fstat(fileno(probe), &st) == 0 && S_ISDIR(st.st_mode)) error = EISDIR;
    std::fclose(probe);
  }
  if (error != 0) {
    std::fprintf(stderr, "rivelant: %s: %s\n", opts.file.c_str(), std::strerror(error));
    return 1;
  }
  gsf_rom_image image;
  if (psf_open_chain(opts.file.c_str(), &stdio_callbacks, 0x22, gsf_rom_image_add, &image,
                     nullptr, nullptr) < 0) {
    std::fprintf(stderr, "rivelant: %s: Invalid GSF\n", opts.file.c_str());
    return 1;
  }
  // The sound options change only the synthesis, never the machine state shown here.
  std::unique_ptr<GBASystem, system_deleter> gba(gsf_boot_system(image, 1, 1, nullptr));
  if (!gba) {
    std::fprintf(stderr, "rivelant: %s: out of memory for the emulated machine\n",
                 opts.file.c_str());
    return 1;
  }
  const uint64_t target = uint64_t(std::llround(opts.seconds * 16777216.0));
  while (gba->totalCycles < target) runSlice(gba.get());

  if (opts.json) {
    std::printf("%s\n", machine_state_json(gba.get(), gba->totalCycles).dump(2).c_str());
  } else {
    std::printf("%s\n%s", opts.file.c_str(), machine_state_text(gba.get(), gba->totalCycles).c_str());
  }
  return 0;
}

player::command_registration registration{
    "inspect", "Run a track's machine for a while and show its state",
    [](CLI::App& sub) -> player::run_function {
      auto opts = std::make_shared<inspect_options>();
      sub.add_option("file", opts->file, "GSF or MINIGSF file")->required();
      sub.add_option("-s,--seconds", opts->seconds, "Emulated seconds to run (default 1)")
          ->check(CLI::Range(0.0, 3600.0))
          // A NaN passes every range comparison and would leave the run loop without an end.
          ->check(CLI::Validator(
              [](std::string& text) {
                return std::isnan(std::strtod(text.c_str(), nullptr))
                           ? "Value " + text + " is not a number"
                           : std::string();
              },
              "", "NUMBER"));
      sub.add_flag("--json", opts->json, "Print the state as one JSON object");
      return [opts](player::context&) { return run_inspect(*opts); };
    }};

}  // namespace
