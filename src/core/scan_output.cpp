/*
 * Reads indexer replies, merges and writes JSON documents, and runs code under a lock that is a
 * file existing while it is held. with_file_lock calls acquire, the caller's block and release in
 * that order. The FileMark taken when the lock file is written passes from acquire to release,
 * which uses it to tell its own file from a successor's. Processes share nothing but that file:
 * its existence blocks others, and its modification time tells them its age.
 */
#include "core/scan_output.hpp"

#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quenz_brolt::core::vektan_sweeps::detail {

namespace {

using util::Json;

constexpr util::log::Logger LOG{"quenz_brolt.core.vektan_sweeps"};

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

std::string shown(const fs::path& path) { return util::display_path(path); }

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
  // write may take only part of the text, so the part written is cut off and the rest tried again;
  // a signal interrupting it is no failure.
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
  // The stamp is only content: acquire judges a lock's age by the file's modification time and
  // does not read this text.
  const std::string stamp = util::py_float_repr(wall_seconds());
  struct stat st {};
  bool ok = write_all(fd, stamp);
  // Saved at once, because fstat and close below may overwrite errno.
  int err = errno;
  // Must follow the write, which changes the modification time; a mark taken earlier would not
  // match, and release would treat the file as someone else's.
  const bool marked = ::fstat(fd, &st) == 0;
  if (ok && !marked) {
    ok = false;
    err = errno;
  }
  // Closes the descriptor on success and failure alike, but lets its error count only when none
  // came before, so the first cause is reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (marked) remove_if_unchanged(lock_path, mark_of(st));
    throw util::OsError("Could not write lock file " + shown(lock_path) + ": " + os_text(err));
  }
  return mark_of(st);
}

FileMark acquire(const fs::path& lock_path, double timeout) {
  // Waiting is measured on the steady clock, which clock changes do not touch; the age below needs
  // the wall clock, since file times are wall times.
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    // Repeated in each round, so a folder deleted during the wait is created again.
    const fs::path folder = lock_path.parent_path();
    if (!folder.empty()) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) throw util::OsError("Could not create " + shown(folder) + ": " + ec.message());
    }
    // O_CREAT with O_EXCL tests and creates in one step, so of several processes only one succeeds
    // and the others get EEXIST. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return finish_lock_file(fd, lock_path);
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST) throw util::OsError("Could not create lock file " + shown(lock_path) + ": " + os_text(err));

    struct stat st {};
    if (::lstat(lock_path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // released meanwhile
    } else {
      // A file time of 100 s and 500000000 ns is 100.5; seen at 160.5 the age is 60 seconds.
      const double age = wall_seconds() - (static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
      // The mark comes from the same lstat as the age, so a lock created since then does not match
      // and stays. Holders do not renew the time, so the threshold has to exceed the longest
      // block.
      if (age > constants::STALE_LOCK_THRESHOLD_SECONDS && remove_if_unchanged(lock_path, mark_of(st))) {
        LOG.debug("Removed stale lock file " + shown(lock_path));
        continue;
      }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Written as a negation so that a NaN time-out also throws; `elapsed > timeout` would be false
    // for it and the loop would wait on.
    if (!(elapsed <= timeout)) throw LockTimeoutError(lock_timeout_message(lock_path, timeout));
    std::this_thread::sleep_for(std::chrono::duration<double>(constants::LOCK_RETRY_INTERVAL_SECONDS));
  }
}

// Removes this holder's lock file; the failure text when that fails.
std::optional<std::string> release(const fs::path& lock_path, const FileMark& mark) {
  // Hands back text instead of throwing, so that with_file_lock can combine it with the block's
  // own error.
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

std::optional<std::string> check_data_dir(const fs::path& project_path, const fs::path& data_dir) {
  if (util::is_inside(data_dir, project_path)) return std::nullopt;
  return "Data folder must be inside the repository root: " + shown(data_dir);
}

const Json* reply_data(const Json& result) {
  if (!result.is_object()) return nullptr;
  // Only the boolean true counts as success; a 1 or the text "true" does not.
  const auto ok = result.find("success");
  if (ok == result.end() || !ok->is_boolean() || !ok->get<bool>()) return nullptr;
  const auto data = result.find("data");
  // Points into `result`, which must outlive the pointer and stay unchanged while it is used.
  return data != result.end() && data->is_object() ? &*data : nullptr;
}

std::optional<Json> reply_list(const Json& result, std::string_view key) {
  const Json* data = reply_data(result);
  if (!data) return std::nullopt;
  const auto it = data->find(key);
  if (it == data->end()) return Json::array();
  if (!it->is_array()) return std::nullopt;
  // A copy, so unlike the pointer from reply_data it may outlive `result`.
  return *it;
}

void write_json(const Json& data, const fs::path& path, const fs::path& root) {
  std::string error;
  // Comes before the write, so a refused path leaves no file behind.
  if (!util::write_stays_inside(path, root)) {
    throw util::OsError("Could not write " + shown(path) + ": it leads outside the repository");
  }
  if (!util::write_file_atomic(path, util::to_json(data), &error)) {
    throw util::OsError("Could not write " + shown(path) + ": " + error);
  }
}

Json deep_merge(const Json& base, const Json& updates) {
  if (!base.is_object() || !updates.is_object()) return updates;
  // {"a":{"x":1},"b":2} with {"a":{"y":3},"b":4} gives {"a":{"x":1,"y":3},"b":4}. Lists are
  // replaced whole, not joined.
  Json result = base;
  for (const auto& [key, value] : updates.items()) {
    const auto it = result.find(key);
    if (it != result.end() && it->is_object() && value.is_object()) {
      *it = deep_merge(*it, value);
    } else {
      result[key] = value;
    }
  }
  return result;
}

std::pair<Json, long long> merge_dict_section(const Json& existing, const Json& new_data, std::string_view section_key) {
  Json incoming = Json::object();
  if (new_data.is_object()) {
    const auto it = new_data.find(section_key);
    if (it != new_data.end() && it->is_object()) incoming = *it;
  }
  // For a non-object `old` is a mere placeholder; the next line tests is_object first and then
  // does not look at it.
  const auto old = existing.is_object() ? existing.find(section_key) : existing.end();
  if (!existing.is_object() || old == existing.end() || !old->is_object()) return {incoming, 0};
  Json merged = *old;
  long long count = 0;
  for (const auto& [key, value] : incoming.items()) {
    const auto it = merged.find(key);
    if (it != merged.end()) {
      *it = deep_merge(*it, value);
      // Old entries a and b with incoming b and c give a, b, c and a count of 1.
      ++count;
    } else {
      merged[key] = value;
    }
  }
  return {std::move(merged), count};
}

std::string lock_timeout_message(const fs::path& lock_path, double timeout) {
  std::string seconds;
  // The finite and size checks keep the cast to long long within range. 30.0 prints as "30", while
  // 0.5 goes to py_float_repr.
  if (std::isfinite(timeout) && timeout == std::floor(timeout) && std::fabs(timeout) < 1e15) {
    seconds = std::to_string(static_cast<long long>(timeout));
  } else {
    seconds = util::py_float_repr(timeout);
  }
  return "Could not acquire lock on " + shown(lock_path) + " within " + seconds +
         "s. Another process may be running deep_dive_scan.";
}

void with_file_lock(const fs::path& lock_path, double timeout, const std::function<void()>& block) {
  // Outside the try, so a failed acquire does not lead to releasing a lock that was never held.
  const FileMark mark = acquire(lock_path, timeout);
  try {
    block();
  } catch (...) {
    if (const auto failed = release(lock_path, mark)) {
      // Must be thrown inside the handler, because throw_with_nested takes the exception being
      // handled as the nested one.
      std::throw_with_nested(
          util::OsError(*failed + " (after the locked block failed: " + error_text(std::current_exception()) + ")"));
    }
    throw;
  }
  // By now the block has succeeded and its effects stand, even though the caller sees an error.
  if (const auto failed = release(lock_path, mark)) throw util::OsError(*failed);
}

void with_file_lock(const fs::path& lock_path, const std::function<void()>& block) {
  with_file_lock(lock_path, constants::LOCK_TIMEOUT_SECONDS, block);
}

}  // namespace quenz_brolt::core::vektan_sweeps::detail
