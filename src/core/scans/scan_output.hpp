// Output helpers shared by the discovery scans of vektan_sweeps: the data
// folder check, readers of indexer replies, the JSON document writer and the
// merge rules of the deep-dive document (its lock is util/file_lock).
#pragma once

#include "util/json_text.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quenz_brolt::core::scans::vektan_sweeps::detail {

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

}  // namespace quenz_brolt::core::scans::vektan_sweeps::detail
