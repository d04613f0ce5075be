// This module's configuration variables and their record form.
#include "sdk/cfg_var.h"

#include "common/little_endian.h"

namespace {
// Keeps the module's variables on an intrusive list that their constructors and destructors
// maintain without a lock, and turns it into records and back. The head is constant-initialised,
// so static variables in other files can join before any dynamic initialisation here.
cfg_var* g_cfg_head = nullptr;

void put32(stream_writer& out, uint32_t v) {
  uint8_t b[4];
  storeLE32(b, v);
  out.write(b, 4);
}
}  // namespace

cfg_var::cfg_var(const GUID& guid) : guid_(guid), next_(g_cfg_head) { g_cfg_head = this; }

cfg_var::~cfg_var() {
  // Walking the links instead of the nodes lets one assignment unlink the head or a middle entry.
  for (cfg_var** p = &g_cfg_head; *p; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      break;
    }
  }
}

cfg_var* cfg_var::list_head() { return g_cfg_head; }

void cfg_var::config_write_all(stream_writer& out) {
  for (cfg_var* v = g_cfg_head; v; v = v->next_) {
    uint8_t guid[16];
    guid_to_bytes(v->guid_, guid);
    std::vector<uint8_t> data = v->get_data();
    out.write(guid, 16);
    put32(out, static_cast<uint32_t>(data.size()));
    out.write(data.data(), data.size());
  }
}

std::vector<cfg_record> cfg_split_records(const uint8_t* data, size_t size) {
  std::vector<cfg_record> out;
  size_t pos = 0;
  while (size - pos >= cfg_record::header_size) {
    const uint8_t* s = data + pos + 16;
    size_t length = loadLE32(s);
    // pos never passes size, so the subtraction cannot wrap. With 30 bytes left, a length of 10
    // fits and 11 ends the list.
    if (length > size - pos - cfg_record::header_size) break;
    // Records point into data, so the buffer must outlive them.
    out.push_back({data + pos, cfg_record::header_size + length});
    pos += cfg_record::header_size + length;
  }
  return out;
}

void cfg_var::config_read_all(const uint8_t* data, size_t size) {
  for (const cfg_record& record : cfg_split_records(data, size)) {
    GUID guid = guid_from_bytes(record.begin);
    for (cfg_var* v = g_cfg_head; v; v = v->next_) {
      if (v->guid_ == guid) v->set_data(record.data(), record.data_size());
    }
  }
}
