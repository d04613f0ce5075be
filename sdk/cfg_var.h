// Configuration variables: values under fixed GUIDs that the host stores and hands back.
//
// A module's variables join its list while it loads. The host asks the module's client for
// all of them as records (GUID, 32-bit little-endian size, data) and hands such records back
// at the next start, before the module is used.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "sdk/guid.h"

class stream_writer {
 public:
  virtual void write(const void* data, size_t bytes) = 0;

 protected:
  ~stream_writer() = default;
};

// One record of the stored form: 16 GUID bytes, the data size (32-bit little-endian), the data.
struct cfg_record {
  static constexpr size_t header_size = 20;
  const uint8_t* begin;  // the GUID bytes
  size_t size;           // the whole record, header included
  const uint8_t* data() const { return begin + header_size; }
  size_t data_size() const { return size - header_size; }
};

// The whole records of a stored form, in order. A record cut short by the end of the data
// ends the list.
std::vector<cfg_record> cfg_split_records(const uint8_t* data, size_t size);

class cfg_var {
 public:
  cfg_var(const cfg_var&) = delete;
  cfg_var& operator=(const cfg_var&) = delete;

  const GUID& get_guid() const { return guid_; }
  cfg_var* get_next() const { return next_; }
  // The stored form of the current value.
  virtual std::vector<uint8_t> get_data() const = 0;
  // Takes a stored form; one of the wrong size is ignored and the value kept.
  virtual void set_data(const uint8_t* data, size_t size) = 0;

  static cfg_var* list_head();
  // Every variable as a record.
  static void config_write_all(stream_writer& out);
  // Records back into the variables of the same GUIDs; unknown GUIDs are skipped. A record
  // cut short by the end of the data ends the reading.
  static void config_read_all(const uint8_t* data, size_t size);

 protected:
  explicit cfg_var(const GUID& guid);
  ~cfg_var();

 private:
  GUID guid_;
  cfg_var* next_;
};

// An integer setting, read and written from any thread without a lock.
template <typename T>
class cfg_int_t final : public cfg_var {
  static_assert(std::is_integral_v<T>);

 public:
  cfg_int_t(const GUID& guid, T initial) : cfg_var(guid), value_(initial) {}

  T get() const { return value_.load(std::memory_order_relaxed); }
  operator T() const { return get(); }
  cfg_int_t& operator=(T value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }

  std::vector<uint8_t> get_data() const override {
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(get());
    std::vector<uint8_t> out(sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
  }
  void set_data(const uint8_t* data, size_t size) override {
    if (size != sizeof(T)) return;
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(data[i]) << (8 * i));
    *this = static_cast<T>(v);
  }

 private:
  std::atomic<T> value_;
};

// A fixed-size block of bytes, e.g. a window placement.
template <size_t N>
class cfg_blob_t final : public cfg_var {
 public:
  explicit cfg_blob_t(const GUID& guid) : cfg_var(guid) {}
  std::vector<uint8_t> get_data() const override { return {data_, data_ + N}; }
  void set_data(const uint8_t* data, size_t size) override {
    if (size != N) return;
    std::memcpy(data_, data, N);
    valid_ = true;
  }
  bool is_valid() const { return valid_; }
  const uint8_t* data() const { return data_; }
  void store(const uint8_t (&data)[N]) {
    std::memcpy(data_, data, N);
    valid_ = true;
  }

 private:
  uint8_t data_[N] = {};
  bool valid_ = false;
};

// The placement of a dialog window as the host stores it.
using cfg_window_placement = cfg_blob_t<44>;
