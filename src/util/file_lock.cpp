#include "util/file_lock.hpp"

#include "util/errors.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quenz_brolt::util {

namespace {

constexpr log::Logger LOG{"quenz_brolt.util.file_lock"};

// What makes a lock file the one a holder created: the same inode on the same
// device with the same modification time (an inode number may be reused by a
// later file, its time would differ).
struct FileMark {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
};

FileMark mark_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_mtim}; }

bool same_file(const struct stat& st, const FileMark& mark) {
  return st.st_dev == mark.dev && st.st_ino == mark.ino && st.st_mtim.tv_sec == mark.mtime.tv_sec &&
         st.st_mtim.tv_nsec == mark.mtime.tv_nsec;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string os_text(int err) { return std::strerror(err); }

std::string shown(const fs::path& path) { return display_path(path); }

// Removes the lock file only while it is still the file `mark` describes.
// True when the file is gone or was replaced (the lock changed hands), false
// when it could not be removed.
bool remove_if_unchanged(const fs::path& lock_path, const FileMark& mark) {
  struct stat st {};
  if (::lstat(lock_path.c_str(), &st) != 0) return errno == ENOENT;
  if (!same_file(st, mark)) return true;
  return ::unlink(lock_path.c_str()) == 0 || errno == ENOENT;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Fills a freshly created lock file with its creation time; on failure the
// file is removed again and the error thrown.
FileMark finish_lock_file(int fd, const fs::path& lock_path) {
  const std::string stamp = py_float_repr(wall_seconds());
  struct stat st {};
  bool ok = write_all(fd, stamp);
  int err = errno;
  const bool marked = ::fstat(fd, &st) == 0;
  if (ok && !marked) {
    ok = false;
    err = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (marked) remove_if_unchanged(lock_path, mark_of(st));
    throw OsError("Could not write lock file " + shown(lock_path) + ": " + os_text(err));
  }
  return mark_of(st);
}

FileMark acquire(const fs::path& lock_path, const FileLockSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    const fs::path folder = lock_path.parent_path();
    if (!folder.empty()) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) throw OsError("Could not create " + shown(folder) + ": " + ec.message());
    }
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return finish_lock_file(fd, lock_path);
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST) throw OsError("Could not create lock file " + shown(lock_path) + ": " + os_text(err));

    struct stat st {};
    if (::lstat(lock_path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // released meanwhile
    } else {
      const double age = wall_seconds() - (static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
      if (age > settings.stale_threshold && remove_if_unchanged(lock_path, mark_of(st))) {
        LOG.debug("Removed stale lock file " + shown(lock_path));
        continue;
      }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!(elapsed <= settings.timeout)) throw LockTimeoutError(lock_timeout_message(lock_path, settings.timeout));
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.retry_interval));
  }
}

// Removes this holder's lock file; the failure text when that fails.
std::optional<std::string> release(const fs::path& lock_path, const FileMark& mark) {
  struct stat st {};
  int err = 0;
  if (::lstat(lock_path.c_str(), &st) != 0) {
    err = errno;
  } else if (!same_file(st, mark)) {
    LOG.debug("Lock file " + shown(lock_path) + " is no longer ours; left in place");
    return std::nullopt;
  } else if (::unlink(lock_path.c_str()) != 0) {
    err = errno;
  }
  if (err == 0 || err == ENOENT) return std::nullopt;
  return "Could not release lock on " + shown(lock_path) + ": " + os_text(err);
}

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::string lock_timeout_message(const fs::path& lock_path, double timeout) {
  std::string seconds;
  if (std::isfinite(timeout) && timeout == std::floor(timeout) && std::fabs(timeout) < 1e15) {
    seconds = std::to_string(static_cast<long long>(timeout));
  } else {
    seconds = py_float_repr(timeout);
  }
  return "Could not acquire lock on " + shown(lock_path) + " within " + seconds + "s.";
}

void with_file_lock(const fs::path& lock_path, const std::function<void()>& block, const FileLockSettings& settings) {
  const FileMark mark = acquire(lock_path, settings);
  try {
    block();
  } catch (...) {
    if (const auto failed = release(lock_path, mark)) {
      std::throw_with_nested(
          OsError(*failed + " (after the locked block failed: " + error_text(std::current_exception()) + ")"));
    }
    throw;
  }
  if (const auto failed = release(lock_path, mark)) throw OsError(*failed);
}

}  // namespace quenz_brolt::util
