// The few error kinds of the system. Operations that talk to the outside
// return results instead; these are for invalid definitions and arguments.
#pragma once

#include <stdexcept>
#include <string>

namespace quenz_brolt::util {

// An argument or definition with a value that is not allowed.
class InvalidValueError : public std::invalid_argument {
 public:
  explicit InvalidValueError(const std::string& message) : std::invalid_argument(message) {}
};

// Text that should have been JSON and is not.
class JsonParseError : public InvalidValueError {
 public:
  explicit JsonParseError(const std::string& message) : InvalidValueError(message) {}
};

// A value of the wrong kind (a text where a mapping was expected, ...).
class TypeError : public std::runtime_error {
 public:
  explicit TypeError(const std::string& message) : std::runtime_error(message) {}
};

// A required key that is missing.
class KeyError : public std::runtime_error {
 public:
  explicit KeyError(const std::string& message) : std::runtime_error(message) {}
};

// A failure of the operating system (file, folder, process).
class OsError : public std::runtime_error {
 public:
  explicit OsError(const std::string& message) : std::runtime_error(message) {}
};

// A file, folder, fragment or template that does not exist.
class NotFoundError : public OsError {
 public:
  explicit NotFoundError(const std::string& message) : OsError(message) {}
};

// A request to end the command with an exit status, raised by library code
// that must "end the process" (command-line validators) so that the entry
// can exit and the tool server can answer an error result instead. The
// message has already been shown when this is raised.
class ExitRequest : public std::runtime_error {
 public:
  explicit ExitRequest(int status, const std::string& message = "")
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace quenz_brolt::util
