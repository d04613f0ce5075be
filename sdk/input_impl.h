// Adaptors that turn one plain input class into the host's input interfaces.
//
// The input class I provides:
//   void open(file_ptr, const char* path, t_input_open_reason, abort_callback&);
//   void get_info(file_info&, abort_callback&);
//   t_filestats get_file_stats(abort_callback&);
//   void decode_initialize(unsigned flags, abort_callback&);
//   bool decode_run(audio_chunk&, abort_callback&);
//   void decode_seek(double seconds, abort_callback&);
//   bool decode_can_seek();
//   void retag(const file_info&, abort_callback&);
//   static bool g_is_our_content_type(const char*);
//   static bool g_is_our_path(const char* path, const char* extension);
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/exceptions.h"
#include "sdk/input.h"

// One track, index 0; any other index is refused with the default data error.
template <typename I>
class input_wrapper_singletrack_t : public I {
 public:
  uint32_t get_subsong_count() { return 1; }
  uint32_t get_subsong(uint32_t) { return 0; }
  void get_info(uint32_t subsong, file_info& info, abort_callback& abort) {
    if (subsong != 0) throw exception_io_data();
    I::get_info(info, abort);
  }
  void decode_initialize(uint32_t subsong, unsigned flags, abort_callback& abort) {
    if (subsong != 0) throw exception_io_data();
    I::decode_initialize(flags, abort);
  }
  void retag_set_info(uint32_t subsong, const file_info& info, abort_callback& abort) {
    if (subsong != 0) throw exception_io_data();
    I::retag(info, abort);
  }
  void retag_commit(abort_callback&) {}
  bool decode_get_dynamic_info(file_info&, double&) { return false; }
  bool decode_get_dynamic_info_track(file_info&, double&) { return false; }
  void decode_on_idle(abort_callback&) {}
};

// One of the three interfaces over an instance of I (an input_wrapper_singletrack_t).
// Members of the other interfaces are never instantiated.
template <typename I, typename interface_t>
class input_impl_interface_wrapper_t : public interface_t {
 public:
  void open(file_ptr f, const char* path, t_input_open_reason reason, abort_callback& abort) {
    instance_.open(f, path, reason, abort);
  }

  uint32_t get_subsong_count() { return instance_.get_subsong_count(); }
  uint32_t get_subsong(uint32_t index) { return instance_.get_subsong(index); }
  void get_info(uint32_t subsong, file_info& info, abort_callback& abort) {
    instance_.get_info(subsong, info, abort);
  }
  t_filestats get_file_stats(abort_callback& abort) { return instance_.get_file_stats(abort); }

  void initialize(uint32_t subsong, unsigned flags, abort_callback& abort) {
    instance_.decode_initialize(subsong, flags, abort);
  }
  bool run(audio_chunk& chunk, abort_callback& abort) { return instance_.decode_run(chunk, abort); }
  void seek(double seconds, abort_callback& abort) { instance_.decode_seek(seconds, abort); }
  bool can_seek() { return instance_.decode_can_seek(); }
  bool get_dynamic_info(file_info& out, double& delta) {
    return instance_.decode_get_dynamic_info(out, delta);
  }
  bool get_dynamic_info_track(file_info& out, double& delta) {
    return instance_.decode_get_dynamic_info_track(out, delta);
  }
  void on_idle(abort_callback& abort) { instance_.decode_on_idle(abort); }

  void set_info(uint32_t subsong, const file_info& info, abort_callback& abort) {
    instance_.retag_set_info(subsong, info, abort);
  }
  void commit(abort_callback& abort) { instance_.retag_commit(abort); }

  // The input object itself, for a component's own services.
  I& instance() { return instance_; }

 private:
  I instance_;
};

// The input entry over I: every open makes a new object; a failed open destroys it at once.
template <typename I>
class input_entry_impl_t : public input_entry {
 public:
  bool is_our_content_type(const char* type) override { return I::g_is_our_content_type(type); }
  bool is_our_path(const char* path, const char* extension) override {
    return I::g_is_our_path(path, extension);
  }
  void open_for_decoding(service_ptr_t<input_decoder>& out, file_ptr f, const char* path,
                         abort_callback& abort) override {
    open_as<input_decoder>(out, f, path, input_open_decode, abort);
  }
  void open_for_info_read(service_ptr_t<input_info_reader>& out, file_ptr f, const char* path,
                          abort_callback& abort) override {
    open_as<input_info_reader>(out, f, path, input_open_info_read, abort);
  }
  void open_for_info_write(service_ptr_t<input_info_writer>& out, file_ptr f, const char* path,
                           abort_callback& abort) override {
    open_as<input_info_writer>(out, f, path, input_open_info_write, abort);
  }
  void get_extended_data(service_ptr_t<file>, const char*, const GUID&, std::vector<uint8_t>& out,
                         abort_callback&) override {
    out.clear();
  }
  unsigned get_flags() override { return 0; }

 private:
  template <typename interface_t>
  static void open_as(service_ptr_t<interface_t>& out, file_ptr f, const char* path,
                      t_input_open_reason reason, abort_callback& abort) {
    using object_t = input_impl_interface_wrapper_t<I, interface_t>;
    service_ptr_t<object_t> object(new service_impl_t<object_t>());
    object->open(f, path, reason, abort);
    out = object;
  }
};

// The factory of the input entry over an input class with one track per file.
template <typename T>
class input_singletrack_factory_t {
 public:
  input_singletrack_factory_t() = default;

 private:
  service_factory_single_t<input_entry_impl_t<input_wrapper_singletrack_t<T>>> factory_;
};
