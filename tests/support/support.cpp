/*
 * Sets up throwaway surroundings for tests and runs programs inside them. The guards record what
 * they change in the constructor and put it back in the destructor, so scope decides how long a
 * change lasts. GitRepo builds on two TempDirs and sends its git calls through git_result, which
 * adds the environment of git_env. The working folder and the environment belong to the whole
 * process, so guards on the same variable must end in reverse order of creation. TempDir throws
 * when a file operation fails, while a failing GitRepo::git call records a test failure and lets
 * the test go on.
 */
#include "support/support.hpp"

#include "util/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <stdlib.h>
#include <unistd.h>

namespace quenz_brolt::testing {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "qb-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer, and tmpl
  // holds the real path afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Links in the temporary path are resolved here, so that path() compares equal to what a program
  // reports as its working folder.
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only folders removable again.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The bits are added while the iterator stands on the folder, before the increment tries to
    // enter it. Links are left out because fs::permissions follows them and would change a folder
    // outside this one.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::optional<std::string> where_permissions_bind(const fs::path& dir, const std::function<std::string()>& body) {
  // An exception becomes text, so a failure looks the same to the caller whether the body ran here
  // or had to send its answer through the pipe.
  const auto run = [&]() -> std::string {
    try {
      return body();
    } catch (const std::exception& e) {
      return std::string("raised: ") + e.what();
    }
  };
  if (::geteuid() != 0) return run();

  constexpr uid_t NOBODY = 65534;
  if (::chown(dir.c_str(), NOBODY, NOBODY) != 0) return std::nullopt;
  std::error_code ec;
  // Climbs until a folder already lets others pass. For /tmp/qb-test-abc/locked it opens
  // qb-test-abc, which mkdtemp made for the owner alone, and stops at /tmp. At the root
  // has_relative_path() is false, which ends the climb.
  for (fs::path up = dir.parent_path(); up.has_relative_path(); up = up.parent_path()) {
    const fs::perms perms = fs::status(up, ec).permissions();
    if (ec || (perms & fs::perms::others_exec) != fs::perms::none) break;
    fs::permissions(up, fs::perms::others_exec, fs::perm_options::add, ec);
  }
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  // The child leaves through _exit on its normal paths, so the destructors and exit handlers it
  // copied from the parent do not run twice; a copied TempDir would otherwise delete the folder
  // under the parent.
  if (child == 0) {
    ::close(channel[0]);
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Exit code 2 tells the parent that the switch failed, which it turns into none.
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
    const std::string answer = run();
    std::size_t sent = 0;
    // write may take fewer bytes than offered, so the rest is sent in further rounds.
    while (sent < answer.size()) {
      const ssize_t n = ::write(channel[1], answer.data() + sent, answer.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[4096];
  // Read returns 0 only once no write end is open, which is why the parent closed its own above.
  // Reading comes before waitpid, since a child with an answer larger than the pipe holds would
  // block in write and never end.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  // If waitpid fails for good, -1 stays here; WIFEXITED is false for it, so the caller gets the
  // "without an answer" text.
  int status = -1;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return "the child ended without an answer";
  if (WEXITSTATUS(status) == 2) return std::nullopt;
  return answer;
}

fs::path TempDir::write(std::string_view rel, std::string_view content) const {
  const fs::path p = path_ / std::string(rel);
  std::string error;
  if (!util::write_file(p, content, &error)) throw std::runtime_error("cannot write " + p.string() + ": " + error);
  return p;
}

std::string TempDir::read(std::string_view rel) const {
  auto text = util::read_file(path_ / std::string(rel));
  if (!text) throw std::runtime_error("cannot read " + std::string(rel));
  return *text;
}

bool TempDir::exists(std::string_view rel) const {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path_ / std::string(rel), ec));
}

// The old folder is read before the change. If dir cannot be entered the constructor throws, no
// destructor runs, and the working folder is still the old one.
CwdGuard::CwdGuard(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
CwdGuard::~CwdGuard() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The value is copied at once, because the pointer from getenv may go stale when setenv or
  // unsetenv runs. An empty previous_ means "was not set", which differs from set to "".
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

EnvGuard::~EnvGuard() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::vector<std::pair<std::string, std::string>> git_env(const fs::path& home) {
  // With fixed identity and dates, the same content and history give the same commit ids on each
  // run. GIT_TERMINAL_PROMPT=0 makes git fail where it would otherwise wait for someone to type
  // credentials.
  return {
      {"HOME", home.string()},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", (home / ".gitconfig").string()},
      {"GIT_AUTHOR_NAME", "Test Author"},
      {"GIT_AUTHOR_EMAIL", "author@example.com"},
      {"GIT_COMMITTER_NAME", "Test Author"},
      {"GIT_COMMITTER_EMAIL", "author@example.com"},
      {"GIT_AUTHOR_DATE", "2026-01-02T03:04:05+00:00"},
      {"GIT_COMMITTER_DATE", "2026-01-02T03:04:05+00:00"},
      {"GIT_TERMINAL_PROMPT", "0"},
  };
}

GitRepo::GitRepo() {
  // The branch is named here so that it does not depend on git's default. The identity goes into
  // the repository's own config too, so a git started there without git_env can still commit.
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Test Author"});
  git({"config", "user.email", "author@example.com"});
  git({"config", "commit.gpgsign", "false"});
}

util::ProcessResult GitRepo::git_result(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  util::ProcessOptions opts;
  opts.cwd = path();
  // HOME is a second temporary folder outside the work tree, so files git or a test puts there are
  // not staged by "add -A".
  opts.env = git_env(home_.path());
  opts.timeout = std::chrono::seconds(60);
  return util::run_process(argv, opts);
}

std::string GitRepo::git(const std::vector<std::string>& args) const {
  auto r = git_result(args);
  if (!r.ok()) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    // ADD_FAILURE does not stop the test; the caller still gets whatever the command printed.
    ADD_FAILURE() << "git" << joined << " failed: " << r.err << r.error;
  }
  return r.out;
}

void GitRepo::commit(std::string_view message) const {
  git({"add", "-A"});
  // --allow-empty makes a commit even when nothing changed, so tests can build history without
  // touching files.
  git({"commit", "-q", "--allow-empty", "-m", std::string(message)});
}

void GitRepo::branch(std::string_view name) const { git({"checkout", "-q", "-b", std::string(name)}); }
void GitRepo::checkout(std::string_view name) const { git({"checkout", "-q", std::string(name)}); }
void GitRepo::detach() const { git({"checkout", "-q", "--detach"}); }

std::string GitRepo::current_branch() const {
  // Gives "HEAD" when detached, and needs at least one commit, since HEAD cannot be resolved
  // before that.
  std::string out = git({"rev-parse", "--abbrev-ref", "HEAD"});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

GitEnvGuard::GitEnvGuard(const GitRepo& repo) {
  // EnvGuard can be neither copied nor moved, so the vector holds pointers. The names in git_env
  // are distinct, so the order in which the guards are undone does not matter.
  for (const auto& [name, value] : git_env(repo.home())) guards_.push_back(std::make_unique<EnvGuard>(name, value));
}

GitCallLog::GitCallLog(std::string_view fail) {
  // The real git is looked up before PATH changes; afterwards the search would find the wrapper,
  // which would then run itself forever.
  const auto real = util::which("git");
  if (!real) throw std::runtime_error("git not found");
  const fs::path log = dir_ / "calls.log";
  // The log line is written before the check for fail, so a call made to fail is logged as well.
  // With fail "push" the script gains the line [ "$1" = push ] && exit 1.
  dir_.write("bin/git", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n" +
                            (fail.empty() ? "" : "[ \"$1\" = " + std::string(fail) + " ] && exit 1\n") + "exec '" +
                            real->string() + "' \"$@\"\n");
  fs::permissions(dir_ / "bin/git", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // path_ is declared after dir_ and so destroyed first: PATH is restored before the folder
  // holding the wrapper goes.
  path_ = std::make_unique<EnvGuard>("PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
}

std::string GitCallLog::calls() const { return dir_.exists("calls.log") ? dir_.read("calls.log") : ""; }

fs::path program_path() { return QB_PROGRAM_PATH; }
fs::path fakes_dir() { return QB_FAKES_DIR; }
fs::path source_dir() { return QB_SOURCE_DIR; }

std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

fs::path install_program_with_assets(const fs::path& assets, const fs::path& dir) {
  const fs::path bin = dir / "bin";
  const fs::path share = dir / "share" / "quenz-brolt" / "assets";
  fs::create_directories(bin);
  fs::create_directories(share.parent_path());
  const fs::path program = bin / "quenz-brolt";
  std::error_code ec;
  // A hard link cannot be made over an existing name, so a program from an earlier install goes
  // first. Linking also fails across file systems, and then the copy takes over.
  fs::remove(program, ec);
  fs::create_hard_link(program_path(), program, ec);
  if (ec) fs::copy_file(program_path(), program, fs::copy_options::overwrite_existing);
  // Copying into an existing folder would merge the two trees and keep files that the new assets
  // no longer have.
  fs::remove_all(share, ec);
  fs::copy(assets, share, fs::copy_options::recursive);
  return program;
}

PseudoTerminal::PseudoTerminal() {
  // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process. The
  // terminal side can be opened only after grantpt and unlockpt; on failure terminal_ stays -1.
  controller_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) return;
  const char* name = ::ptsname(controller_);
  if (name) terminal_ = ::open(name, O_RDWR | O_NOCTTY);
}

PseudoTerminal::~PseudoTerminal() {
  if (terminal_ >= 0) ::close(terminal_);
  if (controller_ >= 0) ::close(controller_);
}

bool PseudoTerminal::make_raw() const {
  termios mode{};
  if (terminal_ < 0 || ::tcgetattr(terminal_, &mode) != 0) return false;
  ::cfmakeraw(&mode);
  return ::tcsetattr(terminal_, TCSANOW, &mode) == 0;
}

std::string PseudoTerminal::written() const {
  std::string out;
  if (controller_ < 0) return out;
  char buffer[4096];
  // Bytes already written are readable at once; a short wait covers the
  // line discipline handing them over.
  for (pollfd p{controller_, POLLIN, 0}; ::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0;) {
    const ssize_t n = ::read(controller_, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

RunResult run_program(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{(options.program.empty() ? program_path() : options.program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  util::ProcessOptions opts;
  opts.cwd = options.cwd;
  opts.env = options.env;
  opts.input = options.input;
  opts.timeout = std::chrono::seconds(60);
  if (options.fakes_on_path) {
    const char* path = std::getenv("PATH");
    opts.env.emplace_back("PATH", fakes_dir().string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  auto r = util::run_process(argv, opts);
  RunResult out;
  out.out = std::move(r.out);
  out.err = std::move(r.err);
  // A program that did not exit by itself, for instance one that timed out, gives -1, which no
  // exit code equals.
  out.status = r.status == util::ProcessStatus::Exited ? r.exit_code : -1;
  if (!r.ran()) out.err += r.error;
  return out;
}

// One pass over the line, with in_word telling an empty quoted word from no word. The line a 'b
// c'"d" '' gives the words "a", "b cd" and "", because adjoining quoted parts join until a blank
// ends the word.
ShellLine shell_words(std::string_view line) {
  ShellLine out;
  std::string word;
  bool in_word = false;
  const auto problem = [&out](std::string what) {
    // Only the first problem is kept; later ones do not replace it.
    if (!out.problem) out.problem = std::move(what);
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) out.words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '#' && !in_word) {
      // Only a # that begins a word gets here, so a#b stays one word.
      break;
    } else if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) {
        problem("unfinished single quote");
        break;
      }
      word.append(line.substr(i + 1, end - i - 1));
      in_word = true;
      i = end;
    } else if (c == '"') {
      in_word = true;
      std::size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        // Before other characters the backslash is kept as text, so "\d" yields both the backslash
        // and the d.
        if (line[j] == '\\' && j + 1 < line.size() && std::string_view("$`\"\\\n").find(line[j + 1]) != std::string_view::npos) {
          word.push_back(line[++j]);
        } else {
          // A shell still expands $ and ` between double quotes, so they are reported here, while
          // ; or | are plain text.
          if (line[j] == '$' || line[j] == '`') problem(std::string("unquoted ") + line[j] + " inside double quotes");
          word.push_back(line[j]);
        }
      }
      if (j >= line.size()) {
        problem("unfinished double quote");
        break;
      }
      i = j;
    } else if (c == '\\') {
      if (i + 1 < line.size()) word.push_back(line[++i]);
      in_word = true;
    } else {
      // The character stays in the word and the scan goes on: a;b gives the one word "a;b"
      // together with the problem "unquoted ;".
      if (std::string_view(";&|<>()$`").find(c) != std::string_view::npos) problem(std::string("unquoted ") + c);
      word.push_back(c);
      in_word = true;
    }
  }
  // Stores the last word, which has no blank after it.
  if (in_word) out.words.push_back(std::move(word));
  return out;
}

}  // namespace quenz_brolt::testing
