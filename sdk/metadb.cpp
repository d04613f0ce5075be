// Host lookups for the media library.
#include "sdk/metadb.h"

ui_window core_api::get_main_window() {
  service_ptr_t<ui_main_window> main = service_find_first<ui_main_window>();
  return main ? main->get_main_window() : nullptr;
}
