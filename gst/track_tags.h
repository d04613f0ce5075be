// The decoder module's track information as GStreamer tags.
#pragma once

#include <gst/gst.h>

#include "sdk/file_info.h"

namespace gst_rivelant {

// Title, artist, album, date, comment, track number, genre, copyright, composer, ripper,
// ReplayGain and the codec name. Values that do not read as their tag's type are left out.
GstTagList* track_tags(const file_info& info);

}  // namespace gst_rivelant
