/*
 * Guards and plumbing around a scan: it refuses data folders outside the repository, unwraps query
 * replies, writes documents and merges new results into earlier ones. reply_list builds on
 * reply_data, and merge_dict_section applies deep_merge to each entry both sides hold. Nothing is
 * kept between calls; failures come back as empty results, except in write_json, which throws.
 */
#include "core/scans/scan_output.hpp"

#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

#include <nlohmann/json.hpp>

namespace quenz_brolt::core::scans::vektan_sweeps::detail {

namespace {

using util::Json;

std::string shown(const fs::path& path) { return util::display_path(path); }

}  // namespace

std::optional<std::string> check_data_dir(const fs::path& project_path, const fs::path& data_dir) {
  if (util::is_inside(data_dir, project_path)) return std::nullopt;
  return "Data folder must be inside the repository root: " + shown(data_dir);
}

const Json* reply_data(const Json& result) {
  if (!result.is_object()) return nullptr;
  const auto ok = result.find("success");
  // The type is tested before get<bool>(), which throws on a value that is not a boolean.
  if (ok == result.end() || !ok->is_boolean() || !ok->get<bool>()) return nullptr;
  const auto data = result.find("data");
  // The pointer leads into `result`, so it must not outlive that object; reply_list returns a copy
  // instead.
  return data != result.end() && data->is_object() ? &*data : nullptr;
}

std::optional<Json> reply_list(const Json& result, std::string_view key) {
  const Json* data = reply_data(result);
  if (!data) return std::nullopt;
  const auto it = data->find(key);
  if (it == data->end()) return Json::array();
  if (!it->is_array()) return std::nullopt;
  return *it;
}

void write_json(const Json& data, const fs::path& path, const fs::path& root) {
  std::string error;
  // Checked again for the file itself, since a link at the target could lead out of a folder that
  // passed check_data_dir.
  if (!util::write_stays_inside(path, root)) {
    throw util::OsError("Could not write " + shown(path) + ": it leads outside the repository");
  }
  if (!util::write_file_atomic(path, util::to_json(data), &error)) {
    throw util::OsError("Could not write " + shown(path) + ": " + error);
  }
}

Json deep_merge(const Json& base, const Json& updates) {
  if (!base.is_object() || !updates.is_object()) return updates;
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

// With a and b in the old section and b and c in the new one, the result holds a, b, c and the
// count is 1.
std::pair<Json, long long> merge_dict_section(const Json& existing, const Json& new_data, std::string_view section_key) {
  Json incoming = Json::object();
  if (new_data.is_object()) {
    const auto it = new_data.find(section_key);
    if (it != new_data.end() && it->is_object()) incoming = *it;
  }
  const auto old = existing.is_object() ? existing.find(section_key) : existing.end();
  if (!existing.is_object() || old == existing.end() || !old->is_object()) return {incoming, 0};
  Json merged = *old;
  long long count = 0;
  for (const auto& [key, value] : incoming.items()) {
    const auto it = merged.find(key);
    if (it != merged.end()) {
      *it = deep_merge(*it, value);
      ++count;
    } else {
      merged[key] = value;
    }
  }
  return {std::move(merged), count};
}

}  // namespace quenz_brolt::core::scans::vektan_sweeps::detail
