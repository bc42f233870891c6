#include "util/git_run.hpp"

#include "util/pytext.hpp"

#include <cmath>

namespace quenz_brolt::util {

ProcessResult run_git(const std::vector<std::string>& args, const GitOptions& options) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back("git");
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions po;
  po.cwd = options.cwd;
  po.timeout = options.timeout;
  po.input = options.input;
  po.new_session = true;
  // No prompt of any kind: not on a terminal, not through a credential
  // manager's window, not through an askpass program (an editor's askpass
  // would open a dialog and wait); a credential helper still answers.
  po.env = {{"GIT_TERMINAL_PROMPT", "0"},
            {"GCM_INTERACTIVE", "never"},
            {"GIT_ASKPASS", "true"},
            {"SSH_ASKPASS_REQUIRE", "never"}};
  po.env.insert(po.env.end(), options.env.begin(), options.env.end());
  return run_process(argv, po);
}

std::chrono::milliseconds git_timeout_from_seconds(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return GIT_DEFAULT_TIMEOUT;
  if (seconds > 86400.0) seconds = 86400.0;
  // Rounded by hand: std::llround would make the program load libm.
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

std::string git_failure_text(const std::vector<std::string>& args, const ProcessResult& result) {
  std::string joined = "git";
  for (const auto& a : args) joined += " " + a;
  switch (result.status) {
    case ProcessStatus::NotFound:
      return "git not found";
    case ProcessStatus::TimedOut:
      return joined + " timed out";
    case ProcessStatus::NoWorkingDir:
    case ProcessStatus::StartFailed:
      return joined + " could not start: " + result.error;
    case ProcessStatus::Signaled:
    case ProcessStatus::Exited:
      break;
  }
  std::string err = py_strip(result.err);
  if (!err.empty()) return err;
  return joined + " exited with status " + std::to_string(result.exit_code);
}

}  // namespace quenz_brolt::util
