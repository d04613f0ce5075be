// The rivelant GStreamer plugin: the GSF type finder and the gsfdec element.
#include <gst/gst.h>

#include "gst/gsf_dec.h"
#include "gst/gsf_typefind.h"

namespace {

// librivelant takes the code page of tag texts without a "utf8" tag from RIVELANT_CODE_PAGE,
// as rivelant does.
gboolean plugin_init(GstPlugin* plugin) {
  return gst_rivelant::register_gsf_typefind(plugin) && gst_rivelant::register_gsf_dec(plugin);
}

}  // namespace

// The licence is MIT (LICENSE at the top of the sources): "MIT/X11" is GStreamer's name for it.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, rivelant,
                  "GSF files (Game Boy Advance sound rips) through librivelant", plugin_init,
                  RIVELANT_VERSION, "MIT/X11", "Rivelant", "https://rivelant.invalid/")
