// Dialog presenters and the placement record.
#include "sdk/dialog.h"

#include "common/little_endian.h"
#include "sdk/exceptions.h"

// Converts placement records to bytes and back, and finds the service that answers a dialog or
// option request. The record is eleven little-endian 32-bit fields, 11 * 4 = 44 bytes, so to_bytes
// and from_bytes must keep the same field order. The lookups pass a callback to service_enum_all;
// it returns true to try the next service and false to stop.
void window_placement::to_bytes(uint8_t out[record_size]) const {
  const uint32_t fields[] = {length,
                             flags,
                             show_cmd,
                             uint32_t(min_x),
                             uint32_t(min_y),
                             uint32_t(max_x),
                             uint32_t(max_y),
                             uint32_t(left),
                             uint32_t(top),
                             uint32_t(right),
                             uint32_t(bottom)};
  for (int i = 0; i < 11; ++i) storeLE32(out + 4 * i, fields[i]);
}

window_placement window_placement::from_bytes(const uint8_t in[record_size]) {
  window_placement p;
  p.length = loadLE32(in);
  p.flags = loadLE32(in + 4);
  p.show_cmd = loadLE32(in + 8);
  // The signed coordinates start at byte 12, behind three unsigned fields. For example, right has
  // index 6 here and is read at 12 + 4 * 6 = 36.
  int32_t* points[] = {&p.min_x, &p.min_y, &p.max_x, &p.max_y, &p.left, &p.top, &p.right, &p.bottom};
  for (int i = 0; i < 8; ++i) *points[i] = static_cast<int32_t>(loadLE32(in + 12 + 4 * i));
  return p;
}

int uDialogBox(unsigned template_id, ui_window parent, dialog_handler& handler) {
  int result = 0;
  bool shown = false;
  service_enum_all<dialog_presenter>([&](service_ptr_t<dialog_presenter> p) {
    shown = p->run_modal(template_id, parent, handler, result);
    return !shown;
  });
  // A separate flag decides this, since any result, 0 included, can be a dialog's real answer.
  if (!shown) throw exception_io("No window can be shown (no display)");
  return result;
}

dialog_window* uCreateDialog(unsigned template_id, ui_window parent, dialog_handler& handler) {
  dialog_window* window = nullptr;
  service_enum_all<dialog_presenter>([&](service_ptr_t<dialog_presenter> p) {
    window = p->create_child(template_id, parent, handler);
    return window == nullptr;
  });
  if (!window) throw exception_io("No window can be shown (no display)");
  return window;
}

bool config_object_get_bool(const GUID& guid, bool fallback) {
  bool value = fallback;
  service_enum_all<config_object>([&](service_ptr_t<config_object> o) {
    // The first object with this GUID settles the answer. If its value cannot be read, the
    // fallback stands and later objects are not asked.
    if (!(o->get_guid() == guid)) return true;
    bool read = false;
    if (o->get_bool(read)) value = read;
    return false;
  });
  return value;
}
