// Test helpers: temporary folders, working-folder and environment guards,
// temporary git repositories, and running the built program.
#pragma once

#include "util/process.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view rel) const { return path_ / std::string(rel); }
  // Writes a file below the folder, creating its parents; returns its path.
  fs::path write(std::string_view rel, std::string_view content) const;
  std::string read(std::string_view rel) const;
  bool exists(std::string_view rel) const;

 private:
  fs::path path_;
};

// Runs `body` where file permissions bind: in this process, or, when it runs
// as root (whom they do not bind), in a child process under the user nobody,
// to whom `dir` is handed first (its owner changed, the folders above it
// opened for passing through; files inside keep their owner). Answers what
// `body` answers, "" when nothing went wrong; none when the user could not
// be switched.
std::optional<std::string> where_permissions_bind(const fs::path& dir, const std::function<std::string()>& body);

// Changes the working folder for its lifetime.
class CwdGuard {
 public:
  explicit CwdGuard(const fs::path& dir);
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  fs::path previous_;
};

// Sets (or, with none, unsets) an environment variable for its lifetime.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The environment under which tests run git: own HOME, no system config,
// fixed identity and dates.
std::vector<std::pair<std::string, std::string>> git_env(const fs::path& home);

// A temporary git repository on branch "main".
class GitRepo {
 public:
  GitRepo();
  const fs::path& path() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }

  // Runs git with the arguments in the repository; fails the test on error.
  std::string git(const std::vector<std::string>& args) const;
  util::ProcessResult git_result(const std::vector<std::string>& args) const;
  fs::path write(std::string_view rel, std::string_view content) const { return dir_.write(rel, content); }
  // Stages everything and commits.
  void commit(std::string_view message = "commit") const;
  void branch(std::string_view name) const;    // creates and checks out
  void checkout(std::string_view name) const;
  void detach() const;                         // detached HEAD at the current commit
  std::string current_branch() const;
  const fs::path& home() const { return home_.path(); }

 private:
  TempDir dir_;
  TempDir home_;
};

// The environment of git_env(repo.home()) for this process, for its lifetime.
class GitEnvGuard {
 public:
  explicit GitEnvGuard(const GitRepo& repo);

 private:
  std::vector<std::unique_ptr<EnvGuard>> guards_;
};

// A git first on PATH, for its lifetime, that logs its first argument (a
// line per call) and then runs the real git; or exits with 1 for the
// sub-command `fail`.
class GitCallLog {
 public:
  explicit GitCallLog(std::string_view fail = "");
  // The logged first arguments, one a line.
  std::string calls() const;

 private:
  TempDir dir_;
  std::unique_ptr<EnvGuard> path_;
};

// A pseudo-terminal pair, closed at the end; terminal() is the side a
// program sees as its terminal (-1 when none could be opened).
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  int terminal() const { return terminal_; }
  // Passes bytes through unchanged (no "\r\n" for "\n"); false when it cannot.
  bool make_raw() const;
  // What was written to the terminal side and not read yet.
  std::string written() const;

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

struct RunOptions {
  fs::path cwd;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> input;
  bool fakes_on_path = false;  // put tests/fakes first on PATH
  fs::path program;            // empty: the built program
};

// Runs the built quenz-brolt program.
RunResult run_program(const std::vector<std::string>& args, const RunOptions& options = {});

// The built program as if installed with another asset tree: the program at
// <dir>/bin/quenz-brolt (a hard link, else a copy) and a copy of `assets` at
// <dir>/share/quenz-brolt/assets. Returns the program's path; pass it as
// RunOptions::program.
// CPU time of the calling thread: what a bound on the work of a call tests,
// unlike wall time, which the load of the machine stretches.
std::chrono::nanoseconds thread_cpu_time();

fs::path install_program_with_assets(const fs::path& assets, const fs::path& dir);

// A command line split as a POSIX shell splits a simple command: blanks
// separate words, '...' is literal, "..." keeps its text (a backslash escapes
// $ ` " \ and a line feed), a backslash outside quotes escapes the next
// character, and an unquoted # at the start of a word begins a comment.
// `problem` names what would make the shell do more than run one command:
// an unquoted ; & | < > ( ) $ or `, or an unfinished quote.
struct ShellLine {
  std::vector<std::string> words;
  std::optional<std::string> problem;
};
ShellLine shell_words(std::string_view line);

// The path of the built program and of the fake-program folder.
fs::path program_path();
fs::path fakes_dir();
fs::path source_dir();

}  // namespace quenz_brolt::testing
