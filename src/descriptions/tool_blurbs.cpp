/*
 * Holds the texts that describe the server's tools to an agent, one constant record per tool, and
 * renders them. TOOL_BLURBS links each record to the full tool name, get_tool_description searches
 * that table, and get_full_description adds a plain sentence for names it does not contain. full()
 * gives everything as one text, while annotations() gives only the optional constraint and params
 * as JSON. The records are descriptions only: changing a default or a parameter here changes what
 * an agent reads, not what a tool does.
 */
#include "descriptions/tool_blurbs.hpp"

#include <nlohmann/json.hpp>

namespace quenz_brolt::descriptions {

namespace {

// An optional text that is set but empty is treated like one that is absent.
bool present(const std::optional<std::string_view>& text) { return text && !text->empty(); }

}  // namespace

// The order is fixed: description, constraint, params, Returns, Ex. For LIST_WORKFLOWS, which has
// neither optional part, the result is three lines, ending in "Ex: quenz_brolt_list_workflows()".
std::string ToolDescription::full() const {
  std::string text(description);
  // The inner parentheses are needed: += groups from the right, so without them the text would be
  // appended to the character '\n' and not to the string.
  if (present(constraint)) (text += '\n') += *constraint;
  if (present(params)) (text += '\n') += *params;
  (text += "\nReturns: ") += returns;
  (text += "\nEx: ") += example;
  return text;
}

// Leaves out description, returns and example, which full() covers. A key that is not set is
// missing, not null.
nlohmann::ordered_json ToolDescription::annotations() const {
  // Made an object explicitly, because a tool with neither optional part would otherwise yield
  // null instead of {}.
  nlohmann::ordered_json dict = nlohmann::ordered_json::object();
  if (present(constraint)) dict["constraint"] = *constraint;
  if (present(params)) dict["params"] = *params;
  return dict;
}

// Without constraint and params, annotations() gives {} for this tool.
constexpr ToolDescription LIST_WORKFLOWS{
    .description = "List all available workflows with stage counts -- call first to discover capabilities.",
    .returns = "{name, stage_count, description}[]",
    .example = "quenz_brolt_list_workflows()",
};

// Sets all five parts, so full() gives five lines. The constraint is written after the example
// here but printed before it; the order of the initializers has no effect on the output.
constexpr ToolDescription GET_STAGE{
    .description = "Inspect a workflow stage's prompt, validation, and execution flow before running it.",
    .returns = "{context, prompt, execution_flow, guardrails, next}",
    .example = "quenz_brolt_get_stage(skill=\"specify\", stage=1)",
    .constraint = "Use to plan before execute_stage, not as a dry-run substitute.",
    .params = "skill (workflow name), stage (number or 'current').",
};

// The constraint refers to pre_validation, which is also named in returns, so the two texts have
// to change together.
constexpr ToolDescription EXECUTE_STAGE{
    .description = "Execute a workflow stage -- primary entry point for all quenz-brolt workflows.",
    .returns = "{prompt, pre_validation, output, completion_command}",
    .example = "quenz_brolt_execute_stage(skill=\"specify\", stage=1, user_input=\"my-feature\")",
    .constraint = "Always check pre_validation.status in the response before taking any actions.",
    .params = "skill, stage; user_input for checkpoints; dry_run=True to validate without state changes.",
};

// The constraint lists the stateless workflows by id as plain text; nothing derives it from the
// workflow definitions, so a change there must be repeated here.
constexpr ToolDescription UPDATE_STAGE{
    .description = "Mark a workflow stage complete and record its artifacts in state.json.",
    .returns = "{updated: true, stage_id, status}",
    .example = "quenz_brolt_update_stage(stage_id=\"01\", status=\"completed\", feature_dir=\"specs/my-feature\")",
    .constraint = "Not for stateless workflows: rapid, constitution, understand, generate-guidelines.",
    .params = "stage_id (e.g. '01'), status; optionally feature_dir or analysis_dir.",
};

// Has params but no constraint, so annotations() holds the single key "params". The backslashes
// belong to the C++ literal; the agent sees content="{...}" with plain quotes.
constexpr ToolDescription WRITE_DATA{
    .description = "Write a JSON artifact to data/ and track it in workflow state.",
    .returns = "Written file path",
    .example = "quenz_brolt_write_data(filename=\"patterns.json\", content=\"{...}\")",
    .params = "filename (e.g. 'patterns.json'), content as JSON string; optional stage.",
};

constexpr ToolDescription WRITE_REPORT{
    .description = "Write a Markdown report to reports/ and track it in workflow state.",
    .returns = "Written file path",
    .example = "quenz_brolt_write_report(filename=\"tech-spec.md\", content=\"# Tech Spec\n...\")",
    .params = "filename (.md required), content; append=True to extend an existing report.",
};

// The two result forms in returns match the optional parameter: no field gives the whole dict, a
// field gives one value.
constexpr ToolDescription GET_CONTEXT{
    .description = "Return current context variables available for prompt rendering -- use to debug template issues.",
    .returns = "Full context dict or single field value",
    .example = "quenz_brolt_get_context(field=\"feature_name\")",
    .params = "Optional field name to retrieve a single value.",
};

// The stage number and the range Q1-Q10 are part of the wording and must follow analyze-project if
// its questions change.
constexpr ToolDescription UPDATE_PREFERENCES{
    .description = "Store modernization preference answers (Q1-Q10) in state for analyze-project stage 2.",
    .returns = "{updated: true}",
    .example = "quenz_brolt_update_preferences(preferences={\"Q1\": \"yes\", \"Q2\": \"no\"})",
    .params = "preferences dict with Q1-Q10 values; analysis_dir auto-detected if omitted.",
};

// Only wiki_dir is marked as required; the example shows a partial update that sets one more
// value.
constexpr ToolDescription WIKIFORGE_UPDATE_STATE{
    .description = "Update wikiforge generation state to track progress and enable resume after interruption.",
    .returns = "{updated: true, wiki_dir, status}",
    .example = "quenz_brolt_wikiforge_update_state(wiki_dir=\"wiki/\", current_page=3)",
    .params = "wiki_dir (required); optionally status, current_page, pages_completed.",
};

// The '*' default is stated here only for the reader.
constexpr ToolDescription LIST_FILES{
    .description = "List files matching a glob pattern -- lightweight alternative to full project enumeration.",
    .returns = "{path, name, size}[]",
    .example = "quenz_brolt_list_files(pattern=\"**/*.py\", path=\"src/\")",
    .params = "pattern (default '*'), optional path and max_files.",
};

// No params text is given, so the example is the only place that shows the path argument.
constexpr ToolDescription FILE_STATS{
    .description = "Get size, line count, or child counts for a path without reading its content.",
    .returns = "{type, size, lines} for files; {child_count} for directories",
    .example = "quenz_brolt_file_stats(path=\"src/auth.py\")",
};

// The example passes a depth of 2 to show how the stated default of 3 is overridden.
constexpr ToolDescription ENUMERATE_PROJECT{
    .description = "Enumerate project directory structure at controlled depth -- use at the start of new project analysis.",
    .returns = "Directory tree skipping common ignore patterns (node_modules, __pycache__, etc.)",
    .example = "quenz_brolt_enumerate_project(path=\".\", max_depth=2)",
    .params = "path, max_depth (default 3).",
};

// The advice to run it before completing a stage sits in the description, so full() shows it but
// annotations() does not.
constexpr ToolDescription VERIFY_REPORT{
    .description = "Verify a report file exists and has content -- use before marking a stage complete.",
    .returns = "{exists, path, size, lines, has_content}",
    .example = "quenz_brolt_verify_report(filename=\"tech-spec.md\")",
};

constexpr ToolDescription INIT{
    .description = "Initialize quenz-brolt in a repository -- creates memory/, templates/, and initial config.",
    .returns = "{initialized: true, paths_created}",
    .example = "quenz_brolt_init(path=\".\")",
};

// Takes no arguments in its example, which is why there is no params text.
constexpr ToolDescription CHECK{
    .description = "Validate quenz-brolt installation and configuration -- run after init or when debugging setup.",
    .returns = "Pass/fail results per component",
    .example = "quenz_brolt_check()",
};

constexpr ToolDescription CREATE_FEATURE{
    .description = "Create a feature directory with correct structure under specs/ -- run before the specify workflow.",
    .returns = "Created directory path",
    .example = "quenz_brolt_create_feature(name=\"user-auth\")",
    .params = "name (required); optional base_path.",
};

// The description says vektan_scan for short. A lookup needs the full name
// "quenz_brolt_vektan_scan"; the short form finds nothing.
constexpr ToolDescription CATEGORY_SCAN{
    .description = "Scan project files by architectural category using pattern matching -- use vektan_scan for complex codebases.",
    .returns = "Matching file paths",
    .example = "quenz_brolt_category_scan(category=\"api\")",
    .params = "category (api/models/services/tests/config); optional project path.",
};

// The mode names and the default are given in params, and the example spells out the default mode
// "cli".
constexpr ToolDescription VEKTAN_SCAN{
    .description = "Run quenz-vektan discovery scan to index files and symbols -- required first step for analyze-project.",
    .returns = "vektan-status.json, file-manifest.json, tech-stack.json",
    .example = "quenz_brolt_vektan_scan(path=\".\", mode=\"cli\")",
    .params = "path; mode: cli (default/deterministic), mcp (faster), auto.",
};

constexpr ToolDescription CATEGORY_PATTERNS{
    .description = "Discover naming conventions from symbol names (UserService, BaseController) -- run before generate-guidelines.",
    .returns = "category-patterns.json with prefixes, suffixes, extensions",
    .example = "quenz_brolt_category_patterns(path=\".\")",
    .params = "project path.",
};

// The params offer two ways to name the targets, files or fqns; the example uses the second.
constexpr ToolDescription DEEP_DIVE_SCAN{
    .description = "Analyze callers, references, and impact for specific files or symbols -- use before refactoring hotspots.",
    .returns = "deep-dive-patterns.json with call hierarchy and impact",
    .example = "quenz_brolt_deep_dive_scan(fqns=[\"src.auth.UserService\"])",
    .params = "files (path list) or fqns (fully qualified name list).",
};

// The stage labels in this and the next two records, 2c, 4c and 5c, are plain words. Renumbering
// the analyze-project stages means editing them here.
constexpr ToolDescription CONFIG_SCAN{
    .description = "Find and categorize all configuration files (env, build, deploy) -- used in analyze-project stage 2c.",
    .returns = "config-analysis.json",
    .example = "quenz_brolt_config_scan(path=\".\")",
    .params = "project path.",
};

constexpr ToolDescription TEST_SCAN{
    .description = "Discover test files, classes, and coverage mappings -- used in analyze-project stage 4c.",
    .returns = "test-audit.json with test files and coverage mappings",
    .example = "quenz_brolt_test_scan(path=\".\")",
    .params = "project path.",
};

constexpr ToolDescription QUALITY_SCAN{
    .description = "Scan for circular dependencies, dead code, and hotspots -- used in analyze-project stage 5c.",
    .returns = "quality-gates.json with issues and quality score",
    .example = "quenz_brolt_quality_scan(path=\".\")",
    .params = "project path.",
};

// Lists four outcomes, one more than SEARCH_LIB, whose returns text does not mention "error".
constexpr ToolDescription CHECK_ARTIFACTORY{
    .description = "Check if a library is available in a corporate Artifactory instance before adding it as a dependency.",
    .returns = "found/not_found/error/skipped status",
    .example = "quenz_brolt_check_artifactory(url=\"https://artifactory.example.com/artifactory/\", library=\"requests\")",
    .params = "url (Artifactory base URL), library name.",
};

// The one record with a constraint but no params, so annotations() holds only "constraint". It
// stands in for the url that CHECK_ARTIFACTORY takes as an argument.
constexpr ToolDescription SEARCH_LIB{
    .description = "Search Artifactory for a library using pre-configured settings -- shorter form of check_artifactory.",
    .returns = "found/not_found/skipped status",
    .example = "quenz_brolt_search_lib(library=\"requests\")",
    .constraint = "Requires Artifactory pre-configured in memory/config.json.",
};

// The stage is written as the text "01", whereas the GET_STAGE example passes the number 1.
constexpr ToolDescription SHOW_FRAGMENT{
    .description = "Show raw content of a prompt fragment -- debug utility for inspecting prompt loading and variable substitution.",
    .returns = "Raw fragment content",
    .example = "quenz_brolt_show_fragment(command=\"specify\", stage=\"01\")",
    .params = "command (workflow name), stage identifier.",
};

constexpr ToolDescription SETUP_PLAN{
    .description = "Create plan.md from template in the feature directory -- run after specify, before plan workflow.",
    .returns = "Created plan file path",
    .example = "quenz_brolt_setup_plan(arguments=\"Add OAuth login\")",
    .params = "arguments (description string) recorded in the plan header.",
};

// Leaving out the agent means all of them, so the example shows the narrower call.
constexpr ToolDescription UPDATE_AGENT_CONTEXT{
    .description = "Sync agent context files (CLAUDE.md, etc.) with current plan.md -- run after plan updates in multi-session workflows.",
    .returns = "List of updated context files",
    .example = "quenz_brolt_update_agent_context(agent=\"claude\")",
    .params = "agent type (claude/gemini/copilot) or omit for all.",
};

// The table has static storage, so the span and pointers into it stay valid for the whole run. A
// record without a row here cannot be found by name.
std::span<const ToolBlurb> TOOL_BLURBS() {
  static constexpr ToolBlurb TABLE[] = {
      {"quenz_brolt_list_workflows", LIST_WORKFLOWS},
      {"quenz_brolt_get_stage", GET_STAGE},
      {"quenz_brolt_execute_stage", EXECUTE_STAGE},
      {"quenz_brolt_update_stage", UPDATE_STAGE},
      {"quenz_brolt_write_data", WRITE_DATA},
      {"quenz_brolt_write_report", WRITE_REPORT},
      {"quenz_brolt_get_context", GET_CONTEXT},
      {"quenz_brolt_update_preferences", UPDATE_PREFERENCES},
      {"quenz_brolt_wikiforge_update_state", WIKIFORGE_UPDATE_STATE},
      {"quenz_brolt_list_files", LIST_FILES},
      {"quenz_brolt_file_stats", FILE_STATS},
      {"quenz_brolt_enumerate_project", ENUMERATE_PROJECT},
      {"quenz_brolt_verify_report", VERIFY_REPORT},
      {"quenz_brolt_init", INIT},
      {"quenz_brolt_check", CHECK},
      {"quenz_brolt_create_feature", CREATE_FEATURE},
      {"quenz_brolt_category_scan", CATEGORY_SCAN},
      {"quenz_brolt_vektan_scan", VEKTAN_SCAN},
      {"quenz_brolt_category_patterns", CATEGORY_PATTERNS},
      {"quenz_brolt_deep_dive_scan", DEEP_DIVE_SCAN},
      {"quenz_brolt_config_scan", CONFIG_SCAN},
      {"quenz_brolt_test_scan", TEST_SCAN},
      {"quenz_brolt_quality_scan", QUALITY_SCAN},
      {"quenz_brolt_check_artifactory", CHECK_ARTIFACTORY},
      {"quenz_brolt_search_lib", SEARCH_LIB},
      {"quenz_brolt_show_fragment", SHOW_FRAGMENT},
      {"quenz_brolt_setup_plan", SETUP_PLAN},
      {"quenz_brolt_update_agent_context", UPDATE_AGENT_CONTEXT},
  };
  return TABLE;
}

// Matches the whole name, case included, and returns nullptr for an unknown or empty one. The
// result is not owned by the caller.
const ToolDescription* get_tool_description(std::string_view tool_name) {
  for (const ToolBlurb& blurb : TOOL_BLURBS()) {
    if (blurb.name == tool_name) return &blurb.description;
  }
  return nullptr;
}

// Unlike get_tool_description this has an answer for each name, so callers need no null test.
std::string get_full_description(std::string_view tool_name) {
  if (const ToolDescription* found = get_tool_description(tool_name)) return found->full();
  // An unlisted name such as "my_tool" gives "Execute my_tool". The view is copied into a string
  // first, because a literal and a string_view cannot be joined with +.
  return "Execute " + std::string(tool_name);
}

}  // namespace quenz_brolt::descriptions
