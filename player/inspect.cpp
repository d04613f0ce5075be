// rivelant inspect: runs a track's machine for a while and shows its state, for rip makers.
// The machine is built here from the emulator library, as the decoder builds it at a playback
// start, so that the decoder module's behaviour towards the host stays untouched.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/machine.h"
#include "gsf/gsf_image.h"
#include "player/cli_text.h"
#include "player/commands.h"
#include "player/machine_state.h"
#include "player/track_errors.h"
#include "psf/psf.h"

namespace {

struct inspect_options {
  std::string file;
  double seconds = 1.0;
  bool json = false;
  std::vector<memory_range> memory;
};

// The longest stretch one --memory may show: 1 MiB of hex is already more than anyone reads.
constexpr uint32_t max_memory_length = 0x100000;

// "ADDR:LEN", both in C notation (0x.. hex, 0.. octal, else decimal); an empty text when it
// parses, else the reason.
std::string parse_memory_range(const std::string& text, memory_range& range) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return "expected ADDR:LEN, not " + text;
  auto number = [](const std::string& part, uint64_t& value) {
    if (part.empty() || part[0] == '-' || part[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(part.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
  };
  uint64_t address, length;
  if (!number(text.substr(0, colon), address) || address > 0xFFFFFFFFu)
    return "bad address in " + text + " (a number up to 0xFFFFFFFF)";
  if (!number(text.substr(colon + 1), length) || length == 0 || length > max_memory_length)
    return "bad length in " + text + " (1 to 1048576 bytes)";
  if (address + length > 0x100000000ull) return "range " + text + " runs past 0xFFFFFFFF";
  range = {uint32_t(address), uint32_t(length)};
  return {};
}

// Takes the machine's sound and keeps only its levels.
class level_sink : public GBASoundOut {
 public:
  void write(const void* data, size_t bytes) override {
    levels.add(static_cast<const int16_t*>(data), bytes / 4);
  }
  sound_levels levels;
};

struct machine_deleter {
  void operator()(GBASystem* gba) const { destroyMachine(gba); }
};

int run_inspect(const inspect_options& opts) {
  // The reader only says "invalid"; the reason a file cannot be read is told here.
  const std::string problem = player::file_problem(opts.file);
  if (!problem.empty()) {
    std::fprintf(stderr, "rivelant: %s: %s\n", opts.file.c_str(), problem.c_str());
    return 1;
  }
  gsf_rom_image image;
  // A chain whose programs carry no bytes has nothing to run: invalid, as at a decode start.
  if (psf_open_chain(opts.file.c_str(), &psf_stdio_io, 0x22, gsf_rom_image_add, &image, nullptr,
                     nullptr) < 0 ||
      image.capacity == 0) {
    std::fprintf(stderr, "rivelant: %s: %s\n", opts.file.c_str(),
                 player::explain_failure(opts.file, "Invalid GSF").c_str());
    return 1;
  }
  // The sound options are the decoder's defaults; they change the synthesis (and so the
  // levels shown), never the machine state.
  level_sink sink;
  std::unique_ptr<GBASystem, machine_deleter> gba(
      createMachine(image.bytes, image.capacity, image.entry, {true, true, &sink}));
  if (!gba) {
    std::fprintf(stderr, "rivelant: %s: out of memory for the emulated machine\n",
                 opts.file.c_str());
    return 1;
  }
  runMachineUntil(gba.get(), uint64_t(std::llround(opts.seconds * MACHINE_CYCLES_PER_SECOND)));

  inspect_view view;
  view.levels = &sink.levels;
  view.memory = opts.memory;
  if (opts.json) {
    std::printf("%s\n", machine_state_json(gba.get(), view).dump(2).c_str());
  } else {
    std::printf("%s\n%s", opts.file.c_str(), machine_state_text(gba.get(), view).c_str());
  }
  return 0;
}

player::command_registration registration{
    "inspect", "Run a track's machine for a while and show its state",
    [](CLI::App& sub) -> player::run_function {
      auto opts = std::make_shared<inspect_options>();
      sub.add_option("file", opts->file, "GSF or MINIGSF file")->required();
      sub.add_option("-s,--seconds", opts->seconds,
                     "Emulated seconds to run, 0 to 3600 (default 1)")
          // NaN is refused too: it would leave the run loop without an end.
          ->check(player::number_between(0, 3600, "seconds"));
      sub.add_flag("--json", opts->json, "Print the state as one JSON object");
      sub.add_option_function<std::vector<std::string>>(
             "-m,--memory",
             [opts](const std::vector<std::string>& texts) {
               for (const std::string& text : texts) {
                 memory_range range;
                 const std::string error = parse_memory_range(text, range);
                 if (!error.empty()) throw CLI::ValidationError("--memory", error);
                 opts->memory.push_back(range);
               }
             },
             "Also show LEN bytes from ADDR as the program reads them (ADDR:LEN, repeatable)")
          ->type_name("ADDR:LEN")
          ->allow_extra_args(false);
      return [opts](player::context&) { return run_inspect(*opts); };
    }};

}  // namespace
