// Validators and parse errors in plain words.
#include "player/cli_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace player {
namespace {

// Uses %g, which keeps at most six significant digits and drops trailing zeros, so a bound of
// 3600.0 reads "3600" and 0.5 stays "0.5".
std::string number_text(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

std::string lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char may hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

CLI::Validator whole_number(long low, long high) {
  const std::string range =
      "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  // CLI11 takes an empty string from the function as acceptance and other text as the error
  // message.
  return CLI::Validator(
      [low, high, range](std::string& text) {
        // strtol sets errno on overflow but never clears it, so a stale value would refuse a good
        // number.
        errno = 0;
        char* end = nullptr;
        long v = std::strtol(text.c_str(), &end, 10);
        // "12x" leaves end at the x and is refused. Empty text needs its own test, since end then
        // points at the terminator just as after a full parse.
        if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) {
          return range + ", not " + text;
        }
        return std::string();
      },
      "", "N");
}

CLI::Validator number_between(double low, double high, const std::string& unit) {
  const std::string range = "a number from " + number_text(low) + " to " + number_text(high) +
                            (unit.empty() ? "" : " " + unit);
  return CLI::Validator(
      [low, high, range](std::string& text) {
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        // NaN fails every comparison, so it is refused by the negated test.
        if (text.empty() || *end != '\0' || !(v >= low && v <= high))
          return range + ", not " + text;
        return std::string();
      },
      "", "NUMBER");
}

// Only the typed text is lowered before the comparison, so the names must be given in lower case
// or they never match.
CLI::Validator one_of(std::vector<std::string> names) {
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
  return CLI::Validator(
      [names, list](std::string& text) {
        const std::string wanted = lower(text);
        for (const auto& n : names) {
          if (wanted == n) {
            // Writes the listed spelling back through the reference, so "FLAC" reaches the option
            // as "flac".
            text = n;
            return std::string();
          }
        }
        return "one of " + list + ", not " + text;
      },
      "", "");
}

// Rewrites the message by the first branch that matches, tests on CLI11's exact wording before
// those on the error's name; a message no branch knows is printed unchanged.
std::string parse_error_text(const CLI::App* app, const CLI::Error& e) {
  std::string what = e.what();
  const std::string name = e.get_name();
  // The parser's own phrasing, said plainly.
  const std::string not_expected_1 = "The following argument was not expected: ";
  const std::string not_expected_n = "The following arguments were not expected: ";
  const std::string no_convert = "Could not convert: ";
  if (starts_with(what, not_expected_1)) {
    what = "unexpected argument: " + what.substr(not_expected_1.size());
  } else if (starts_with(what, not_expected_n)) {
    what = "unexpected arguments: " + what.substr(not_expected_n.size());
  } else if (starts_with(what, no_convert)) {
    // "Could not convert: --start = abc"
    std::string rest = what.substr(no_convert.size());
    size_t eq = rest.find(" = ");
    what = eq == std::string::npos ? "not a number: " + rest
                                   : rest.substr(0, eq) + ": not a number: " + rest.substr(eq + 3);
  } else if (what == "A subcommand is required") {
    what = "no command given";
  } else if (name == "RequiredError" && what.size() > 12 &&
             what.compare(what.size() - 12, 12, " is required") == 0) {
    what = "missing " + what.substr(0, what.size() - 12);
  } else if (name == "ArgumentMismatch") {
    // "--length: 1 required TEXT missing"
    size_t colon = what.find(": ");
    // The example above becomes "--length: needs a value"; other mismatches only get a lower-case
    // first letter to follow the "rivelant: " prefix.
    what = colon != std::string::npos && what.find(" missing") != std::string::npos
               ? what.substr(0, colon) + ": needs a value"
               : lower(what.substr(0, 1)) + what.substr(1);
  }
  std::string command = "rivelant";
  // get_subcommands() gives the subcommands parsed so far, so an error after "render" points to
  // 'rivelant render --help'.
  for (const CLI::App* sub : app->get_subcommands()) command += " " + sub->get_name();
  return "rivelant: " + what + "\nrivelant: see '" + command + " --help'\n";
}

}  // namespace player
