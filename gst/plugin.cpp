// The rivelant GStreamer plugin: the GSF type finder and the gsfdec element.
#include <gst/gst.h>

#include <cstdlib>

#include "gst/gsf_dec.h"
#include "gst/gsf_typefind.h"
#include "player/host_services.h"
#include "sdk/code_page.h"

namespace {

gboolean plugin_init(GstPlugin* plugin) {
  // The code page of tag texts without a "utf8" tag, as rivelant takes it from the
  // environment; set once, before any element exists.
  if (const char* code_page = std::getenv("RIVELANT_CODE_PAGE");
      code_page && *code_page && code_page_supported(code_page)) {
    player::set_code_page(code_page);
  }
  return gst_rivelant::register_gsf_typefind(plugin) && gst_rivelant::register_gsf_dec(plugin);
}

}  // namespace

// The licence is MIT (LICENSE at the top of the sources): "MIT/X11" is GStreamer's name for it.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, rivelant,
                  "GSF files (Game Boy Advance sound rips) through the Rivelant decoder module",
                  plugin_init, RIVELANT_VERSION, "MIT/X11", "Rivelant", "https://rivelant.invalid/")
