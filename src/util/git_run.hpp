// The one way the program runs git: an argument list, never a shell; no
// prompt can appear (GIT_TERMINAL_PROMPT=0, GCM_INTERACTIVE=never, a session
// of its own without a terminal, standard input from /dev/null unless given);
// always under a time-out. A missing git, a non-zero exit and a time-out are
// results, as for every child process. Askpass programs are switched off too
// (GIT_ASKPASS=true answers nothing, SSH_ASKPASS_REQUIRE=never).
//
// Names that git could read as options or as other refs are the caller's to
// guard: pass them after "--end-of-options" or as "refs/heads/<name>".
#pragma once

#include "util/process.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenz_brolt::util {

inline constexpr std::chrono::milliseconds GIT_DEFAULT_TIMEOUT{60000};

struct GitOptions {
  std::filesystem::path cwd;  // empty: the current folder
  std::chrono::milliseconds timeout = GIT_DEFAULT_TIMEOUT;
  std::optional<std::string> input;
  std::vector<std::pair<std::string, std::string>> env;  // added after the non-interactive ones
};

// Runs `git <args...>`.
ProcessResult run_git(const std::vector<std::string>& args, const GitOptions& options = {});

// A seconds value from configuration (git.checkTimeout, ...) as a time-out.
std::chrono::milliseconds git_timeout_from_seconds(double seconds);

// One line for a failed run: git's error output (trimmed) when it wrote one,
// else "git <args> exited with status N", "git <args> timed out",
// "git not found" or why it could not start.
std::string git_failure_text(const std::vector<std::string>& args, const ProcessResult& result);

}  // namespace quenz_brolt::util
