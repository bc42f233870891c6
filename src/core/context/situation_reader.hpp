// The stage context: everything a stage needs beyond its prompt, gathered
// into one dictionary by ContextLoader::load_context.
//
//   static        the front matter's fixed values
//   dynamic       values the front matter asks for (command arguments,
//                 files, the feature state, the tool state)
//   computed      repo_root, skill, feature_dir
//   user_provided the request's user input
//   tool_state    whether the code indexer can be used, and how
//   guidelines    guideline files and repository conventions, when found
//
// The indexer mode is cached in memory/config.json (tools.vektan); a load
// probes the indexer only while no mode is cached there. Nothing else is
// written, and a read-only loader writes nothing at all. Paths from agents or front matter are used only when they
// resolve inside the repository root ("Path traversal blocked" otherwise).
#pragma once

#include "core/context/convention_sniffer.hpp"
#include "core/context/project_search.hpp"
#include "core/workflow/configs/workflow_kinds.hpp"
#include "util/paths.hpp"

// Requests and answers hold JSON values by value.
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::core::context {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The inputs of one context load; null values are absent.
struct ContextRequest {
  // The feature folder, relative to the working folder or absolute.
  std::optional<std::string> feature_dir{};
  // The workflow id.
  std::optional<std::string> skill{};
  // {"input": text}.
  Json user_input{};
  // The front matter's `context.static` mapping.
  Json static_context{};
  // The front matter's `context.dynamic` list of entries (mappings with
  // `key`, `source`, `default`, `path`, `state_key`, `allowed`).
  Json dynamic_spec{};
  // Argument name -> value.
  Json cli_args{};
};

class ContextLoader {
 public:
  // Workflows that run with or without a feature folder; their context
  // carries only their own part of the feature state.
  static constexpr auto FLEXIBLE_WORKFLOWS = workflow::configs::FLEXIBLE_COMMANDS;
  // The indexer modes that are cached.
  static constexpr std::array<std::string_view, 3> VALID_VEKTAN_MODES{"mcp", "cli", "none"};
  // The valid guideline profiles, and the default.
  static constexpr std::array<std::string_view, 3> VALID_PROFILES{"corporate", "personal", "none"};

  // `repo_root` is used as given (neither resolved nor checked); without
  // one, the nearest folder at or above the working folder that holds
  // ".git", else the working folder. The project-file search remembers its
  // folders in `search_memory` (the user's cache folder by default).
  explicit ContextLoader(std::optional<fs::path> repo_root = std::nullopt,
                         SearchMemory search_memory = default_search_memory());

  const fs::path& repo_root() const { return repo_root_; }
  // The root resolved once for the loader's life (a loader serves one
  // request), and every path resolved against it once.
  const util::ResolvedRoot& paths() const;

  // A read-only loader uses a probed indexer mode without caching it.
  void set_read_only(bool read_only) { read_only_ = read_only; }
  bool read_only() const { return read_only_; }

  // The stage context dictionary: static, dynamic, computed, user_provided,
  // tool_state, then guidelines when any were found. Files are read once
  // per load; the second form reads through `reads` (tests count them).
  Json load_context(const ContextRequest& request = {});
  Json load_context(const ContextRequest& request, util::FileReads& reads);

  // --- The steps of a load (open for tests) --------------------------------

  // The nearest folder at or above the working folder holding ".git".
  static fs::path detect_repo_root();

  // The dynamic section: feature_dir, state, then one value per entry.
  Json load_dynamic_context(const std::optional<std::string>& feature_dir, const std::optional<std::string>& skill,
                            const Json& dynamic_spec, const Json& cli_args, const Json& tool_state);

  // memory/config.json parsed, read once per loader until a write-back; an
  // empty mapping when the file is missing or unusable. The cached mapping
  // itself, not a copy.
  Json& load_config();
  // Whether the file existed but could not be used (then it is never rewritten).
  bool config_unusable() const { return config_unusable_; }

  // {"vektan_mode", "vektan_available"}: the cached mode, else a probe whose
  // mode is then cached.
  Json get_tool_state();
  // (mode, available) from the indexer's availability check.
  std::pair<Json, bool> detect_vektan_mode();
  // Writes tools.vektan = {mode, detected_at} to memory/config.json; a file
  // whose objects repeat a member name is left as it is.
  void cache_vektan_mode(const Json& mode);

  // {"profile", "detected_stacks", "loaded_files"[, "repo_guidelines"]},
  // none when no guideline file and no repository convention was found.
  std::optional<Json> load_guidelines(const std::optional<std::string>& feature_dir);
  // "corporate", "personal" or "none".
  std::string detect_profile();
  // Of "python", "nodejs", "dotnet", "java", in this order.
  std::vector<std::string> detect_all_tech_stacks();

  // The feature state `<feature_dir>/.state/state.json`; empty when there
  // is none or it cannot be used.
  Json load_state(const std::string& feature_dir);
  // schema_version, feature and the workflow's own record; none when the
  // state has no record for the workflow.
  static std::optional<Json> filter_state_for_workflow(const Json& state, std::string_view skill);

 private:
  const std::optional<std::string>& read(const fs::path& path, std::string* error = nullptr);
  // The path resolved against the working folder when it lies inside the
  // resolved root; none otherwise (also for a NUL byte).
  std::optional<fs::path> resolve_in_root(const std::string& path);
  fs::path config_path() const;
  // The stacks, given the answer of the project-file search.
  std::vector<std::string> tech_stacks(bool dotnet_project);
  // The value of a "file" entry: its text, or `fallback`.
  Json read_dynamic_file(const std::string& path_template, const std::string& feature_dir, const Json& fallback);

  fs::path repo_root_;
  SearchMemory search_memory_;
  std::optional<Json> cached_config_;
  bool config_unusable_ = false;
  bool read_only_ = false;
  // The reads of the step or load that runs.
  util::FileReads* reads_ = nullptr;
  mutable std::optional<util::ResolvedRoot> paths_;
};

}  // namespace quenz_brolt::core::context
