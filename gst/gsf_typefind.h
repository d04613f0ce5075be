// Recognises GSF files (PSF container, version byte 0x22) as audio/x-gsf.
#pragma once

#include <gst/gst.h>

namespace gst_rivelant {

gboolean register_gsf_typefind(GstPlugin* plugin);

}  // namespace gst_rivelant
