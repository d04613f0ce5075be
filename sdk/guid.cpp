// GUIDs in their stored byte form.
#include "sdk/guid.h"

#include "common/little_endian.h"

// Each integer field goes through the little-endian helpers, so the 16 bytes are the same on any
// machine: Data1 0xB1C3D5E7 is stored as E7 D5 C3 B1.
void guid_to_bytes(const GUID& guid, uint8_t out[16]) {
  storeLE32(out, guid.Data1);
  storeLE16(out + 4, guid.Data2);
  storeLE16(out + 6, guid.Data3);
  std::memcpy(out + 8, guid.Data4, 8);
}

GUID guid_from_bytes(const uint8_t in[16]) {
  GUID g{};
  g.Data1 = loadLE32(in);
  g.Data2 = loadLE16(in + 4);
  g.Data3 = loadLE16(in + 6);
  std::memcpy(g.Data4, in + 8, 8);
  return g;
}
