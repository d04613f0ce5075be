// The rivelant GStreamer plugin: the GSF type finder and the gsfdec element.
#include <gst/gst.h>

#include "gst/gsf_dec.h"
#include "gst/gsf_typefind.h"

namespace {

gboolean plugin_init(GstPlugin* plugin) {
  return gst_rivelant::register_gsf_typefind(plugin) && gst_rivelant::register_gsf_dec(plugin);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, rivelant,
                  "GSF files (Game Boy Advance sound rips) through the Rivelant decoder module",
                  plugin_init, RIVELANT_VERSION, "unknown", "Rivelant", "https://rivelant.invalid/")
