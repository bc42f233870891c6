// The stock stage guards. Every factory call builds a new, independent Guard;
// its texts are fixed when it is built, its check reads the execution context
// (and, for the folder, state and directory guards, the file system) anew at
// every test.
#pragma once

#include "core/workflow/definitions.hpp"

#include <optional>
#include <string>

namespace quenz_brolt::core::workflow {

// `feature` holds a text that is not blank.
Guard requires_feature();
// `jira` holds a text that is not blank.
Guard requires_jira();
// `scope` is "A" or "B"; a missing key counts as "A".
Guard requires_scope();
// `folder_exists` is true, or `feature_dir` names an existing directory.
Guard requires_folder_exists();
// `state_exists` is true, or `feature_dir`/.state/state.json exists.
Guard requires_state_exists();
// `iterations` (0 when absent or false) is below workflows.max_iterations of
// memory/config.json, read at every check (10 when it cannot be read).
Guard requires_max_iterations_not_exceeded(const std::string& workflow);
// `analysis_dir` names an existing directory.
Guard requires_analysis_dir();
// `project_path` names an existing directory.
Guard requires_project_path();
// The value under `key` is true. An empty message gives the default one.
Guard requires_context_key(const std::string& key, const std::optional<std::string>& message = std::nullopt);
// A guard of the given parts, stored unchanged.
Guard custom_guard(std::string name, GuardCheck check, std::string error_type, std::string error_message,
                   std::string recovery_cmd);

}  // namespace quenz_brolt::core::workflow
