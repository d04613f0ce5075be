// GUIDs: the identities of service interfaces and configuration variables.
#pragma once

#include <cstdint>
#include <cstring>

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// The 16-byte stored form: Data1, Data2 and Data3 little-endian, then Data4.
void guid_to_bytes(const GUID& guid, uint8_t out[16]);
GUID guid_from_bytes(const uint8_t in[16]);
