// Writing track information back into a PSF file's tag area: the inverse of gsf_tag_callback.
#pragma once

#include <string>

#include "sdk/file_info.h"
#include "sdk/filesystem.h"

// The whole tag area for `info`: "[TAG]utf8=1", LF, then name=value entries joined by LF.
// Each entry is written as the reader will read it (names and lines without blanks at their
// ends, no empty lines or values, no final ";" in a multi-value field, only what the reader
// keeps), so the file reads back to exactly what was written and saving what was read leaves
// it byte for byte the same.
std::string gsf_tag_text(const file_info& info);

// Replaces the tag area of the GSF file `path`, open as `f`, with gsf_tag_text(info). The
// header and the program stay as they are. The new file is written beside the old one and
// renamed into place, so any failure leaves the old file byte for byte as it was. A file
// that is not a GSF (PSF version 0x22) fails with the default data error before anything
// is written.
void gsf_write_tags(const file_ptr& f, const char* path, const file_info& info,
                    abort_callback& abort);
