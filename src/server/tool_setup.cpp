// The setup tools: init, the installation check, the library check, the
// feature's plan and the agents' context files.
#include "server/tool_support.hpp"

#include "commands/feature.hpp"
#include "commands/guidelines/artifact_check.hpp"
#include "core/assets/prompts.hpp"
#include "core/assets/templates.hpp"
#include "core/repo/config.hpp"
#include "core/repo/feature_locator.hpp"
#include "core/repo/utils.hpp"
#include "core/store/state.hpp"
#include "setup/scaffolder.hpp"
#include "setup/toolserver_wiring.hpp"
#include "setup/user_files.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/values.hpp"

#include <algorithm>
#include <set>

namespace quenz_brolt::server::tools {

namespace {

// Every path below the folder (".git" left out, links not followed).
std::set<std::string> tree_of(const fs::path& folder) {
  std::set<std::string> paths;
  std::error_code ec;
  // The error_code forms keep the walk from throwing: a folder that can't be opened gives an empty
  // set, and a later error ends the walk with the paths found so far.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == ".git") {
      // Skipping the entry alone would still let the next increment descend into it.
      it.disable_recursion_pending();
      continue;
    }
    // Relative paths with forward slashes, so that two walks of the same folder can be compared by
    // text and the paths can go into an answer as they are.
    paths.insert(it->path().lexically_relative(folder).generic_string());
  }
  return paths;
}

Json library_answer(const std::string& library, const commands::guidelines::ArtifactoryResult& checked) {
  static constexpr const char* STATUS[] = {"found", "not_found", "error", "error", "skipped"};
  // The code is an index into STATUS, so it is checked before use: 1 gives "not_found", 4 gives
  // "skipped", and a code such as 7 gives "error" instead of reading past the array. The raw code
  // is reported beside the status.
  const bool known = checked.code >= 0 && checked.code <= 4;
  Json answer = Json::object();
  answer["status"] = known ? STATUS[checked.code] : "error";
  answer["code"] = checked.code;
  answer["library"] = library;
  answer["message"] = checked.message;
  return answer;
}

// Shared by check_artifactory and search_lib, which differ only in how they fill the query. The
// debug text is captured and dropped. Just the authentication and API codes mark the call as
// failed; with another code the call succeeds and the status member tells the outcome.
ToolOutcome library_check(const commands::guidelines::LibraryQuery& query) {
  CapturedConsole debug;
  const auto checked = commands::guidelines::check_library(query, debug.console());
  const bool failed = checked.code == commands::guidelines::ARTIFACT_AUTH_ERROR || checked.code == commands::guidelines::ARTIFACT_API_ERROR;
  return result(library_answer(query.library, checked), failed);
}

// Finds the folder for setup_plan and update_agent_context. A given feature_dir wins and must be
// an existing folder; only without one is the folder looked up from the repository. Both ways end
// in a folder or an exception, so callers need no check of their own.
fs::path feature_folder(const fs::path& root, const Json& args) {
  if (const auto given = text_arg(args, "feature_dir")) {
    const fs::path folder = inside_repo(root, *given, "feature_dir");
    if (!util::is_directory(folder)) throw util::InvalidValueError("Feature folder not found: " + *given);
    return folder;
  }
  const auto found = core::repo::find_feature_dir(root);
  if (!found) {
    throw util::InvalidValueError("No feature folder for the current branch: pass feature_dir or run "
                                  "quenz_brolt_create_feature first");
  }
  return util::resolve_path(*found);
}

// The status is one of "pass", "warn" and "fail" as used by check, where "fail" alone turns the
// overall result negative.
Json check_entry(std::string_view component, std::string_view status, std::string message) {
  Json entry = Json::object();
  entry["component"] = std::string(component);
  entry["status"] = std::string(status);
  entry["message"] = std::move(message);
  return entry;
}

// with_context_block finds an earlier block by these exact texts. If they change, blocks already
// written are no longer recognised and a second one is appended.
constexpr std::string_view CONTEXT_START = "<!-- quenz-brolt:plan-context:start -->";
constexpr std::string_view CONTEXT_END = "<!-- quenz-brolt:plan-context:end -->";

// The plan's "Technical Context" section (heading to the next heading of
// the same or a higher level), else its first heading.
std::string plan_summary(std::string_view plan) {
  const auto lines = setup::text_lines(plan);
  std::size_t start = lines.size();
  std::size_t level = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The index of the first other character is the number of leading hashes: 2 for "## Technical
    // Context", 0 for plain text. An empty line or one of hashes alone gives npos and is no
    // heading here.
    const auto hashes = lines[i].find_first_not_of('#');
    if (hashes == 0 || hashes == std::string::npos) continue;
    if (lines[i].find("Technical Context") != std::string::npos) {
      start = i;
      level = hashes;
      break;
    }
  }
  std::string summary;
  // Without the section, the first line that starts with a hash is the whole summary; a plan with
  // no such line gives an empty one.
  if (start == lines.size()) {
    for (const auto& line : lines) {
      if (line.rfind("#", 0) == 0) return line + "\n";
    }
    return summary;
  }
  summary += lines[start] + "\n";
  for (std::size_t i = start + 1; i < lines.size(); ++i) {
    const auto hashes = lines[i].find_first_not_of('#');
    // At level 2, "# Next" and "## Next" end the section while "### Detail" stays in it. The space
    // test keeps a line such as "#tag" from ending it, and the npos test must come before the
    // index.
    if (hashes != 0 && hashes != std::string::npos && hashes <= level && lines[i][hashes] == ' ') break;
    summary += lines[i] + "\n";
  }
  // Trailing blank lines go, so the end marker follows the last line of text directly.
  return setup::rstrip_text(summary) + "\n";
}

// The file's text with the block replaced, or appended when it has none.
std::string with_context_block(std::string_view text, std::string_view block) {
  // The block takes on the line end found for the file, so that an update doesn't mix line ends
  // and an unchanged block compares equal to the one already there.
  const auto eol = setup::line_end_of(text);
  const std::string own = setup::with_line_end(block, eol);
  const auto begin = text.find(CONTEXT_START);
  // The end marker is searched from the start marker on, so a stray one further up is not paired
  // with it. If either marker is missing, the block is appended.
  const auto end = begin == std::string_view::npos ? std::string_view::npos : text.find(CONTEXT_END, begin);
  if (end != std::string_view::npos) {
    std::size_t after = end + CONTEXT_END.size();
    // The new block brings its own final line end, so the old one is taken out with the old block;
    // otherwise each update would add an empty line.
    if (text.compare(after, eol.size(), eol) == 0) after += eol.size();
    return std::string(text.substr(0, begin)) + own + std::string(text.substr(after));
  }
  std::string out(text);
  // A last line without a line end is closed first, then one empty line sets the block apart:
  // "abc" becomes "abc", an empty line and the block. An empty file gets the block alone.
  if (!out.empty()) {
    if (out.size() < eol.size() || out.compare(out.size() - eol.size(), eol.size(), eol) != 0) out += eol;
    out += eol;
  }
  return out + own;
}

}  // namespace

ToolOutcome init(const Json& args) {
  const fs::path root = repo_root();
  const fs::path project = inside_repo(root, text_arg(args, "path").value_or("."), "path");
  const std::string agent = text_arg(args, "agent").value_or("claude");
  const bool mcp = bool_arg(args, "mcp", true);
  // The agent is looked up here only when its MCP configuration is to be written; with mcp=false
  // the name goes to run_init as given. Both refusals come before anything is written.
  if (mcp) {
    const auto* config = setup::find_agent_mcp_config(agent);
    if (config == nullptr) throw util::InvalidValueError("Unknown agent: " + agent);
    if (!config->has_mcp_support) {
      throw util::InvalidValueError("Agent " + agent + " has no MCP support: call quenz_brolt_init with mcp=false "
                                    "to write its slash commands instead");
    }
  }
  setup::InitOptions options;
  options.path = project.string();
  options.agent = agent;
  options.no_git = bool_arg(args, "no_git");
  options.force = bool_arg(args, "force");
  options.mcp = mcp;
  // Must be taken before run_init: paths_created is the difference between this set and a second
  // walk. Files that existed and were rewritten therefore don't appear in it, nor does anything
  // below ".git".
  const auto before = tree_of(project);
  CapturedConsole report;
  const int status = setup::run_init(options, report.console());
  Json created = Json::array();
  for (const auto& path : tree_of(project)) {
    if (before.count(path) == 0) created.push_back(path);
  }
  // Built on failure too, so the caller sees the printed report and the paths that were created
  // before the setup stopped.
  Json answer = Json::object();
  answer["initialized"] = status == 0;
  answer["path"] = setup::shown_path(root, project);
  answer["agent"] = agent;
  answer["paths_created"] = std::move(created);
  answer["output"] = report.text();
  return result(std::move(answer), status != 0);
}

ToolOutcome check(const Json&) {
  const fs::path root = repo_root();
  Json checks = Json::array();
  const fs::path assets = core::assets::get_assets_base();
  // Missing assets count as "fail". Besides them only an existing but unusable config does; the
  // other components can at worst give "warn".
  checks.push_back(util::is_directory(assets / "prompts")
                       ? check_entry("assets", "pass", "Prompt assets found in " + assets.string())
                       : check_entry("assets", "fail", "No prompt assets in " + assets.string()));
  const fs::path config = root / core::repo::CONFIG_PATH;
  if (!util::path_exists(config)) {
    checks.push_back(check_entry("config", "warn", "memory/config.json is missing: run quenz_brolt_init"));
  } else {
    try {
      // Called for its exception alone: the value is dropped, and the error's text becomes the
      // message of the entry.
      read_json_object(config);
      checks.push_back(check_entry("config", "pass", "memory/config.json is a JSON object"));
    } catch (const std::exception& e) {
      checks.push_back(check_entry("config", "fail", e.what()));
    }
  }
  checks.push_back(core::repo::has_git(root) ? check_entry("git", "pass", "Git repository at " + root.string())
                                       : check_entry("git", "warn", "Not inside a git repository"));
  const auto [complete, message] = core::store::check_constitution_complete(root);
  checks.push_back(check_entry("constitution", complete ? "pass" : "warn", message));
  checks.push_back(util::is_directory(root / ".guidelines")
                       ? check_entry("guidelines", "pass", ".guidelines/ found")
                       : check_entry("guidelines", "warn", ".guidelines/ is missing: run quenz_brolt_init"));
  const auto indexer = util::which("quenz-vektan");
  checks.push_back(indexer ? check_entry("indexer", "pass", "quenz-vektan found at " + indexer->string())
                           : check_entry("indexer", "warn", "quenz-vektan is not on PATH: discovery scans are off"));
  bool passed = true;
  // Read before the list is moved into the answer below. Warnings leave the result positive.
  for (const auto& entry : checks) passed = passed && entry["status"] != "fail";
  Json answer = Json::object();
  answer["passed"] = passed;
  answer["checks"] = std::move(checks);
  return result(std::move(answer));  // a failing component is the answer, not a failed call
}

// A missing library name reaches the check as empty text, whereas url and repos stay unset when
// not given.
ToolOutcome check_artifactory(const Json& args) {
  commands::guidelines::LibraryQuery query;
  query.library = text_arg(args, "library").value_or("");
  query.url = text_arg(args, "url");
  query.repos = text_arg(args, "repos");
  query.config = repo_root() / core::repo::CONFIG_PATH;
  return library_check(query);
}

// Takes no url or repos from the caller; both keep the query's defaults, and the config path is
// the same as in check_artifactory.
ToolOutcome search_lib(const Json& args) {
  commands::guidelines::LibraryQuery query;
  query.library = text_arg(args, "library").value_or("");
  query.config = repo_root() / core::repo::CONFIG_PATH;
  return library_check(query);
}

ToolOutcome create_feature(const Json& args) {
  commands::feature::CreateFeatureOptions options;
  // The tool's "name" argument fills the description; the short name is an argument of its own.
  options.description = text_arg(args, "name").value_or("");
  options.short_name = text_arg(args, "short_name");
  options.jira = text_arg(args, "jira");
  options.number = int_arg(args, "number");
  options.no_branch = bool_arg(args, "no_branch");
  options.output_json = true;
  // Both consoles are captured and dropped, since the answer is the returned document and not the
  // printed text.
  CapturedConsole out;
  CapturedConsole err;
  Json answer = commands::feature::run_create_feature(options, out.console(), err.console());
  const bool failed = !util::truthy(util::member_or_null(answer, "success"));
  return result(std::move(answer), failed);
}

ToolOutcome setup_plan(const Json& args) {
  const fs::path root = repo_root();
  const fs::path folder = feature_folder(root, args);
  const fs::path plan = folder / "plan.md";
  Json answer = Json::object();
  answer["path"] = setup::shown_path(root, plan);
  // An existing plan is an ordinary answer with created=false, so calling the tool again can't
  // overwrite work already done in it.
  if (util::path_exists(plan)) {
    answer["created"] = false;
    answer["message"] = "plan.md already exists; left unchanged";
    return result(std::move(answer));
  }
  std::string text;
  try {
    text = core::assets::load_template("plan-template.md");
  } catch (const util::NotFoundError&) {
    throw util::InvalidValueError("The template plan-template.md is not in the asset tree");
  }
  const std::string arguments = text_arg(args, "arguments").value_or("");
  Json variables = Json::object();
  // Each value is given under a lower-case and an upper-case name, so a template may use either
  // spelling.
  variables["arguments"] = arguments;
  variables["ARGUMENTS"] = arguments;
  variables["feature_name"] = folder.filename().string();
  variables["FEATURE_NAME"] = folder.filename().string();
  variables["date"] = util::format_utc(util::now(), "%Y-%m-%d");
  variables["DATE"] = util::format_utc(util::now(), "%Y-%m-%d");
  // Has to be looked up before rendering, which fills the placeholders in. Afterwards there would
  // be no telling whether the arguments found a place.
  const bool placed = text.find("{{arguments}}") != std::string::npos || text.find("{{ARGUMENTS}}") != std::string::npos;
  text = core::assets::render_prompt(text, variables);
  if (!placed && !arguments.empty()) {
    // Under the first line (the title) when the template has no place for it.
    const auto nl = text.find('\n');
    const std::string line = "\n**Input**: " + arguments + "\n";
    // With the arguments "x", a template of "# Plan" and "Body" becomes "# Plan", an empty line,
    // "**Input**: x" and "Body". A template of a single line without a line end gets one first.
    text = nl == std::string::npos ? text + "\n" + line : text.substr(0, nl + 1) + line + text.substr(nl + 1);
  }
  write_inside(root, plan, text);
  answer["created"] = true;
  answer["message"] = "Created " + setup::shown_path(root, plan);
  return result(std::move(answer));
}

ToolOutcome update_agent_context(const Json& args) {
  const fs::path root = repo_root();
  const fs::path folder = feature_folder(root, args);
  const fs::path plan = folder / "plan.md";
  // Read only where it resolves inside the repository (links followed).
  if (util::path_exists(plan) && !util::is_inside(plan, root)) {
    throw util::InvalidValueError("plan.md must lie inside the repository: " + setup::shown_path(root, plan));
  }
  const auto plan_text = util::read_file(plan);
  if (!plan_text) throw util::InvalidValueError("No plan.md in " + setup::shown_path(root, folder) + ": run the plan workflow first");
  // The markers enclose the heading and the summary, and the text ends in a line feed;
  // with_context_block relies on that final line end when it replaces an old block.
  const std::string block = std::string(CONTEXT_START) + "\n## Current plan (" + setup::shown_path(root, plan) +
                            ")\n\n" + plan_summary(*plan_text) + std::string(CONTEXT_END) + "\n";

  // The instruction files to update: the named agent's (made when missing),
  // else every agent's that exists.
  std::vector<fs::path> targets;
  if (const auto agent = text_arg(args, "agent")) {
    const auto* config = setup::find_agent_mcp_config(*agent);
    if (config == nullptr || !config->instruction_path) {
      throw util::InvalidValueError("Unknown agent or agent without a context file: " + *agent);
    }
    targets.push_back(root / std::string(*config->instruction_path));
  } else {
    for (const auto& row : setup::AGENT_MCP_CONFIG()) {
      if (!row.config.instruction_path) continue;
      const fs::path file = root / std::string(*row.config.instruction_path);
      // Agents may share one instruction file; it is listed once, so it is neither processed nor
      // reported twice.
      if (util::is_regular_file(file) && std::find(targets.begin(), targets.end(), file) == targets.end()) {
        targets.push_back(file);
      }
    }
  }
  Json updated = Json::array();
  for (const auto& file : targets) {
    // Stays empty for a file that doesn't exist yet, so the block becomes its whole content.
    std::string text;
    if (util::path_exists(file)) {
      if (!util::is_inside(file, root)) continue;  // a link out of the repository stays unread and unwritten
      std::string error;
      const auto current = util::read_file(file, &error);
      // A failed read must not pass for an empty file, or the write below would replace the user's
      // text with the block alone. Targets handled earlier in the loop keep their update.
      if (!current) throw util::OsError("Cannot read " + setup::shown_path(root, file) + ": " + error);
      text = *current;
    }
    const std::string next = with_context_block(text, block);
    // A second call with the same plan finds the same text, writes nothing and reports no updated
    // file.
    if (next == text) continue;
    const auto written = setup::write_user_file(root, file, next);
    if (!written.ok()) continue;  // a link out of the repository or a protected file stays as it is
    updated.push_back(setup::shown_path(root, file));
  }
  Json answer = Json::object();
  answer["updated_files"] = std::move(updated);
  answer["plan"] = setup::shown_path(root, plan);
  return result(std::move(answer));
}

}  // namespace quenz_brolt::server::tools
