// The decoder's file access for the PSF reader: the process-wide list of files the host has
// already opened for tracks, and the reader's I/O callbacks over the host's file system.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "psf/psf.h"
#include "sdk/filesystem.h"

struct psf_file_opened {
  std::string path;  // exactly as the host named the track
  file_ptr file;     // open for reading
  bool in_use = false;  // handed to a reader that has not closed it yet
};

// The reader reuses a track's file instead of opening the path again. A shared file has one
// position, so each record is lent to one reader at a time; a reader that finds every record
// of its path lent out opens the path itself.
class psf_file_container {
 public:
  static psf_file_container& global();

  void add(const char* path, file_ptr file);
  // The first free record of exactly this path (byte-for-byte), rewound to offset 0 and
  // marked in use; nullptr when there is none. Host exceptions of the rewind pass through.
  std::shared_ptr<psf_file_opened> take(const char* path);
  // Ends a take.
  void give_back(const std::shared_ptr<psf_file_opened>& record);
  // Deletes every record of this path.
  void remove(const char* path);
  size_t count(const char* path);

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<psf_file_opened>> records_;
};

// The callbacks the decoder hands to psf_open_chain.
extern const psf_io_callbacks gsf_psf_io;
