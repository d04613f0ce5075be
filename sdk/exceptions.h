// The host's exception classes. Messages are UTF-8 and reach the user unchanged.
#pragma once

#include <stdexcept>
#include <string>

class exception_io : public std::runtime_error {
 public:
  explicit exception_io(const std::string& message = "Input/output error")
      : std::runtime_error(message) {}
};

// The file's content cannot be used.
class exception_io_data : public exception_io {
 public:
  explicit exception_io_data(const std::string& message = "Unsupported format or corrupted file")
      : exception_io(message) {}
};

class exception_io_not_found : public exception_io {
 public:
  explicit exception_io_not_found(const std::string& message = "File not found")
      : exception_io(message) {}
};

class exception_io_denied : public exception_io {
 public:
  explicit exception_io_denied(const std::string& message = "Access denied")
      : exception_io(message) {}
};

// The user asked to stop; raised by abort_callback::check.
class exception_aborted : public std::runtime_error {
 public:
  exception_aborted() : std::runtime_error("User abort") {}
};

// An entry of an interface that this implementation does not provide.
class exception_not_implemented : public std::logic_error {
 public:
  exception_not_implemented() : std::logic_error("Not implemented") {}
};
