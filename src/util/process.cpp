/*
 * Runs one child program from start to reaping and returns its status and output as a value.
 * run_process first checks its input, so bad words, a missing folder or a missing program end
 * before anything is spawned; it then prepares pipes, file actions, attributes, environment and
 * argument pointers for posix_spawn. After the spawn a single poll loop serves stdin, stdout and
 * stderr together, so neither side can block the other on a full pipe. SIGPIPE stays blocked
 * around that loop, and the old signal mask is put back last.
 */
#include "util/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quenz_brolt::util {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Owns both ends of a pipe. -1 marks an end that is closed or was not opened, so closing twice
// does nothing and the destructor covers the early returns.
struct Pipe {
  int fd[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of the child, which gets just the copies made by
  // dup2. A stray write end in a child would hold back the end of file here.
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

// Inherited entries named in env or unset_env are dropped first, then env is appended. A name in
// both lists therefore ends up set, and an inherited value does not stand beside its replacement.
std::vector<std::string> build_env(const ProcessOptions& options) {
  std::vector<std::string> env;
  auto overridden = [&](std::string_view entry) {
    const auto eq = entry.find('=');
    // Without a '=', eq is npos and the whole entry is taken as the key.
    const std::string_view key = entry.substr(0, eq);
    for (const auto& [k, v] : options.env) {
      if (k == key) return true;
    }
    for (const auto& k : options.unset_env) {
      if (k == key) return true;
    }
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    if (!overridden(*e)) env.emplace_back(*e);
  }
  for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
  return env;
}

void set_nonblock(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// stat follows links, so a link to a program counts. The regular-file test is needed because
// access with X_OK also succeeds for a folder that may be searched.
bool executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Whether a word given to the child holds a NUL byte: the C strings the
// child gets would end there and carry a shorter word than asked for.
bool holds_nul(const std::vector<std::string>& argv, const ProcessOptions& options) {
  const auto nul = [](std::string_view word) { return word.find('\0') != std::string_view::npos; };
  if (std::any_of(argv.begin(), argv.end(), nul) || nul(options.cwd.native())) return true;
  if (std::any_of(options.unset_env.begin(), options.unset_env.end(), nul)) return true;
  return std::any_of(options.env.begin(), options.env.end(),
                     [&](const auto& variable) { return nul(variable.first) || nul(variable.second); });
}

}  // namespace

std::optional<fs::path> which(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    fs::path p{std::string(name)};
    if (executable_file(p)) return p;
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view paths = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets a trailing empty component be visited: for "/a:" (size 3) start becomes 3 after
  // "/a", which gives an empty folder name, taken as the current folder. Start is then 4 and the
  // loop ends.
  while (start <= paths.size()) {
    std::size_t end = paths.find(':', start);
    if (end == std::string_view::npos) end = paths.size();
    std::string dir(paths.substr(start, end - start));
    if (dir.empty()) dir = ".";
    fs::path candidate = fs::path(dir) / std::string(name);
    if (executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (holds_nul(argv, options)) {
    result.status = ProcessStatus::StartFailed;
    result.error = "embedded null byte";
    return result;
  }
  if (argv.empty() || argv[0].empty()) {
    result.status = ProcessStatus::NotFound;
    result.error = "no program given";
    return result;
  }
  // Tested ahead to give this case its own status: a failed change of folder during the spawn
  // would return ENOENT and be reported as NotFound.
  if (!options.cwd.empty()) {
    std::error_code ec;
    if (!fs::is_directory(options.cwd, ec)) {
      result.status = ProcessStatus::NoWorkingDir;
      result.error = "No such directory: " + options.cwd.string();
      return result;
    }
  }
  // Resolve the program against the child's PATH, as the child would.
  std::optional<fs::path> program;
  {
    std::string path_value;
    bool path_set = false;
    for (const auto& [k, v] : options.env) {
      if (k == "PATH") {
        path_value = v;
        path_set = true;
      }
    }
    // which() reads the PATH of this process, so a PATH given in options.env needs its own search,
    // with the same reading of empty components.
    if (path_set && argv[0].find('/') == std::string::npos) {
      std::size_t start = 0;
      while (start <= path_value.size() && !program) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string::npos) end = path_value.size();
        std::string dir = path_value.substr(start, end - start);
        if (dir.empty()) dir = ".";
        fs::path candidate = fs::path(dir) / argv[0];
        if (executable_file(candidate)) program = candidate;
        start = end + 1;
      }
    } else {
      program = which(argv[0]);
    }
  }
  if (!program) {
    result.status = ProcessStatus::NotFound;
    result.error = "No such file or directory: '" + argv[0] + "'";
    return result;
  }

  Pipe out_pipe, err_pipe, in_pipe;
  // Without input, in_pipe stays at -1 and the poll loop passes over it. On failure the status is
  // still the default, StartFailed.
  if (!out_pipe.open() || !err_pipe.open() || (options.input && !in_pipe.open())) {
    result.error = std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe.fd[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // The copies that dup2 makes on 1 and 2 do not carry close-on-exec, so they outlive the exec
  // while the pipe's own descriptors close.
  posix_spawn_file_actions_adddup2(&actions, out_pipe.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.fd[1], 2);
  // The change of folder happens in the child; the working folder of this process, shared by its
  // threads, stays as it is.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty_set, default_set;
  sigemptyset(&empty_set);
  sigemptyset(&default_set);
  sigaddset(&default_set, SIGPIPE);
  // Blocked and ignored signals pass through an exec. The empty mask and the default SIGPIPE
  // action keep the caller's settings from reaching the child.
  posix_spawnattr_setsigmask(&attr, &empty_set);
  posix_spawnattr_setsigdefault(&attr, &default_set);
  // Group 0 stands for the child's own pid, which is what lets the time-out address the group as
  // -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // setsid() makes the child its own group leader too; setpgid would then fail.
  const short group_flag = options.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, static_cast<short>(group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  // envp and argp hold pointers into env_strings and args, so both vectors must stay unchanged
  // until posix_spawn has returned.
  std::vector<std::string> env_strings = build_env(options);
  std::vector<char*> envp;
  envp.reserve(env_strings.size() + 1);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself; errno is not the place to look.
  if (rc != 0) {
    result.status = rc == ENOENT || rc == EACCES ? ProcessStatus::NotFound : ProcessStatus::StartFailed;
    result.error = std::strerror(rc);
    return result;
  }
  // The child's ends must go: a write end kept here would prevent end of file on the outputs, and
  // a stdin read end kept here would prevent EPIPE once the child is gone.
  out_pipe.close_end(1);
  err_pipe.close_end(1);
  in_pipe.close_end(0);
  set_nonblock(out_pipe.fd[0]);
  set_nonblock(err_pipe.fd[0]);

  std::string_view input = options.input ? std::string_view(*options.input) : std::string_view();
  std::size_t written = 0;
  if (options.input) {
    set_nonblock(in_pipe.fd[1]);
    if (input.empty()) in_pipe.close_end(1);
  }

  // A child that stops reading its input must not kill us with SIGPIPE.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  // With the signal blocked in this thread, a write to a closed pipe fails with EPIPE, which ends
  // the feeding below.
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);

  const auto deadline = options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max();
  bool timed_out = false;
  char buf[65536];
  while (out_pipe.fd[0] >= 0 || err_pipe.fd[0] >= 0 || in_pipe.fd[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out_pipe.fd[0] >= 0) {
      idx_out = n;
      fds[n++] = {out_pipe.fd[0], POLLIN, 0};
    }
    if (err_pipe.fd[0] >= 0) {
      idx_err = n;
      fds[n++] = {err_pipe.fd[0], POLLIN, 0};
    }
    if (in_pipe.fd[1] >= 0) {
      idx_in = n;
      fds[n++] = {in_pipe.fd[1], POLLOUT, 0};
    }
    int wait_ms = -1;
    if (options.timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The cast cuts towards zero, so less than a millisecond left counts as expired instead of
      // spinning on polls of 0 ms.
      if (left <= 0) {
        timed_out = true;
        break;
      }
      // The cap keeps the value within int. 1 << 30 ms is about 12 days; a longer time-out just
      // takes another turn of the loop.
      wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    const int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pr == 0) continue;
    // Takes at most one buffer per turn, so one busy stream cannot starve the other. POLLHUP
    // counts as readable because the read must still fetch the remaining bytes or find the end of
    // file.
    auto drain = [&](int idx, Pipe& p, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t got = ::read(p.fd[0], buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        p.close_end(0);
      }
    };
    drain(idx_out, out_pipe, result.out);
    drain(idx_err, err_pipe, result.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = ::write(in_pipe.fd[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // A partial write resumes at `written` on a later turn. Closing after the last byte gives
      // the child its end of file; an error such as EPIPE stops the input without failing the run.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) in_pipe.close_end(1);
    }
  }
  in_pipe.close_end(1);

  int status = 0;
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = ProcessStatus::TimedOut;
  } else {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal is stored as its negative number, so SIGKILL gives -9 and cannot be mistaken for an
    // exit status.
    if (WIFEXITED(status)) {
      result.status = ProcessStatus::Exited;
      result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.status = ProcessStatus::Signaled;
      result.exit_code = -WTERMSIG(status);
    }
  }

  // Discard a SIGPIPE raised by our writes, then restore the mask.
  timespec zero{0, 0};
  // A blocked SIGPIPE stays pending and would be delivered once the mask is restored; the zero
  // wait removes it without sleeping.
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return result;
}

}  // namespace quenz_brolt::util
