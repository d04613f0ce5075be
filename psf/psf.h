// The PSF container reader: opens a file and its _lib chain through caller-supplied I/O.
// Plain routines: -1 for failure, the version byte for success. No messages of its own.
#pragma once

#include <cstddef>
#include <cstdint>

struct psf_io_callbacks {
  const char* path_separators;  // characters that end a directory part
  void* (*open)(const char* path);  // new handle at offset 0, or nullptr
  size_t (*read)(void* buffer, size_t size, size_t count, void* handle);  // whole items read
  int (*seek)(void* handle, int64_t offset, int whence);  // 0 on success; whence 0/1/2
  int (*close)(void* handle);
  int64_t (*tell)(void* handle);  // position, or <= 0 on failure
};

// Plain stdio access with '/' as the separator, for tools and tests that read files directly
// (the decoder's own table goes through the host's file system instead).
extern const psf_io_callbacks psf_stdio_io;

// 0 to go on; anything else fails the load. Bytes are valid only during the call.
using psf_program_callback = int (*)(void* context, const uint8_t* program, size_t program_size,
                                     const uint8_t* reserved, size_t reserved_size);
// Result ignored. Texts are valid only during the call.
using psf_tag_callback = int (*)(void* context, const char* name, const char* value);

// Version byte of the top-level file (0..255), or -1 on any failure.
// expected_version 0 accepts any. With a program callback the whole chain is loaded;
// without one only the top-level file's tags are read.
int psf_open_chain(const char* path, const psf_io_callbacks* io, int expected_version,
                   psf_program_callback program_callback, void* program_context,
                   psf_tag_callback tag_callback, void* tag_context);

// Time texts of "length" and "fade" tags: milliseconds, or PSF_INVALID_TIME.
constexpr uint32_t PSF_INVALID_TIME = 0xC0CAC01A;
uint32_t psf_parse_time(const char* text);
// A time text that is valid and whose value fits a play time (0 to 2^31-1 ms, no wrapping).
bool psf_parse_play_time(const char* text, int32_t& out);
// Writes a time text into out (at least 32 bytes).
void psf_format_time(uint32_t milliseconds, char* out);
