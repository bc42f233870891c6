/*
 * Publishes a fixed table of tools and runs calls against it. Each row of SPECS joins a name,
 * hints, two schemas held as JSON text and the function that does the work. A listing turns every
 * row into a definition fitted to the protocol revision. A call looks its row up by name, checks
 * the arguments unless the tool does so itself, and runs the function under a StateGuard. Both
 * paths take their schemas from one parsed copy, built on first use and indexed by position in
 * SPECS. Exceptions from an operation come back as refused outcomes.
 */
#include "server/tool_table.hpp"

#include "descriptions/tool_blurbs.hpp"
#include "server/tool_support.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace quenz_brolt::server {

namespace {

constexpr util::log::Logger LOG{"quenz_brolt.server.tool_table"};

// ---- Schemas ------------------------------------------------------------------

constexpr std::string_view NO_ARGUMENTS = R"json({"type": "object", "properties": {}, "additionalProperties": false})json";

// Both tools that use this schema check their own arguments, so here it is only published and
// call_tool does not apply it. It is also the one input schema without "additionalProperties":
// false, which tells clients that further arguments are tolerated.
constexpr std::string_view STAGE_INPUT = R"json({"type": "object", "properties": {
  "skill": {"type": "string", "description": "Workflow id, such as \"specify\", \"plan\" or \"analyze-project\""},
  "stage": {"type": ["integer", "string"], "description": "Stage number counted from 1, or \"current\""},
  "feature_dir": {"type": "string", "description": "Feature folder, such as \"specs/001-user-auth\"; found from the branch when omitted"},
  "user_input": {"type": "string", "description": "The user's answer at a checkpoint"},
  "dry_run": {"type": "boolean", "description": "Validate only, without state changes"},
  "scope": {"type": "string", "description": "Workflow scope (\"A\", \"B\")"},
  "chunk": {"type": "integer", "minimum": 1, "maximum": 1000, "description": "Chunk of a chunked stage"},
  "path": {"type": "string", "description": "analyze-project: the project to analyse (default: the repository)"},
  "context": {"type": "string", "description": "analyze-project: additional context for the analysis"},
  "concern_type": {"type": "string", "description": "analyze-project scope B: the cross-cutting concern"},
  "current_impl": {"type": "string", "description": "analyze-project: the current implementation"},
  "target_impl": {"type": "string", "description": "analyze-project: the target implementation"},
  "verify": {"type": "boolean", "description": "analyze-project: check the final report after the last chunk"},
  "agent_capabilities": {"type": "object", "description": "Sub-agent support: sub_agents, max_concurrent, tier_mapping",
    "properties": {"sub_agents": {"type": "boolean"}, "max_concurrent": {"type": "integer"}, "tier_mapping": {"type": "object"}}}
}, "required": ["skill", "stage"]})json";

// Output schemas are published to clients; nothing in call_tool compares a result with them. A
// field added to "required" therefore has to be filled by the operation on every path that returns
// a structured result. The last four sections, from guardrails to swarm, may be left out.
constexpr std::string_view STAGE_OUTPUT = R"json({"type": "object", "properties": {
  "meta": {"type": "object", "properties": {
    "version": {"type": "string"}, "skill": {"type": "string"}, "stage": {"type": "integer"},
    "stage_id": {"type": "string"}, "title": {"type": "string"}, "total_stages": {"type": "integer"},
    "status": {"type": "string", "enum": ["ok", "error", "blocked"]}, "timestamp": {"type": "string"},
    "error_code": {"type": "string"}, "scope": {"type": "string"}, "chunk": {"type": "integer"}, "total_chunks": {"type": "integer"}},
    "required": ["version", "skill", "stage", "stage_id", "title", "total_stages", "status", "timestamp"]},
  "context": {"type": "object"},
  "pre_validation": {"type": "object", "properties": {"status": {"type": "string"}, "checks": {"type": "array"}}, "required": ["status", "checks"]},
  "execution_flow": {"type": "array", "items": {"type": "object"}},
  "prompt": {"type": "object", "properties": {"rendered_content": {"type": "string"}}, "required": ["rendered_content"]},
  "post_validation": {"type": "object", "properties": {"status": {"type": "string"}, "checks": {"type": "array"}}, "required": ["status", "checks"]},
  "next": {"type": "object", "properties": {"workflow_complete": {"type": "boolean"}, "auto_continue": {"type": "boolean"}}, "required": ["workflow_complete", "auto_continue"]},
  "guardrails": {"type": "object"}, "output": {"type": "object"}, "template": {"type": "object"}, "swarm": {"type": "object"}
}, "required": ["meta", "context", "pre_validation", "execution_flow", "prompt", "post_validation", "next"]})json";

constexpr std::string_view LIST_WORKFLOWS_OUTPUT = R"json({"type": "object", "properties": {
  "workflows": {"type": "array", "items": {"type": "object", "properties": {
    "name": {"type": "string"}, "stage_count": {"type": "integer"}, "description": {"type": "string"}},
    "required": ["name", "stage_count", "description"]}},
  "count": {"type": "integer"}
}, "required": ["workflows", "count"]})json";

// Neither skill nor prompt is required and the schema cannot say that they mean the same, so a
// call with both, or with neither, passes the argument check and is left to the operation.
constexpr std::string_view UPDATE_STAGE_INPUT = R"json({"type": "object", "properties": {
  "stage_id": {"type": "string", "description": "Stage id or number, such as \"01\" or \"03-branch-setup\""},
  "status": {"type": "string", "enum": ["pending", "in_progress", "completed", "failed", "skipped"]},
  "skill": {"type": "string", "description": "Workflow id"},
  "prompt": {"type": "string", "description": "Workflow id (the same as skill; either may be given)"},
  "feature_dir": {"type": "string", "description": "Feature folder; found from the branch when omitted"},
  "wiki_dir": {"type": "string", "description": "wikiforge: the wiki folder (default: wiki)"},
  "artifacts": {"type": "array", "items": {"type": "string"}, "description": "Files the stage produced, inside the repository"}
}, "required": ["stage_id", "status"], "additionalProperties": false})json";

constexpr std::string_view UPDATE_STAGE_OUTPUT = R"json({"type": "object", "properties": {
  "updated": {"type": "boolean"}, "stage_id": {"type": "string"}, "status": {"type": "string"},
  "workflow": {"type": "string"}, "state_file": {"type": "string"}, "message": {"type": "string"}
}, "required": ["updated"]})json";

// Shared by the data and report writers; bytes and tracked are optional, so a client can rely on
// written and path alone.
constexpr std::string_view WRITTEN_OUTPUT = R"json({"type": "object", "properties": {
  "written": {"type": "boolean"}, "path": {"type": "string"}, "bytes": {"type": "integer"}, "tracked": {"type": "boolean"}
}, "required": ["written", "path"]})json";

// The .json ending is stated in words only. The argument check sees a string and accepts it, and
// the same goes for whether content parses as JSON.
constexpr std::string_view WRITE_DATA_INPUT = R"json({"type": "object", "properties": {
  "filename": {"type": "string", "description": "File name ending in .json, such as \"patterns.json\""},
  "content": {"type": "string", "description": "The JSON document as text"},
  "stage": {"type": "string", "description": "Analysis stage id whose artifacts list the file"},
  "analysis_dir": {"type": "string", "description": "Analysis folder; the current analysis when omitted"}
}, "required": ["filename", "content"], "additionalProperties": false})json";

// Leaving out stage has a meaning of its own here, the current stage, unlike in the data file
// schema, where no default is described.
constexpr std::string_view WRITE_REPORT_INPUT = R"json({"type": "object", "properties": {
  "filename": {"type": "string", "description": "File name ending in .md, such as \"tech-spec.md\""},
  "content": {"type": "string", "description": "Markdown text"},
  "append": {"type": "boolean", "description": "Extend an existing report instead of replacing it"},
  "stage": {"type": "string", "description": "Analysis stage id whose artifacts list the file; the current stage when omitted"},
  "analysis_dir": {"type": "string", "description": "Analysis folder; the current analysis when omitted"}
}, "required": ["filename", "content"], "additionalProperties": false})json";

constexpr std::string_view GET_CONTEXT_INPUT = R"json({"type": "object", "properties": {
  "field": {"type": "string", "description": "One context variable, such as \"feature_dir\""},
  "skill": {"type": "string", "description": "Workflow id whose context to build"},
  "feature_dir": {"type": "string", "description": "Feature folder; found from the branch when omitted"}
}, "additionalProperties": false})json";

// Nothing is required because the answer has two forms, the whole context or one field with its
// value. The empty schema of value admits a value of any type.
constexpr std::string_view GET_CONTEXT_OUTPUT = R"json({"type": "object", "properties": {
  "context": {"type": "object"}, "field": {"type": "string"}, "value": {}
}})json";

// The check stops at the outer type: preferences must be an object, but its keys and answers are
// not looked at, so {"Q99": 1} gets through to the operation.
constexpr std::string_view UPDATE_PREFERENCES_INPUT = R"json({"type": "object", "properties": {
  "preferences": {"type": "object", "description": "Answers by question, \"Q1\" to \"Q10\""},
  "analysis_dir": {"type": "string", "description": "Analysis folder; the current analysis when omitted"}
}, "required": ["preferences"], "additionalProperties": false})json";

// Serves both the preferences and the wiki state tools, which report different fields; only
// updated is common enough to be required.
constexpr std::string_view UPDATED_OUTPUT = R"json({"type": "object", "properties": {
  "updated": {"type": "boolean"}, "state_file": {"type": "string"}, "preferences": {"type": "object"},
  "wiki_dir": {"type": "string"}, "status": {"type": "string"}
}, "required": ["updated"]})json";

// pages_completed takes two forms, and its items rule applies to the array form alone. The number
// 4 passes, ["intro"] passes, and ["intro", 2] is refused with "'pages_completed[1]' must be
// string".
constexpr std::string_view WIKI_STATE_INPUT = R"json({"type": "object", "properties": {
  "wiki_dir": {"type": "string", "description": "Wiki folder, such as \"wiki/\""},
  "status": {"type": "string", "enum": ["pending", "in_progress", "completed", "failed"]},
  "current_page": {"type": "integer", "minimum": 0},
  "pages_completed": {"type": ["integer", "array"], "items": {"type": "string"}, "description": "Count or list of finished pages"}
}, "required": ["wiki_dir"], "additionalProperties": false})json";

// The range is enforced before the operation runs: max_files 0 is refused with "'max_files' must
// be at least 1". The defaults are text for the client; the check does not fill them in, so the
// operation has to apply the same values.
constexpr std::string_view LIST_FILES_INPUT = R"json({"type": "object", "properties": {
  "pattern": {"type": "string", "description": "Glob such as \"**/*.py\" (default \"*\")"},
  "path": {"type": "string", "description": "Folder to search, inside the repository (default \".\")"},
  "max_files": {"type": "integer", "minimum": 1, "maximum": 10000, "description": "At most this many entries (default 200)"}
}, "additionalProperties": false})json";

constexpr std::string_view LIST_FILES_OUTPUT = R"json({"type": "object", "properties": {
  "files": {"type": "array", "items": {"type": "object", "properties": {
    "path": {"type": "string"}, "name": {"type": "string"}, "size": {"type": "integer"}}, "required": ["path", "name", "size"]}},
  "count": {"type": "integer"}, "truncated": {"type": "boolean"}
}, "required": ["files", "count", "truncated"]})json";

constexpr std::string_view PATH_INPUT = R"json({"type": "object", "properties": {
  "path": {"type": "string", "description": "File or folder inside the repository"}
}, "required": ["path"], "additionalProperties": false})json";

// Only path and type are required, since lines and child_count do not make sense for every kind of
// entry.
constexpr std::string_view FILE_STATS_OUTPUT = R"json({"type": "object", "properties": {
  "path": {"type": "string"}, "type": {"type": "string", "enum": ["file", "directory", "other"]},
  "size": {"type": "integer"}, "lines": {"type": "integer"}, "child_count": {"type": "integer"}
}, "required": ["path", "type"]})json";

// The upper bound of max_depth keeps a request from asking for unlimited descent; 21 is refused
// before the operation starts.
constexpr std::string_view ENUMERATE_INPUT = R"json({"type": "object", "properties": {
  "path": {"type": "string", "description": "Project folder inside the repository (default \".\")"},
  "max_depth": {"type": "integer", "minimum": 1, "maximum": 20, "description": "Folder levels to show (default 3)"}
}, "additionalProperties": false})json";

// The loosest output form, shared by project enumeration, feature creation and the scans. It is
// left open to further properties, so each of them can add its own data beside success.
constexpr std::string_view RESULT_OUTPUT = R"json({"type": "object", "properties": {
  "success": {"type": "boolean"}, "error": {"type": "string"}
}, "required": ["success"]})json";

// filename is read in two ways, as the description says, and the argument check cannot tell them
// apart; it only makes sure that a string was given.
constexpr std::string_view VERIFY_REPORT_INPUT = R"json({"type": "object", "properties": {
  "filename": {"type": "string", "description": "Report file: a name under the analysis reports folder, or a path inside the repository"},
  "analysis_dir": {"type": "string", "description": "Analysis folder; the current analysis when omitted"}
}, "required": ["filename"], "additionalProperties": false})json";

constexpr std::string_view VERIFY_REPORT_OUTPUT = R"json({"type": "object", "properties": {
  "exists": {"type": "boolean"}, "path": {"type": "string"}, "size": {"type": "integer"},
  "lines": {"type": "integer"}, "has_content": {"type": "boolean"},
  "gate": {"type": "object", "properties": {"passed": {"type": "boolean"}, "checks": {"type": "string"}}}
}, "required": ["exists", "path", "size", "lines", "has_content"]})json";

// Every argument is optional, so an empty object is a valid call. The defaults named in the
// descriptions are not inserted by the check and must agree with those in the operation.
constexpr std::string_view INIT_INPUT = R"json({"type": "object", "properties": {
  "path": {"type": "string", "description": "Project folder inside the repository (default \".\")"},
  "agent": {"type": "string", "description": "Coding agent to set up (default \"claude\")"},
  "mcp": {"type": "boolean", "description": "Register the tool server instead of writing slash commands (default true)"},
  "force": {"type": "boolean", "description": "Rewrite the files init owns"},
  "no_git": {"type": "boolean", "description": "Create no git repository"}
}, "additionalProperties": false})json";

constexpr std::string_view INIT_OUTPUT = R"json({"type": "object", "properties": {
  "initialized": {"type": "boolean"}, "path": {"type": "string"}, "agent": {"type": "string"},
  "paths_created": {"type": "array", "items": {"type": "string"}}, "output": {"type": "string"}
}, "required": ["initialized", "paths_created"]})json";

// The status words are a closed set for clients; a new status in the operation needs an entry here
// as well.
constexpr std::string_view CHECK_OUTPUT = R"json({"type": "object", "properties": {
  "passed": {"type": "boolean"},
  "checks": {"type": "array", "items": {"type": "object", "properties": {
    "component": {"type": "string"}, "status": {"type": "string", "enum": ["pass", "fail", "warn"]}, "message": {"type": "string"}},
    "required": ["component", "status", "message"]}}
}, "required": ["passed", "checks"]})json";

// number may be 0 but not negative, and leaving it out is different from passing 0: only omission
// asks for the next free number.
constexpr std::string_view CREATE_FEATURE_INPUT = R"json({"type": "object", "properties": {
  "name": {"type": "string", "description": "Feature description or name, such as \"user-auth\""},
  "short_name": {"type": "string", "description": "Short name used in the branch name"},
  "jira": {"type": "string", "description": "Ticket number"},
  "number": {"type": "integer", "minimum": 0, "description": "Feature number; the next free one when omitted"},
  "no_branch": {"type": "boolean", "description": "Create no git branch"}
}, "required": ["name"], "additionalProperties": false})json";

// Shared by five scans, so a change to an argument here changes the contract of all five. Category
// and deep-dive scans repeat these properties in schemas of their own and have to be kept in step
// by hand.
constexpr std::string_view SCAN_INPUT = R"json({"type": "object", "properties": {
  "path": {"type": "string", "description": "Project folder inside the repository (default \".\")"},
  "mode": {"type": "string", "enum": ["cli", "mcp", "auto"], "description": "Indexer transport (default \"cli\")"},
  "analysis_dir": {"type": "string", "description": "Analysis folder whose data/ receives the document; the current analysis when omitted"}
}, "additionalProperties": false})json";

// category is free text rather than an enum, because it accepts both group words and the scan's
// own category names; an unknown word passes the argument check.
constexpr std::string_view CATEGORY_SCAN_INPUT = R"json({"type": "object", "properties": {
  "category": {"type": "string", "description": "api, models, services, tests, config, or a category of the scan (controllers, repositories, ...)"},
  "path": {"type": "string", "description": "Project folder inside the repository (default \".\")"},
  "mode": {"type": "string", "enum": ["cli", "mcp", "auto"], "description": "Indexer transport (default \"cli\")"},
  "analysis_dir": {"type": "string", "description": "Analysis folder whose data/ receives the document; the current analysis when omitted"}
}, "required": ["category"], "additionalProperties": false})json";

// Neither files nor fqns is required, so a call with no targets at all passes the check and
// reaches the operation.
constexpr std::string_view DEEP_DIVE_INPUT = R"json({"type": "object", "properties": {
  "files": {"type": "array", "items": {"type": "string"}, "description": "File paths to analyse"},
  "fqns": {"type": "array", "items": {"type": "string"}, "description": "Fully qualified symbol names to analyse"},
  "path": {"type": "string", "description": "Project folder inside the repository (default \".\")"},
  "mode": {"type": "string", "enum": ["cli", "mcp", "auto"], "description": "Indexer transport (default \"cli\")"},
  "analysis_dir": {"type": "string", "description": "Analysis folder whose data/ receives the document; the current analysis when omitted"}
}, "additionalProperties": false})json";

// url and repos fall back to the configuration when omitted. A null counts as omitted too, since
// the argument check skips it and text_arg then finds no string.
constexpr std::string_view CHECK_ARTIFACTORY_INPUT = R"json({"type": "object", "properties": {
  "library": {"type": "string", "description": "Library (artifact) name"},
  "url": {"type": "string", "description": "Artifactory base URL; artifactory.url of memory/config.json when omitted"},
  "repos": {"type": "string", "description": "Comma-separated repositories; artifactory.repos when omitted"}
}, "required": ["library"], "additionalProperties": false})json";

constexpr std::string_view SEARCH_LIB_INPUT = R"json({"type": "object", "properties": {
  "library": {"type": "string", "description": "Library (artifact) name"}
}, "required": ["library"], "additionalProperties": false})json";

// One form for both library tools. All four fields are required, also for the error and skipped
// statuses, so a failed lookup still needs a code and a message.
constexpr std::string_view LIBRARY_OUTPUT = R"json({"type": "object", "properties": {
  "status": {"type": "string", "enum": ["found", "not_found", "error", "skipped"]},
  "code": {"type": "integer"}, "library": {"type": "string"}, "message": {"type": "string"}
}, "required": ["status", "code", "library", "message"]})json";

// A stage given as 1 and one given as "01" both pass. The operation receives the value as it was
// sent, because the check never converts between types.
constexpr std::string_view SHOW_FRAGMENT_INPUT = R"json({"type": "object", "properties": {
  "command": {"type": "string", "description": "Workflow id"},
  "stage": {"type": ["string", "integer"], "description": "Fragment id or stage number, such as \"01\""}
}, "required": ["command", "stage"], "additionalProperties": false})json";

constexpr std::string_view SHOW_FRAGMENT_OUTPUT = R"json({"type": "object", "properties": {
  "command": {"type": "string"}, "fragment_id": {"type": "string"}, "content": {"type": "string"}
}, "required": ["command", "fragment_id", "content"]})json";

constexpr std::string_view SETUP_PLAN_INPUT = R"json({"type": "object", "properties": {
  "arguments": {"type": "string", "description": "What the plan is for; recorded in its header"},
  "feature_dir": {"type": "string", "description": "Feature folder; found from the branch when omitted"}
}, "additionalProperties": false})json";

constexpr std::string_view SETUP_PLAN_OUTPUT = R"json({"type": "object", "properties": {
  "created": {"type": "boolean"}, "path": {"type": "string"}, "message": {"type": "string"}
}, "required": ["created", "path"]})json";

// agent is not restricted to a list here, so an unsupported name gets past the argument check.
constexpr std::string_view AGENT_CONTEXT_INPUT = R"json({"type": "object", "properties": {
  "agent": {"type": "string", "description": "Agent whose context file to update (claude, gemini, copilot, ...); every existing one when omitted"},
  "feature_dir": {"type": "string", "description": "Feature folder holding plan.md; found from the branch when omitted"}
}, "additionalProperties": false})json";

// An empty updated_files array satisfies this schema, which leaves room for a call that changed no
// file.
constexpr std::string_view AGENT_CONTEXT_OUTPUT = R"json({"type": "object", "properties": {
  "updated_files": {"type": "array", "items": {"type": "string"}}, "plan": {"type": "string"}
}, "required": ["updated_files"]})json";

// ---- The table -----------------------------------------------------------------

constexpr ToolHints READ{true, false, true, false};
// The flags stand in the order read-only, destructive, idempotent, open-world. This set differs
// from READ in the last one only, for tools that reach a service outside the repository.
constexpr ToolHints READ_REMOTE{true, false, true, true};
// Changes something without being marked destructive, and repeating the same call is declared to
// have no further effect.
constexpr ToolHints UPDATE{false, false, true, false};
// Like UPDATE, but marked destructive because existing content may be replaced.
constexpr ToolHints OVERWRITE{false, true, true, false};

// The order of the rows is the order of the listing, and names must be unique because lookup stops
// at the first match. The boolean before the function is true for tools that check their own
// arguments. Three rows spell out their hints because no shared set fits: executing a stage,
// writing a report, where append makes a repeated call add the text again, and creating a feature.
// A new row needs nothing else in this table's helpers, as the schema cache is built from SPECS.
constexpr ToolSpec SPECS[] = {
    {"quenz_brolt_list_workflows", "List workflows", READ, NO_ARGUMENTS, LIST_WORKFLOWS_OUTPUT, false,
     tools::list_workflows},
    {"quenz_brolt_get_stage", "Inspect a stage", READ, STAGE_INPUT, STAGE_OUTPUT, true, tools::get_stage},
    {"quenz_brolt_execute_stage", "Execute a stage", {false, false, false, false}, STAGE_INPUT, STAGE_OUTPUT, true,
     tools::execute_stage},
    {"quenz_brolt_update_stage", "Record stage progress", UPDATE, UPDATE_STAGE_INPUT, UPDATE_STAGE_OUTPUT, false,
     tools::update_stage},
    {"quenz_brolt_write_data", "Write a data file", OVERWRITE, WRITE_DATA_INPUT, WRITTEN_OUTPUT, false,
     tools::write_data},
    {"quenz_brolt_write_report", "Write a report", {false, true, false, false}, WRITE_REPORT_INPUT, WRITTEN_OUTPUT,
     false, tools::write_report},
    {"quenz_brolt_get_context", "Show context variables", READ, GET_CONTEXT_INPUT, GET_CONTEXT_OUTPUT, false,
     tools::get_context},
    {"quenz_brolt_update_preferences", "Store modernization preferences", UPDATE, UPDATE_PREFERENCES_INPUT,
     UPDATED_OUTPUT, false, tools::update_preferences},
    {"quenz_brolt_wikiforge_update_state", "Record wiki progress", UPDATE, WIKI_STATE_INPUT, UPDATED_OUTPUT, false,
     tools::wikiforge_update_state},
    {"quenz_brolt_list_files", "List files", READ, LIST_FILES_INPUT, LIST_FILES_OUTPUT, false, tools::list_files},
    {"quenz_brolt_file_stats", "File statistics", READ, PATH_INPUT, FILE_STATS_OUTPUT, false, tools::file_stats},
    {"quenz_brolt_enumerate_project", "Enumerate the project", READ, ENUMERATE_INPUT, RESULT_OUTPUT, false,
     tools::enumerate_project},
    {"quenz_brolt_verify_report", "Verify a report", READ, VERIFY_REPORT_INPUT, VERIFY_REPORT_OUTPUT, false,
     tools::verify_report},
    // With force it replaces the user's edits of the files init owns (AGENTS.md).
    {"quenz_brolt_init", "Initialize a repository", OVERWRITE, INIT_INPUT, INIT_OUTPUT, false, tools::init},
    {"quenz_brolt_check", "Check the installation", READ, NO_ARGUMENTS, CHECK_OUTPUT, false, tools::check},
    {"quenz_brolt_create_feature", "Create a feature", {false, false, false, true}, CREATE_FEATURE_INPUT,
     RESULT_OUTPUT, false, tools::create_feature},
    {"quenz_brolt_category_scan", "Scan by category", UPDATE, CATEGORY_SCAN_INPUT, RESULT_OUTPUT, false,
     tools::category_scan},
    {"quenz_brolt_vektan_scan", "Indexer discovery scan", UPDATE, SCAN_INPUT, RESULT_OUTPUT, false,
     tools::vektan_scan},
    {"quenz_brolt_category_patterns", "Discover naming patterns", UPDATE, SCAN_INPUT, RESULT_OUTPUT, false,
     tools::category_patterns},
    {"quenz_brolt_deep_dive_scan", "Deep-dive scan", UPDATE, DEEP_DIVE_INPUT, RESULT_OUTPUT, false,
     tools::deep_dive_scan},
    {"quenz_brolt_config_scan", "Configuration scan", UPDATE, SCAN_INPUT, RESULT_OUTPUT, false, tools::config_scan},
    {"quenz_brolt_test_scan", "Test scan", UPDATE, SCAN_INPUT, RESULT_OUTPUT, false, tools::test_scan},
    {"quenz_brolt_quality_scan", "Quality scan", UPDATE, SCAN_INPUT, RESULT_OUTPUT, false, tools::quality_scan},
    {"quenz_brolt_check_artifactory", "Check a library in Artifactory", READ_REMOTE, CHECK_ARTIFACTORY_INPUT,
     LIBRARY_OUTPUT, false, tools::check_artifactory},
    {"quenz_brolt_search_lib", "Search a library", READ_REMOTE, SEARCH_LIB_INPUT, LIBRARY_OUTPUT, false,
     tools::search_lib},
    {"quenz_brolt_show_fragment", "Show a prompt fragment", READ, SHOW_FRAGMENT_INPUT, SHOW_FRAGMENT_OUTPUT, false,
     tools::show_fragment},
    {"quenz_brolt_setup_plan", "Create plan.md", UPDATE, SETUP_PLAN_INPUT, SETUP_PLAN_OUTPUT, false,
     tools::setup_plan},
    {"quenz_brolt_update_agent_context", "Update agent context files", UPDATE, AGENT_CONTEXT_INPUT,
     AGENT_CONTEXT_OUTPUT, false, tools::update_agent_context},
};

// The parsed forms of one row's schemas; entry i of the cache belongs to SPECS[i].
struct ParsedSchemas {
  Json input;
  Json output;
};

// The tool must be an element of SPECS itself, not a copy, because its address gives the index.
// The returned reference stays valid while the program runs, as the cache is not changed after it
// has been built.
const ParsedSchemas& schemas_of(const ToolSpec& tool) {
  // A local static is initialized once, even when several threads arrive together. All rows are
  // parsed on the first request, so a malformed schema in any row shows up at once and not only
  // when its tool is used.
  static const std::vector<ParsedSchemas> PARSED = [] {
    std::vector<ParsedSchemas> all;
    for (const auto& spec : SPECS) all.push_back({util::parse_json(spec.input_schema), util::parse_json(spec.output_schema)});
    return all;
  }();
  // Pointer subtraction counts elements, not bytes: the third row lies 2 elements after SPECS, so
  // it gets entry 2.
  return PARSED[static_cast<std::size_t>(&tool - SPECS)];
}

// ---- Argument check --------------------------------------------------------------

bool has_type(const Json& value, std::string_view type) {
  if (type == "string") return value.is_string();
  // Tests how the number is stored, not its value: 3 is an integer here, while 3.0 was parsed as
  // floating point and is refused.
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  if (type == "null") return value.is_null();
  // An unknown type name restricts nothing, so a misspelled type in a schema lets values through
  // instead of blocking the tool.
  return true;
}

// Words the type for a message: "string" stays as it is, and ["string", "integer"] becomes "string
// or integer". Every array element has to be a string.
std::string type_text(const Json& type) {
  if (type.is_string()) return type.get<std::string>();
  std::string text;
  for (const auto& t : type) {
    if (!text.empty()) text += " or ";
    text += t.get<std::string>();
  }
  return text;
}

// A list of types is a choice, so one match is enough. An empty list matches no value.
bool fits_type(const Json& value, const Json& type) {
  if (type.is_string()) return has_type(value, type.get<std::string>());
  for (const auto& t : type) {
    if (t.is_string() && has_type(value, t.get<std::string>())) return true;
  }
  return false;
}

// Tests type, enum, range and array items in that order and returns the first problem, or nullopt
// when the value fits. The later tests rely on the first having settled the type. Other schema
// keywords are ignored, among them the properties of a nested object, so a rule written with one
// of those reaches clients but is not enforced here.
std::optional<std::string> check_value(const std::string& name, const Json& value, const Json& schema) {
  const auto type = schema.find("type");
  if (type != schema.end() && !fits_type(value, *type)) return "'" + name + "' must be " + type_text(*type);
  const auto values = schema.find("enum");
  if (values != schema.end() && values->is_array()) {
    bool listed = false;
    std::string names;
    // The loop does not stop at a match because it also collects the names for the message. For
    // the wiki state, "done" gives "'status' must be one of: pending, in_progress, completed,
    // failed".
    for (const auto& v : *values) {
      listed = listed || v == value;
      if (!names.empty()) names += ", ";
      // A value that is not a string is shown as JSON text, since reading it as a string would
      // throw.
      names += v.is_string() ? v.get<std::string>() : util::to_json_compact(v);
    }
    if (!listed) return "'" + name + "' must be one of: " + names;
  }
  // Bounds apply to integers only; a string or array under a schema with several types passes by
  // untouched.
  if (value.is_number_integer()) {
    const auto min = schema.find("minimum");
    // Comparing as double covers signed and unsigned values with one test. Doubles are exact up to
    // 2^53, far above the bounds in these schemas, so rounding cannot move a value across one. The
    // bound itself is allowed: current_page 0 passes, -1 does not.
    if (min != schema.end() && min->is_number() && value.get<double>() < min->get<double>()) {
      return "'" + name + "' must be at least " + util::to_json_compact(*min);
    }
    const auto max = schema.find("maximum");
    if (max != schema.end() && max->is_number() && value.get<double>() > max->get<double>()) {
      return "'" + name + "' must be at most " + util::to_json_compact(*max);
    }
  }
  const auto items = schema.find("items");
  // The array test comes first because items may belong to a type that also allows plain values,
  // as with pages_completed.
  if (value.is_array() && items != schema.end() && items->is_object()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      // The recursion extends the name with a zero-based index, so a bad second entry of artifacts
      // is reported as 'artifacts[1]'. The first bad entry ends the loop.
      if (auto problem = check_value(name + "[" + std::to_string(i) + "]", value[i], *items)) return problem;
    }
  }
  return std::nullopt;
}

// ---- Process-wide state ------------------------------------------------------------

constexpr const char* SAVED_VARIABLES[] = {"TALLWEN_ANALYSIS_BRANCH", "SPECIFY_FEATURE"};

// Restores the working folder and the variables commands set.
class StateGuard {
 public:
  // Takes the snapshot before the operation runs. The working folder and the environment belong to
  // the whole process, so a change left behind by one call would reach the next; analysis_folder,
  // for example, reads TALLWEN_ANALYSIS_BRANCH.
  StateGuard() {
    std::error_code ec;
    // The error code form does not throw when the folder cannot be determined, for instance
    // because it was deleted; cwd_ is then empty.
    cwd_ = std::filesystem::current_path(ec);
    for (std::size_t i = 0; i < std::size(SAVED_VARIABLES); ++i) {
      const char* value = std::getenv(SAVED_VARIABLES[i]);
      // The text is copied, as a later setenv may invalidate the pointer from getenv. An unset
      // variable leaves the entry empty, which is not the same as an empty string.
      if (value != nullptr) values_[i] = value;
    }
  }
  // Runs on a normal return and on an exception alike. Failure to go back to the folder is
  // ignored, because a destructor must not throw.
  ~StateGuard() {
    std::error_code ec;
    // An empty path means that no folder was recorded, so there is nothing to go back to.
    if (!cwd_.empty()) std::filesystem::current_path(cwd_, ec);
    for (std::size_t i = 0; i < std::size(SAVED_VARIABLES); ++i) {
      // A variable that was unset before the call is removed again. Setting it to "" instead would
      // make getenv return a pointer where it used to return null.
      if (values_[i]) {
        ::setenv(SAVED_VARIABLES[i], values_[i]->c_str(), 1);
      } else {
        ::unsetenv(SAVED_VARIABLES[i]);
      }
    }
  }
  // A copy would restore the same snapshot a second time, possibly after later changes.
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;

 private:
  std::filesystem::path cwd_;
  // Runs parallel to SAVED_VARIABLES: entry i holds the value of name i, so adding a name there is
  // enough to have it saved and restored.
  std::optional<std::string> values_[std::size(SAVED_VARIABLES)];
};

// Marks a call that reached its operation but was turned down, as opposed to an unknown tool or
// invalid arguments, which are settled before the operation starts.
ToolOutcome refused(std::string message) {
  ToolOutcome outcome;
  outcome.kind = ToolOutcome::Kind::Refused;
  outcome.message = std::move(message);
  return outcome;
}

Json list_for_catalog(const Revision& revision) { return list_tools(revision); }

}  // namespace

// The span refers to constant data with static lifetime, so callers may keep it and the addresses
// of its elements, which the schema functions accept.
std::span<const ToolSpec> TOOL_SPECS() { return std::span<const ToolSpec>(SPECS); }

// Walks the table from the start; the match is exact and case-sensitive. The pointer leads into
// SPECS, as schemas_of requires, and is null for an unknown name.
const ToolSpec* find_tool(std::string_view name) {
  for (const auto& spec : SPECS) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

const Json& input_schema(const ToolSpec& tool) { return schemas_of(tool).input; }
const Json& output_schema(const ToolSpec& tool) { return schemas_of(tool).output; }

// Leaves out fields that the revision does not know. With structured off and annotations on, the
// title appears only among the hints; with both on, it is sent in both places.
Json tool_definition(const ToolSpec& tool, const Revision& revision) {
  Json def = Json::object();
  def["name"] = std::string(tool.name);
  if (revision.structured) def["title"] = std::string(tool.title);
  // The description is looked up by name in a separate table, so a new or renamed tool needs its
  // text there too.
  def["description"] = descriptions::get_full_description(tool.name);
  // Assigning copies the schema, so changes to the definition do not reach the shared parsed copy.
  def["inputSchema"] = input_schema(tool);
  if (revision.structured) def["outputSchema"] = output_schema(tool);
  if (revision.annotations) {
    Json hints = Json::object();
    hints["title"] = std::string(tool.title);
    hints["readOnlyHint"] = tool.hints.read_only;
    hints["destructiveHint"] = tool.hints.destructive;
    hints["idempotentHint"] = tool.hints.idempotent;
    hints["openWorldHint"] = tool.hints.open_world;
    def["annotations"] = std::move(hints);
  }
  return def;
}

// Built anew on each call, because the fields depend on the revision asked for.
Json list_tools(const Revision& revision) {
  Json tools = Json::array();
  for (const auto& spec : SPECS) tools.push_back(tool_definition(spec, revision));
  return tools;
}

// Returns the first problem as a message, or nullopt when the call may go on. Missing required
// arguments are reported before unknown or badly typed ones: for the data writer, {"file":
// "a.json"} gives "'filename' is required" and not a complaint about file.
std::optional<std::string> check_arguments(const Json& schema, const Json& arguments) {
  const auto properties = schema.find("properties");
  const auto required = schema.find("required");
  if (required != schema.end()) {
    for (const auto& key : *required) {
      const auto it = arguments.find(key.get<std::string>());
      // A null counts as missing, so a required argument cannot be satisfied by {"path": null}.
      if (it == arguments.end() || it->is_null()) return "'" + key.get<std::string>() + "' is required";
    }
  }
  const auto additional = schema.find("additionalProperties");
  // Only the literal false closes the schema; an absent keyword or any other value leaves it open.
  const bool closed = additional != schema.end() && *additional == false;
  for (const auto& [key, value] : arguments.items()) {
    // Stays null when the schema does not describe the key, which covers a schema without
    // properties as well.
    const Json* property = nullptr;
    if (properties != schema.end()) {
      const auto it = properties->find(key);
      if (it != properties->end()) property = &*it;
    }
    if (property == nullptr) {
      // Comes before the null test below, so an unknown key is refused even when its value is
      // null.
      if (closed) return "'" + key + "' is not an argument of this tool";
      continue;
    }
    // A null for an optional argument is let through as if omitted. The argument readers agree
    // with that: text_arg returns nullopt and bool_arg its fallback.
    if (value.is_null()) continue;
    if (auto problem = check_value(key, value, *property)) return problem;
  }
  return std::nullopt;
}

// Settles a call in stages: unknown name, invalid arguments, then the operation with its own
// result or refusal. The kind of the outcome tells the caller which stage ended it, and message
// holds the reason except for an unknown tool, where kind says enough.
ToolOutcome call_tool(const std::string& name, const Json& arguments) {
  const ToolSpec* tool = find_tool(name);
  if (tool == nullptr) {
    ToolOutcome outcome;
    outcome.kind = ToolOutcome::Kind::UnknownTool;
    return outcome;
  }
  // Tools with the flag set are handed the arguments unchecked and have to cope with missing keys
  // and wrong types themselves.
  if (!tool->checks_own_arguments) {
    if (auto problem = check_arguments(input_schema(*tool), arguments)) {
      ToolOutcome outcome;
      outcome.kind = ToolOutcome::Kind::InvalidArguments;
      outcome.message = *problem;
      return outcome;
    }
  }
  // Constructed outside the try block, so the folder and variables are put back after a handler
  // has built its outcome, as well as after a normal return.
  StateGuard guard;
  try {
    // The outcome passes through unchanged, including one that the operation itself marked as an
    // error.
    return tool->run(arguments);
  } catch (const util::ExitRequest& e) {
    // A validator that would end a command-line process; its message has
    // been shown on the console the operation was given.
    return refused(*e.what() != '\0' ? std::string(e.what()) : "The command ended with status " + std::to_string(e.status()));
  } catch (const std::exception& e) {
    // The refusal is an expected outcome that the caller receives as well, so the log entry is
    // kept at debug level.
    LOG.debug("Tool " + std::string(tool->name) + " refused the call: " + e.what());
    return refused(e.what());
  } catch (...) {
    // Reached for thrown objects that are not derived from std::exception. There is no text to
    // pass on, hence the fixed message.
    return refused("unexpected failure");
  }
}

// Hands out the two entry points, listing and calling, as plain functions, so the user of the
// catalog does not depend on the table behind them.
ToolCatalog tool_catalog() { return ToolCatalog{list_for_catalog, call_tool}; }

}  // namespace quenz_brolt::server
