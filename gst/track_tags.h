// A track's tags, as librivelant reads them, as GStreamer tags.
#pragma once

#include <gst/gst.h>

#include "lib/rivelant.h"

namespace gst_rivelant {

// Title, artist, album, date, comment, track number, genre, copyright, composer, ripper,
// ReplayGain and the codec name. Values that do not read as their tag's type are left out.
GstTagList* track_tags(const rivelant_track* track);

}  // namespace gst_rivelant
