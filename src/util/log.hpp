// Named loggers, one per module ("quenz_brolt.core.stage_runner"). Modules
// only log; the program's entry configures the level. Records go to standard
// error, never to standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::util::log {

enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3, Off = 4 };

class Logger {
 public:
  // Constant-initialisable: `constexpr Logger LOG{"quenz_brolt.core.x"};`.
  constexpr explicit Logger(const char* name) : name_(name) {}

  void debug(std::string_view message) const { emit(Level::Debug, message); }
  void info(std::string_view message) const { emit(Level::Info, message); }
  void warning(std::string_view message) const { emit(Level::Warning, message); }
  void error(std::string_view message) const { emit(Level::Error, message); }
  bool enabled(Level level) const;
  const char* name() const { return name_; }

 private:
  void emit(Level level, std::string_view message) const;
  const char* name_;
};

// Sets the lowest level written to standard error (default: Warning).
void configure(Level stderr_level);

struct Record {
  std::string logger;
  Level level;
  std::string message;
};

// Records every message (of every level) while it lives; for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  const std::vector<Record>& records() const { return records_; }
  // Whether a record of the level holds the text.
  bool contains(Level level, std::string_view text) const;
  std::vector<std::string> messages(Level level) const;
  void clear() { records_.clear(); }

 private:
  friend class Logger;
  std::vector<Record> records_;
  Capture* previous_;
};

}  // namespace quenz_brolt::util::log
