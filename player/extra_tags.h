// Tags libsndfile has no names for (the ReplayGain values), added to a finished file in the
// form its format keeps them: Vorbis comments in FLAC, Ogg Vorbis and Opus, TXXX frames in an
// MP3's ID3v2 tag. WAV has no common place for them and gets none. An Opus file's comment
// header is rewritten even without fields, to drop the encoder's padding.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "player/run_options.h"

namespace player {

using tag_fields = std::vector<std::pair<std::string, std::string>>;  // name, value

// Adds the fields to the file at `path` (not yet in place: it is rewritten where it is).
// Throws std::runtime_error when the file cannot be read or written as expected.
void add_extra_tags(const std::string& path, output_format format, const tag_fields& fields);

}  // namespace player
