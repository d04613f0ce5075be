// The host's input interfaces: information reader, decoder, information writer, and the input
// entry that says which paths it takes and opens them.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/abort_callback.h"
#include "sdk/audio_chunk.h"
#include "sdk/file_info.h"
#include "sdk/filesystem.h"
#include "sdk/service.h"

enum t_input_open_reason {
  input_open_info_read = 0,
  input_open_decode = 1,
  input_open_info_write = 2,
};

// Decode flags.
constexpr unsigned input_flag_no_looping = 2;
constexpr unsigned input_flag_playback = 4;

class input_info_reader : public service_base {
 public:
  virtual uint32_t get_subsong_count() = 0;
  virtual uint32_t get_subsong(uint32_t index) = 0;
  virtual void get_info(uint32_t subsong, file_info& info, abort_callback& abort) = 0;
  virtual t_filestats get_file_stats(abort_callback& abort) = 0;
};

class input_decoder : public input_info_reader {
 public:
  virtual void initialize(uint32_t subsong, unsigned flags, abort_callback& abort) = 0;
  // Next block into chunk: true, or false at the end (chunk untouched).
  virtual bool run(audio_chunk& chunk, abort_callback& abort) = 0;
  virtual void seek(double seconds, abort_callback& abort) = 0;
  virtual bool can_seek() = 0;
  virtual bool get_dynamic_info(file_info& out, double& timestamp_delta) = 0;
  virtual bool get_dynamic_info_track(file_info& out, double& timestamp_delta) = 0;
  virtual void on_idle(abort_callback& abort) = 0;
};

class input_info_writer : public input_info_reader {
 public:
  virtual void set_info(uint32_t subsong, const file_info& info, abort_callback& abort) = 0;
  virtual void commit(abort_callback& abort) = 0;
};

class input_entry : public service_base {
 public:
  // {B1C3D5E7-1F2A-4B6C-8D9E-0A1B2C3D4E5F}
  static constexpr GUID class_guid = {
      0xb1c3d5e7, 0x1f2a, 0x4b6c, {0x8d, 0x9e, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}};

  virtual bool is_our_content_type(const char* type) = 0;
  virtual bool is_our_path(const char* path, const char* extension) = 0;
  // `f` may be empty: the input then opens the path itself.
  virtual void open_for_decoding(service_ptr_t<input_decoder>& out, file_ptr f, const char* path,
                                 abort_callback& abort) = 0;
  virtual void open_for_info_read(service_ptr_t<input_info_reader>& out, file_ptr f,
                                  const char* path, abort_callback& abort) = 0;
  virtual void open_for_info_write(service_ptr_t<input_info_writer>& out, file_ptr f,
                                   const char* path, abort_callback& abort) = 0;
  virtual void get_extended_data(service_ptr_t<file> f, const char* path, const GUID& what,
                                 std::vector<uint8_t>& out, abort_callback& abort) = 0;
  virtual unsigned get_flags() = 0;

  // The text after the last '.' of the path's file name, or empty text.
  static const char* extension_of(const char* path);
};
