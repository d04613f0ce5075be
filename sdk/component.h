// A loadable component and its host meet here.
//
// The host loads the module and calls its one export, foobar2000_get_interface, with the
// host's own interface. The module answers with its client object, through which the host
// reads the module's service list and its configuration records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/abort_callback.h"
#include "sdk/cfg_var.h"
#include "sdk/service.h"

// The version both sides must agree on.
constexpr uint32_t foobar2000_client_version = 77;

// What the host offers a component.
class foobar2000_api {
 public:
  // Head of the host's own service list.
  virtual service_factory_base* get_service_list() = 0;

 protected:
  ~foobar2000_api() = default;
};

// What a component offers the host.
class foobar2000_client {
 public:
  virtual uint32_t get_version() = 0;
  virtual service_factory_base* get_service_list() = 0;
  // Every configuration variable of the module as a record (GUID, 32-bit size, data).
  virtual void get_config(stream_writer& out, abort_callback& abort) = 0;
  // Records as get_config wrote them; unknown GUIDs are skipped.
  virtual void set_config(const void* data, size_t size, abort_callback& abort) = 0;
  // The module's full path and its file name.
  virtual void set_library_path(const char* path, const char* name) = 0;
  virtual void services_init(bool initialized) = 0;
  virtual bool is_debug() = 0;

 protected:
  ~foobar2000_client() = default;
};

using foobar2000_get_interface_t = foobar2000_client* (*)(foobar2000_api* api, void* instance);

// The standard client of a component module; its entry point stores the host's interface and
// returns this object.
foobar2000_client* fb2k_module_client();
void fb2k_module_attach(foobar2000_api* api, void* instance);
// As the host reported them through set_library_path; empty before.
const std::string& fb2k_module_path();
const std::string& fb2k_module_file_name();
void* fb2k_module_instance();
bool fb2k_services_initialized();

class componentversion : public service_base {
 public:
  // {D4E6F809-3A5B-4C7D-9E0F-1A2B3C4D5E6F}
  static constexpr GUID class_guid = {
      0xd4e6f809, 0x3a5b, 0x4c7d, {0x9e, 0x0f, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f}};
  virtual void get_file_name(std::string& out) = 0;
  virtual void get_component_name(std::string& out) = 0;
  virtual void get_component_version(std::string& out) = 0;
  virtual void get_about_message(std::string& out) = 0;
};

class input_file_type : public service_base {
 public:
  // {E5F70819-4B6C-4D8E-8F10-2B3C4D5E6F70}
  static constexpr GUID class_guid = {
      0xe5f70819, 0x4b6c, 0x4d8e, {0x8f, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}};
  virtual unsigned get_count() = 0;
  virtual bool get_name(unsigned index, std::string& out) = 0;
  virtual bool get_mask(unsigned index, std::string& out) = 0;
  virtual bool is_associatable(unsigned index) = 0;
};

class component_installation_validator : public service_base {
 public:
  // {F6081920-5C7D-4E9F-9021-3C4D5E6F7081}
  static constexpr GUID class_guid = {
      0xf6081920, 0x5c7d, 0x4e9f, {0x90, 0x21, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81}};
  virtual bool is_installed_correctly() = 0;
};

// One file type.
class input_file_type_impl : public input_file_type {
 public:
  input_file_type_impl(const char* name, const char* mask, bool associatable)
      : name_(name), mask_(mask), associatable_(associatable) {}
  unsigned get_count() override { return 1; }
  bool get_name(unsigned index, std::string& out) override;
  bool get_mask(unsigned index, std::string& out) override;
  bool is_associatable(unsigned index) override { return index == 0 && associatable_; }

 private:
  const char* name_;
  const char* mask_;
  bool associatable_;
};

// Passes when the file-name part of the module's path equals the expected name exactly.
class component_installation_validator_filename : public component_installation_validator {
 public:
  explicit component_installation_validator_filename(const char* expected) : expected_(expected) {}
  bool is_installed_correctly() override;

 private:
  const char* expected_;
};
