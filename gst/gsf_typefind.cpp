// The GSF type finder.
#include "gst/gsf_typefind.h"

namespace gst_rivelant {
namespace {

void find_gsf(GstTypeFind* find, gpointer) {
  const guint8* head = gst_type_find_peek(find, 0, 4);
  // Other consoles' rips share the "PSF" signature; only the version byte tells GSF apart.
  if (head && head[0] == 'P' && head[1] == 'S' && head[2] == 'F' && head[3] == 0x22) {
    GstCaps* caps = gst_caps_new_empty_simple("audio/x-gsf");
    gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, caps);
    gst_caps_unref(caps);
  }
}

}  // namespace

gboolean register_gsf_typefind(GstPlugin* plugin) {
  GstCaps* caps = gst_caps_new_empty_simple("audio/x-gsf");
  gboolean ok = gst_type_find_register(plugin, "audio/x-gsf", GST_RANK_PRIMARY, find_gsf,
                                       "gsf,minigsf", caps, nullptr, nullptr);
  gst_caps_unref(caps);
  return ok;
}

}  // namespace gst_rivelant
