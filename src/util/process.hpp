// Child processes: an argument list (never a shell), a working folder, a
// time-out, extra environment; stdout and stderr captured together. A missing
// program, a missing folder, a non-zero exit and a time-out are results.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::util {

enum class ProcessStatus {
  Exited,         // ran to its end; exit_code holds the status
  Signaled,       // ended by a signal; exit_code holds minus the signal number
  TimedOut,       // killed, with its process group, after the time-out
  NotFound,       // the program is not on PATH or not executable
  NoWorkingDir,   // the working folder does not exist
  StartFailed,    // any other failure to start; error holds the reason
};

struct ProcessOptions {
  std::filesystem::path cwd;  // empty: the current folder
  std::optional<std::chrono::milliseconds> timeout;
  std::vector<std::pair<std::string, std::string>> env;  // added to or replacing inherited variables
  std::vector<std::string> unset_env;
  std::optional<std::string> input;  // written to stdin; stdin is /dev/null when absent
  // Starts the child in a session of its own (no controlling terminal, so it
  // cannot prompt); it still leads its own process group for the time-out.
  bool new_session = false;
};

struct ProcessResult {
  ProcessStatus status = ProcessStatus::StartFailed;
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string error;  // why it did not start

  bool ok() const { return status == ProcessStatus::Exited && exit_code == 0; }
  bool ran() const { return status == ProcessStatus::Exited || status == ProcessStatus::Signaled; }
};

// A word holding a NUL byte (an argument, the working folder, a variable's
// name or value) starts nothing: StartFailed with "embedded null byte".
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The full path of a program found on PATH (or the name itself when it holds
// a slash and is executable).
std::optional<std::filesystem::path> which(std::string_view name);

}  // namespace quenz_brolt::util
