// The command line in plain words: validators whose messages say what a value must be, and
// the parser's own errors rewritten so that every line starts with "rivelant:".
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace player {

// A whole number from `low` to `high`: "--jobs: a whole number from 1 to 1024, not 0".
CLI::Validator whole_number(long low, long high);
// A number from `low` to `high`, as few digits as the bounds need: "from 0 to 3600 seconds".
CLI::Validator number_between(double low, double high, const std::string& unit = "");
// One of `names` (any case): "--format: one of wav, flac, ogg, opus, mp3, not aiff".
CLI::Validator one_of(std::vector<std::string> names);

// The text main prints for a parse error of `app`'s command line.
std::string parse_error_text(const CLI::App* app, const CLI::Error& e);

}  // namespace player
