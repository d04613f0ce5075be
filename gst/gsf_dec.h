// gsfdec: takes a whole GSF or MINIGSF file from upstream, plays it through the decoder
// module (tolvane.so, loaded and served as rivelant does) and pushes 44100 Hz stereo S16LE.
#pragma once

#include <gst/gst.h>

namespace gst_rivelant {

gboolean register_gsf_dec(GstPlugin* plugin);

}  // namespace gst_rivelant
