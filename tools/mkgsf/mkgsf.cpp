// mkgsf: packs a raw console program into a GSF file (PSF container, version 0x22 by default).
// Developer tool used by the build for test programs and the demo album.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "tools/mkgsf/psf_pack.h"

namespace {

// Turns the command line into one options record, reads the files it names, has psf_pack assemble
// the whole image in memory and only then writes it out. parse_arguments checks syntax and
// completeness and reports a mistake by throwing usage_error, which main catches to print the
// message with this text and return 2. run relies on those checks: it dereferences entry, load and
// input without testing them again. Unreadable files, failed compression and failed writes in run
// return 1, an oversized program 2.
constexpr const char* usage_text =
    "usage: mkgsf -o OUT --entry ADDR --load ADDR [--reserved FILE] [--tag NAME=VALUE]...\n"
    "             [--tag-file FILE] [--lib NAME]... [--version N] INPUT.bin\n"
    "       mkgsf -o OUT --no-program [--reserved FILE] [--tag NAME=VALUE]... [--lib NAME]...\n"
    "             [--version N]\n"
    "Numbers are decimal or hexadecimal (0x...). Tags are written in the order given;\n"
    "--tag-file reads NAME=VALUE lines (blank lines skipped) as if each were a --tag;\n"
    "each --lib adds _lib, then _lib2, _lib3, ...\n";

// The console holds at most a 32 MiB cartridge; a bigger program could never be loaded.
constexpr size_t max_program_data = 32u * 1024 * 1024;

struct options {
  std::string output;
  // Optional, so that an address of 0 can be told from an option that was not given.
  std::optional<uint32_t> entry;
  std::optional<uint32_t> load;
  std::optional<std::string> reserved;
  // One list in command-line order: --tag, --tag-file and --lib all append to it, and repeated
  // names are kept.
  std::vector<std::pair<std::string, std::string>> tags;
  unsigned libraries = 0;
  uint8_t version = 0x22;
  bool no_program = false;
  std::optional<std::string> input;
};

struct usage_error {
  std::string message;
};

// Takes digits only, with no sign or spaces. A leading zero stays decimal, so "010" is 10. A bare
// "0x" is too short for the prefix test and fails at the 'x' as a decimal number.
std::optional<uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * uint64_t(base) + uint64_t(digit);
    // Testing after each digit keeps value within 32 bits before the next step, so the 64-bit
    // product cannot wrap, however long the text is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return value;
}

// Puts the option's own limit on top of parse_number's 32-bit one: --version 256 parses but
// exceeds 0xFF and is refused.
uint32_t number_argument(std::string_view option, std::string_view text, uint64_t max) {
  auto value = parse_number(text);
  if (!value || *value > max)
    throw usage_error{std::string(option) + ": not a number in range: '" + std::string(text) + "'"};
  return uint32_t(*value);
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Splits at the first '=', so "title=a=b" gives the name "title" and the value "a=b". An empty
// value is accepted, an empty name is not.
void add_tag(options& o, std::string_view option, std::string_view tag) {
  size_t eq = tag.find('=');
  if (eq == std::string_view::npos || eq == 0)
    throw usage_error{std::string(option) + ": expected NAME=VALUE, got '" + std::string(tag) + "'"};
  // A break in the name would tear its line apart in the tag area. LF in the value is allowed
  // because psf_pack::tag_area repeats the name for each part.
  if (has_line_break(tag.substr(0, eq)))
    throw usage_error{std::string(option) + ": the name must not contain line breaks"};
  o.tags.emplace_back(std::string(tag.substr(0, eq)), std::string(tag.substr(eq + 1)));
}

options parse_arguments(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> inline_value;
    // Only long options carry a value after '='. "--tag=title=x" is cut at the first one, which
    // leaves "title=x" for add_tag.
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      size_t eq = arg.find('=');
      if (eq != std::string_view::npos) {
        inline_value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    // Consumes the next argument by advancing i, so a branch may call it only once. An inline
    // value wins even when empty: "--tag=" does not take the following argument.
    auto value = [&]() -> std::string_view {
      if (inline_value) return *inline_value;
      if (i + 1 >= argc) throw usage_error{std::string(arg) + " needs a value"};
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::cout << usage_text;
      std::exit(0);
    } else if (arg == "-o" || arg == "--output") {
      o.output = value();
    } else if (arg == "--entry") {
      o.entry = number_argument(arg, value(), 0xFFFFFFFFu);
    } else if (arg == "--load") {
      o.load = number_argument(arg, value(), 0xFFFFFFFFu);
    } else if (arg == "--reserved") {
      o.reserved = value();
    } else if (arg == "--tag") {
      add_tag(o, "--tag", value());
    } else if (arg == "--tag-file") {
      const std::string path(value());
      std::ifstream file(path);
      if (!file) throw usage_error{"--tag-file: cannot read '" + path + "'"};
      for (std::string line; std::getline(file, line);) {
        // getline removes only the LF, so a file with CRLF line ends would otherwise leave a CR at
        // the end of each value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) add_tag(o, "--tag-file", line);
      }
    } else if (arg == "--lib") {
      std::string_view name = value();
      if (name.empty() || has_line_break(name)) throw usage_error{"--lib: expected a file name"};
      ++o.libraries;
      std::string tag = o.libraries == 1 ? "_lib" : "_lib" + std::to_string(o.libraries);
      o.tags.emplace_back(tag, std::string(name));
    } else if (arg == "--version") {
      o.version = uint8_t(number_argument(arg, value(), 0xFF));
    } else if (arg == "--no-program") {
      if (inline_value) throw usage_error{"--no-program takes no value"};
      o.no_program = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw usage_error{"unknown option '" + std::string(arg) + "'"};
    } else {
      if (o.input) throw usage_error{"more than one input file"};
      o.input = std::string(arg);
    }
  }
  // Completeness is judged after the loop, which lets options and the input file come in any
  // order.
  if (o.output.empty()) throw usage_error{"missing -o OUT"};
  if (o.no_program) {
    if (o.input) throw usage_error{"--no-program takes no input file"};
  } else {
    if (!o.input) throw usage_error{"missing INPUT.bin"};
    if (!o.entry) throw usage_error{"missing --entry ADDR"};
    if (!o.load) throw usage_error{"missing --load ADDR"};
  }
  return o;
}

bool read_file(const std::string& path, psf_pack::bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Stream buffer iterators copy the raw bytes without skipping white space. An empty file is a
  // success with an empty vector.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes beside the target and renames, so a failed run leaves no half-written file.
bool write_file(const std::string& path, const psf_pack::bytes& data) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Closing before the test makes a failed final flush show in the stream state; the destructor
    // would hide it.
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

int run(const options& o) {
  psf_pack::psf_parts parts;
  parts.version = o.version;
  parts.tags = o.tags;
  if (o.reserved && !read_file(*o.reserved, parts.reserved)) {
    std::cerr << "mkgsf: cannot read reserved area '" << *o.reserved
              << "': " << std::strerror(errno) << "\n";
    return 1;
  }
  if (o.no_program) {
    parts.has_program = false;
  } else {
    psf_pack::bytes data;
    if (!read_file(*o.input, data)) {
      std::cerr << "mkgsf: cannot read '" << *o.input << "': " << std::strerror(errno) << "\n";
      return 1;
    }
    // Measures the data without its 12-byte header, and does so before gsf_program narrows the
    // size to 32 bits.
    if (data.size() > max_program_data) {
      std::cerr << "mkgsf: '" << *o.input << "' is " << data.size()
                << " bytes; a program holds at most " << max_program_data << "\n";
      return 2;
    }
    parts.program = psf_pack::gsf_program(*o.entry, *o.load, data);
  }
  auto file = psf_pack::psf_build(parts);
  if (!file) {
    std::cerr << "mkgsf: compression failed\n";
    return 1;
  }
  if (!write_file(o.output, *file)) {
    std::cerr << "mkgsf: cannot write '" << o.output << "': " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  try {
    o = parse_arguments(argc, argv);
  } catch (const usage_error& e) {
    std::cerr << "mkgsf: " << e.message << "\n" << usage_text;
    return 2;
  }
  return run(o);
}
