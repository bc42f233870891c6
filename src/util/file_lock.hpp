// A cross-process lock held as a lock file.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace quenz_brolt::util {

namespace fs = std::filesystem;

// How long a waiter waits for the lock, how long it pauses between attempts
// while another process holds it, and the age beyond which a lock file counts
// as abandoned and is broken. A holder keeps the lock only for one short
// read-modify-write, far below the threshold.
inline constexpr double LOCK_TIMEOUT_SECONDS = 30;
inline constexpr double LOCK_RETRY_INTERVAL_SECONDS = 0.1;
inline constexpr double STALE_LOCK_THRESHOLD_SECONDS = 60;

struct FileLockSettings {
  double timeout = LOCK_TIMEOUT_SECONDS;
  double retry_interval = LOCK_RETRY_INTERVAL_SECONDS;
  double stale_threshold = STALE_LOCK_THRESHOLD_SECONDS;
};

// The lock could not be had within the time-out.
class LockTimeoutError : public std::runtime_error {
 public:
  explicit LockTimeoutError(const std::string& message) : std::runtime_error(message) {}
};

// Runs `block` while this process holds the lock file `lock_path`.
//
// The lock file is created exclusively (its folders too) and holds its
// creation time; a lock file older than the stale threshold is taken as
// abandoned and removed, unless it changed since it was examined. While
// another holder's lock is live, the call retries every retry interval and,
// once more than the time-out has passed, throws LockTimeoutError with
// lock_timeout_message() without running the block. At least one attempt is
// made.
//
// After the block the lock file is removed if it is still the one this call
// created (one removed or replaced by another process is left alone). The
// block's error is passed on; a failure to remove the lock file throws
// OsError, which, when the block failed as well, names both and carries the
// block's error as its nested exception. File-system failures while taking
// the lock throw OsError.
void with_file_lock(const fs::path& lock_path, const std::function<void()>& block,
                    const FileLockSettings& settings = {});

// "Could not acquire lock on <path> within <timeout>s."; a whole number of
// seconds prints without fraction.
std::string lock_timeout_message(const fs::path& lock_path, double timeout);

}  // namespace quenz_brolt::util
