// Output helpers shared by the discovery scans of vektan_sweeps: the data
// folder check, readers of indexer replies, the JSON document writer, the
// merge rules of the deep-dive document and the cross-process file lock.
#pragma once

#include "core/constants.hpp"
#include "util/json_text.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quenz_brolt::core::vektan_sweeps::detail {

namespace fs = std::filesystem;

// --- Inputs ------------------------------------------------------------------

// None when `data_dir` (relative to the working folder) resolves inside
// `project_path`; otherwise the error text a scan answers with.
std::optional<std::string> check_data_dir(const fs::path& project_path, const fs::path& data_dir);

// The `data` object of a query result whose "success" is true; null when the
// query failed or its data is not an object.
const util::Json* reply_data(const util::Json& result);

// The list under `key` of a successful reply's data, an empty list when the
// data lacks the key; none when the query failed or the reply has the wrong
// shape (data not an object, the member not a list).
std::optional<util::Json> reply_list(const util::Json& result, std::string_view key);

// --- Documents ---------------------------------------------------------------

// Writes `data` as indented JSON (util::to_json) to `path`, creating missing
// folders, through a temporary file beside it that replaces the target.
// Throws util::OsError when a folder or the file cannot be written, and when
// the path, links followed, leads outside the repository `root`.
void write_json(const util::Json& data, const fs::path& path, const fs::path& root);

// A new object: `base` with every member of `updates` laid over it; where
// both hold an object under one key the two are merged recursively. Keys of
// `base` keep their places, new keys follow in the order of `updates`.
// When either side is not an object the result is `updates`.
util::Json deep_merge(const util::Json& base, const util::Json& updates);

// The section `section_key` of `existing` with the entries of the same
// section of `new_data` merged in (deep_merge per entry, new entries at the
// end), and the number of entries both held. When `existing` has no such
// section (or it is not an object) the result is the new section itself
// (an empty object when `new_data` has none either) and 0.
std::pair<util::Json, long long> merge_dict_section(const util::Json& existing, const util::Json& new_data,
                                                    std::string_view section_key);

// --- Lock --------------------------------------------------------------------

// The lock could not be had within the time-out.
class LockTimeoutError : public std::runtime_error {
 public:
  explicit LockTimeoutError(const std::string& message) : std::runtime_error(message) {}
};

// Runs `block` while this process holds the lock file `lock_path`.
//
// The lock file is created exclusively (its folders too) and holds its
// creation time; a lock file older than STALE_LOCK_THRESHOLD_SECONDS is taken
// as abandoned and removed, unless it changed since it was examined. While
// another holder's lock is live, the call retries every
// LOCK_RETRY_INTERVAL_SECONDS and, once more than `timeout` seconds have
// passed, throws LockTimeoutError without running the block. At least one
// attempt is made.
//
// After the block the lock file is removed if it is still the one this call
// created (one removed or replaced by another process is left alone). The
// block's error is passed on; a failure to remove the lock file throws
// util::OsError, which, when the block failed as well, names both and
// carries the block's error as its nested exception. File-system failures
// while taking the lock throw util::OsError.
void with_file_lock(const fs::path& lock_path, double timeout, const std::function<void()>& block);
void with_file_lock(const fs::path& lock_path, const std::function<void()>& block);

// "Could not acquire lock on <path> within <timeout>s. Another process may be
// running deep_dive_scan."; a whole number of seconds prints without fraction.
std::string lock_timeout_message(const fs::path& lock_path, double timeout);

}  // namespace quenz_brolt::core::vektan_sweeps::detail
