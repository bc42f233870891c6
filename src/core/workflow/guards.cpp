/*
 * Builds the guards a stage runs before it may start: each factory packs a name, a check on the
 * JSON context and three texts for the failure report. The checks share the small readers at the
 * top, which all go through lookup, so an absent key and a context that is no mapping look the
 * same. A check answers false for an unmet condition, but a value of the wrong kind can leave it
 * as a TypeError. No state is kept between checks; the iteration limit and the directory tests are
 * read afresh.
 */
#include "core/workflow/guards.hpp"

#include "core/repo/config.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/pytext.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>

namespace quenz_brolt::core::workflow {

namespace {

// Stands in when the configuration throws; counts up to 9 then pass and 10 fails.
constexpr long long FALLBACK_MAX_ITERATIONS = 10;

// The value under the key; none when absent or the context is no mapping.
const Json* lookup(const Json& context, const std::string& key) {
  // A context that is a list, a text or null has no keys, so each key reads as absent instead of
  // raising an error.
  if (!context.is_object()) return nullptr;
  auto it = context.find(key);
  // The pointer refers into the context itself and holds only while the context lives unchanged;
  // the checks use it at once and do not store it.
  return it == context.end() ? nullptr : &*it;
}

// An absent flag and one that counts as false give the same answer, which sends the caller on to
// its file system test.
bool flag_set(const Json& context, const char* key) {
  const Json* value = lookup(context, key);
  return value != nullptr && util::truthy(*value);
}

// A text under the key (empty when absent); other kinds throw.
std::string text_value(const Json& context, const char* key) {
  // A key that is present with null is not absent: null is no string, so it throws where a missing
  // key gives "".
  const Json* value = lookup(context, key);
  if (value == nullptr) return "";
  if (!value->is_string()) throw util::TypeError(std::string(key) + " must be a text");
  return value->get<std::string>();
}

// Stripping first makes a text of blanks only count as missing.
bool has_text(const Json& context, const char* key) { return !util::py_strip(text_value(context, key)).empty(); }

// The path under the key when it counts as true; none otherwise. A path that
// is not a text throws.
std::optional<std::filesystem::path> path_value(const Json& context, const char* key) {
  // The truth test comes before the kind test, so false or 0 gives no path, while true gets past
  // it and throws.
  const Json* value = lookup(context, key);
  if (value == nullptr || !util::truthy(*value)) return std::nullopt;
  if (!value->is_string()) throw util::TypeError(std::string(key) + " must be a text");
  const auto& text = value->get_ref<const std::string&>();
  // The file system would see only the part before a NUL byte.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(text);
}

// Without a path the file system is not asked and the answer is false.
bool names_directory(const Json& context, const char* key) {
  auto path = path_value(context, key);
  return path && util::is_directory(*path);
}

// Builds a new Config on each call, so a changed setting counts from the next check on. Any
// exception is swallowed, which keeps an unreadable configuration from stopping the guard.
long long configured_max_iterations() {
  try {
    return repo::Config().max_iterations;
  } catch (...) {
    return FALLBACK_MAX_ITERATIONS;
  }
}

// count < limit for a count given as a JSON number or boolean.
bool below_limit(const Json& count, long long limit) {
  // The JSON library stores signed, unsigned and floating numbers as separate kinds, and its
  // parser makes a plain 3 unsigned, so each kind is compared in its own type.
  switch (count.type()) {
    case Json::value_t::boolean:
      return (count.get<bool>() ? 1 : 0) < limit;
    case Json::value_t::number_integer:
      return count.get<std::int64_t>() < limit;
    case Json::value_t::number_unsigned: {
      const auto value = count.get<std::uint64_t>();
      // The sign test must come first: cast to unsigned, a limit of -1 would become the largest
      // 64-bit value and let nearly any count pass.
      return limit > 0 && value < static_cast<std::uint64_t>(limit);
    }
    case Json::value_t::number_float:
      // Compared as doubles so that a fraction counts: with a limit of 10, 9.5 passes and 10.0
      // does not.
      return count.get<double>() < static_cast<double>(limit);
    default:
      // A text such as "3" ends here; it is not parsed as a number.
      throw util::TypeError("iterations must be a number");
  }
}

}  // namespace

// The parts are positional: name, check, error type, message, recovery command, in the order
// custom_guard spells out.
Guard requires_feature() {
  return {"requires_feature", [](const Json& context) { return has_text(context, "feature"); }, "Missing --feature",
          "This stage requires --feature parameter. The feature description should have been collected in the "
          "previous stage.",
          "quenz-brolt specify --feature='your feature description'"};
}

// Any text that is not blank passes; the PROJ-123 form is only an example in the hint and is not
// checked.
Guard requires_jira() {
  return {"requires_jira", [](const Json& context) { return has_text(context, "jira"); }, "Missing --jira",
          "This stage requires --jira parameter.", "quenz-brolt specify --jira='PROJ-123'"};
}

Guard requires_scope() {
  return {"requires_scope",
          [](const Json& context) {
            // Unlike the text guards this one never throws for a wrong kind: a number or null is
            // simply not "A" or "B". The match is exact, so "a" fails.
            const Json* scope = lookup(context, "scope");
            if (scope == nullptr) return true;
            return scope->is_string() && (*scope == "A" || *scope == "B");
          },
          "Invalid scope", "Scope must be 'A' (full application) or 'B' (cross-cutting concern).",
          "quenz-brolt analyze-project --scope=A"};
}

Guard requires_folder_exists() {
  return {"requires_folder_exists",
          [](const Json& context) {
            // A true flag settles the check at once, without reading feature_dir or the disk.
            if (flag_set(context, "folder_exists")) return true;
            return names_directory(context, "feature_dir");
          },
          "Feature folder not found", "Feature folder must exist before this stage can run.",
          "quenz-brolt create-feature 'feature description'"};
}

Guard requires_state_exists() {
  return {"requires_state_exists",
          [](const Json& context) {
            if (flag_set(context, "state_exists")) return true;
            auto dir = path_value(context, "feature_dir");
            // Tests only that the path is there; the content of state.json is not read.
            return dir && util::path_exists(*dir / ".state" / "state.json");
          },
          "State not initialized", "State file not found. The feature workflow has not been initialized.",
          "quenz-brolt create-feature 'feature description'"};
}

// The workflow name goes only into the message; the check does not capture it, so the same limit
// holds for each workflow.
Guard requires_max_iterations_not_exceeded(const std::string& workflow) {
  return {"requires_max_iterations_not_exceeded",
          [](const Json& context) {
            // A count that does not count as true (none, 0, false) is 0.
            const Json* count = lookup(context, "iterations");
            const long long limit = configured_max_iterations();
            // A limit of 0 or less refuses even a first run with no count yet.
            if (count == nullptr || !util::truthy(*count)) return 0 < limit;
            return below_limit(*count, limit);
          },
          "Maximum iterations exceeded",
          "The " + workflow +
              " workflow has reached its maximum iteration limit. This prevents infinite loops. Increase "
              "workflows.max_iterations in config.json if needed, or investigate why the workflow is not completing.",
          "Check memory/config.json for workflows.max_iterations setting"};
}

// No flag can replace the directory here, unlike in requires_folder_exists.
Guard requires_analysis_dir() {
  return {"requires_analysis_dir", [](const Json& context) { return names_directory(context, "analysis_dir"); },
          "Analysis directory not found",
          "No analysis directory found. Start a new analysis or specify --analysis-dir.",
          "quenz-brolt analyze-project --path=/project/path"};
}

Guard requires_project_path() {
  return {"requires_project_path", [](const Json& context) { return names_directory(context, "project_path"); },
          "Project path not found", "The specified project path does not exist or is not a directory.",
          "quenz-brolt analyze-project --path=/valid/project/path"};
}

// The check captures its own copy of key, since the guard can outlive the caller's string. With
// key "wiki_dir" the guard is named "requires_wiki_dir" and the hint reads "Provide --wiki-dir
// parameter".
Guard requires_context_key(const std::string& key, const std::optional<std::string>& message) {
  std::string text = (message && !message->empty()) ? *message
                                                     : "This stage requires '" + key + "' to be set in context.";
  return {"requires_" + key,
          [key](const Json& context) {
            // A value of any JSON kind will do as long as it counts as true; it need not be a
            // text.
            const Json* value = lookup(context, key);
            return value != nullptr && util::truthy(*value);
          },
          "Missing " + key, std::move(text), "Provide --" + util::replace_all(key, "_", "-") + " parameter"};
}

// Takes its parts by value and moves them on, so temporaries are handed over without a copy.
Guard custom_guard(std::string name, GuardCheck check, std::string error_type, std::string error_message,
                   std::string recovery_cmd) {
  return {std::move(name), std::move(check), std::move(error_type), std::move(error_message),
          std::move(recovery_cmd)};
}

}  // namespace quenz_brolt::core::workflow
