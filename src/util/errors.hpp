// The few error kinds of the system, and when to raise them.
//
// Exceptions are for invalid definitions and arguments (InvalidValueError,
// TypeError, KeyError: a programming or input error the caller must see) and
// for the named exceptions of a design (LockTimeoutError of util/file_lock,
// YamlError, MCPClientError of the daemon client, DetachedHeadError and
// GitNotAvailableError of the git utilities, ExitRequest). Everything that
// talks to the outside (files, child processes, the network, the indexer)
// answers result values for its expected failures: an optional or a reason
// text from util, a result dictionary ({"success": false, "error": ...}) where
// an agent receives the answer. A module turns one into the other at its edge:
// the indexer client catches MCPClientError and answers a failure result, a
// scan turns a lock time-out into its failure dictionary, the tool server
// turns any exception into an error result, and the command-line entry
// catches everything else and prints one line. By design two writers raise
// OsError for file I/O instead: the state store (load and save of the state
// files) and the scans' document writer, whose callers cannot go on without
// the file.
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
