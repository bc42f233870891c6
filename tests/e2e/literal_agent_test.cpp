// The literal agent: the built program driven by an agent that does exactly
// what each answer prints, on the JSON road, the text road and through the
// tool server, for every workflow from its first stage.
//
// The repository lies in a folder whose name holds a quote, a blank and
// $(...); it has two features, the branch checked out on one of them, and
// every feature walk runs on the other, whose name holds the same. The agent
// plays the user too: it confirms what it is asked, and fills a <...> place
// of a printed command with its request (a quoted one) or a word.
//
// Per answer it checks that nothing is left unfilled, writes a minimal file
// for every artifact the answer names, runs the commands printed in the
// body (create-feature for real, as its stage says; every other one in a
// throw-away copy of the repository, since many of them are branches the
// agent does not take), runs the completion command, and then the next call,
// or the recovery of a failed answer. It asserts that every command is one
// plain command line that runs without a usage error, that state changes
// only in the feature (wiki, analysis) the run is for, that no marker file
// of a folder name appears and nothing is created outside the repository,
// and that each walk ends within a bound: completed, or a loop stopped by
// its own iteration guard, after which the loop starts again at stage 1.
#include "support/support.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quenz_brolt {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

constexpr const char* MARKER = "PWNED";
constexpr const char* REPO_NAME = "proj x'$(touch PWNED)'y";
constexpr const char* RUN_FEATURE = "specs/002-it's a $(touch PWNED) b";
constexpr const char* WIKI_DIR = "docs/it's a $(touch PWNED) wiki";
constexpr const char* REQUEST = "Users export reports";
constexpr int STEP_LIMIT = 90;

const Strings LOOPS{"review", "tests", "sync-docs"};
const Strings FEATURE_WORKFLOWS{"clarify", "plan", "tasks", "implement", "checklist", "analyze",
                                "review", "tests", "sync-docs"};
const Strings STAGED{"specify", "clarify", "plan",  "tasks", "implement", "checklist", "analyze", "review",
                     "tests",   "sync-docs", "understand", "rapid", "generate-guidelines", "wikiforge",
                     "constitution", "analyze-project"};

bool contains(const Strings& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// What is left unfilled in a text: "{{...}}", or a "{name}" of the values
// the program fills.
Strings unfilled(const std::string& text) {
  static const util::Regex re(R"(\{\{[^{}\n]*\}\}|\{(?:feature_dir|FEATURE_DIR|wiki_dir|analysis_dir|project_path)\})");
  Strings left;
  for (const auto& m : re.find_all(text)) left.emplace_back(m.group());
  return left;
}

// A printed command with its <...> places filled as the agent fills them.
std::string filled(const std::string& command) {
  static const util::Regex quoted(R"('<[^<>']*>')");
  static const util::Regex bare(R"(<[^<>]*>)");
  return bare.sub(quoted.sub(command, "'" + std::string(REQUEST) + "'"), "sample");
}

// The `quenz-brolt ...` spans of a text.
Strings body_commands(const std::string& text) {
  static const util::Regex span("`(quenz-brolt [^`]*)`");
  Strings out;
  for (const auto& m : span.find_all(text)) out.emplace_back(m.group(1));
  return out;
}

// A call of the next stage: a command line, or a tool call's parameters.
using Call = std::variant<std::string, Json>;

// One answer, whichever road gave it.
struct Answer {
  std::string title;
  long long stage = 0;
  std::string checked;  // every text the agent reads, templates left out
  std::string prompt;   // the body, a box's lines joined as it wrapped them
  Strings artifacts;
  std::optional<Call> completion;  // a command line, or a tool call {"tool", "params"}
  std::optional<Call> next;
  std::optional<std::string> recovery;
  Strings failed_checks;
  bool failed = false;
  bool complete = false;
};

Answer from_document(const Json& doc) {
  Answer a;
  a.title = util::text_member(util::member_or_null(doc, "meta"), "title");
  if (const Json* stage = util::member(doc, "meta", "stage"); stage && stage->is_number_integer()) {
    a.stage = stage->get<long long>();
  }
  a.failed = util::text_member(util::member_or_null(doc, "meta"), "status") == "error";
  a.prompt = util::text_member(util::member_or_null(doc, "prompt"), "rendered_content");
  Json shown = doc;
  shown.erase("template");  // a template's own placeholders are for the agent to fill
  a.checked = util::to_json(shown);
  if (const Json* artifacts = util::member(doc, "output", "artifacts_expected"); artifacts && artifacts->is_array()) {
    for (const Json& artifact : *artifacts) a.artifacts.push_back(artifact.get<std::string>());
  }
  if (const Json* file = util::member(doc, "template", "output_file")) a.artifacts.push_back(file->get<std::string>());
  static const util::Regex write_to("Write to: ([^\n]+)");
  for (const auto& m : write_to.find_all(a.prompt)) a.artifacts.emplace_back(m.group(1));
  if (const Json* completion = util::member(doc, "output", "completion_command")) {
    if (completion->is_string()) {
      a.completion = completion->get<std::string>();
    } else {
      a.completion = *completion;
    }
  }
  const Json& next = doc.at("next");
  a.complete = next.value("workflow_complete", false);
  if (const Json* command = util::member(next, "command")) a.next = command->get<std::string>();
  if (const Json* call = util::member(next, "mcp", "params")) a.next = *call;
  for (const Json& check : doc.at("pre_validation").at("checks")) {
    if (check.value("status", "") != "failed") continue;
    a.failed_checks.push_back(check.value("check", ""));
    if (!a.recovery && check.contains("recovery")) a.recovery = check["recovery"].get<std::string>();
  }
  return a;
}

// The boxes of the text road: the lines the program labels, and the rest as
// the body; a template's lines between its rules are left out.
Answer from_boxes(const std::string& out) {
  Answer a;
  bool in_template = false;
  Strings content;
  for (const std::string& line : util::py_splitlines(out)) {
    if (line.size() < 4 || line.front() != '|') continue;
    const std::string inner = util::py_rstrip(line.substr(2, line.size() - 4));
    if (util::starts_with(inner, "=====")) {
      in_template = !in_template;
      continue;
    }
    if (in_template) continue;
    const auto after = [&inner](std::string_view label) { return inner.substr(label.size()); };
    if (util::starts_with(inner, "STAGE: ") || util::starts_with(inner, "REPORT CHUNK: ")) {
      a.title = inner;
      if (util::starts_with(inner, "STAGE: ")) a.stage = util::py_int(inner.substr(7, inner.find('/') - 7)).value_or(0);
    } else if (util::starts_with(inner, "RECORD: ")) {
      a.completion = after("RECORD: ");
    } else if (util::starts_with(inner, "NEXT: ")) {
      const std::string next = after("NEXT: ");
      // Not a command ("Workflow stage complete", a sentence): the run ends.
      if (util::starts_with(next, "quenz-brolt ")) {
        a.next = next;
      } else {
        a.complete = true;
      }
    } else if (util::starts_with(inner, "ERROR: ")) {
      a.failed = true;
      a.title = inner;
      a.failed_checks.push_back(after("ERROR: "));
    } else if (util::starts_with(inner, "RECOVERY: ")) {
      if (!a.recovery) a.recovery = after("RECOVERY: ");
    } else if (util::starts_with(inner, "COMPLETE: ")) {
      a.complete = true;
      a.title = inner;
    } else if (util::starts_with(inner, "Create file: ")) {
      a.artifacts.push_back(after("Create file: "));
    } else if (util::starts_with(inner, "Write to: ")) {
      a.artifacts.push_back(after("Write to: "));
    } else if (!inner.empty()) {
      content.push_back(inner);
    }
  }
  a.prompt = util::join(content, " ");
  a.checked = util::join(content, "\n");
  for (const auto* shown : {&a.completion, &a.next}) {
    if (*shown) a.checked += "\n" + std::get<std::string>(**shown);
  }
  if (a.recovery) a.checked += "\n" + *a.recovery;
  return a;
}

// The parameters of a stage tool call for a printed stage command: --stage,
// --feature (the folder, or the description a text that cannot be a path
// is), --input and the further options.
Json tool_params_of(const Strings& words) {
  Json params = Json::object();
  params["skill"] = words.at(1);
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!util::starts_with(word, "--")) continue;
    const std::size_t equals = word.find('=');
    const std::string name = util::replace_all(word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2),
                                               "-", "_");
    const std::optional<std::string> value =
        equals == std::string::npos ? std::nullopt : std::optional<std::string>(word.substr(equals + 1));
    if (name == "stage" && value) {
      params["stage"] = util::py_int(*value).value_or(0);
    } else if (name == "feature" && value) {
      const bool folder = value->find('/') != std::string::npos || util::starts_with(*value, "specs");
      params[folder ? "feature_dir" : "feature"] = *value;
    } else if (name == "input" && value) {
      params["user_input"] = *value;
    } else if (!value) {
      params[name] = true;
    } else {
      params[name] = util::py_int(*value) ? Json(*util::py_int(*value)) : Json(*value);
    }
  }
  return params;
}

// The state files of a repository, path -> bytes.
std::map<std::string, std::string> state_files(const fs::path& repo) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().filename() == "state.json" && it->is_regular_file()) {
      files[fs::relative(it->path(), repo).string()] = util::read_file(it->path()).value_or("");
    }
  }
  return files;
}

bool marker_below(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename() == MARKER) return true;
  }
  return false;
}

struct WalkCase {
  std::string workflow;
  std::string road;  // "json", "text" or "tool"
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.workflow << " on the " << c.road << " road"; }

std::string case_name(const ::testing::TestParamInfo<WalkCase>& info) {
  return util::replace_all(info.param.workflow, "-", "_") + "_" + info.param.road;
}

class LiteralAgent : public ::testing::TestWithParam<WalkCase> {
 protected:
  LiteralAgent() {
    fs::create_directories(repo_);
    git({"init", "-q", "-b", "main"});
    util::write_file(repo_ / "memory/config.json",
                     R"({"tools": {"vektan": {"mode": "none", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
    util::write_file(repo_ / "src/app.py", "def main():\n    return 0\n");
    for (const auto& [folder, name] : {std::pair<std::string, std::string>{"specs/001-alpha", "alpha"},
                                       {RUN_FEATURE, "weird"}}) {
      util::write_file(repo_ / folder / "spec.md", "# Spec\n");
      util::write_file(repo_ / folder / ".state/state.json",
                       R"({"schema_version": "1.0", "feature": {"short_name": ")" + name + R"(", "description": ")" +
                           REQUEST + R"(", "jira": null}, "specify": {"status": "completed", "current_stage": "06-complete"}})");
    }
    git({"add", "-A"});
    git({"commit", "-q", "-m", "initial"});
    git({"checkout", "-q", "-b", "feature/001-alpha"});
    if (GetParam().workflow != "specify" && contains(FEATURE_WORKFLOWS, GetParam().workflow)) feature_ = RUN_FEATURE;
  }

  void git(const Strings& args) const {
    Strings argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    const util::ProcessResult r = util::run_process(argv, options(repo_));
    ASSERT_TRUE(r.ok()) << util::join(args, " ") << ": " << r.err;
  }

  util::ProcessOptions options(const fs::path& cwd) const {
    util::ProcessOptions o;
    o.cwd = cwd;
    o.env = testing::git_env(home_.path());
    o.env.emplace_back("PATH", testing::program_path().parent_path().string() + ":/usr/bin:/bin");
    o.env.emplace_back("NO_COLOR", "1");
    o.timeout = std::chrono::seconds(60);
    return o;
  }

  const std::string& workflow() const { return GetParam().workflow; }
  const std::string& road() const { return GetParam().road; }

  // Whether a state file may change in this run.
  bool may_change(const std::string& file, bool existed) const {
    if (workflow() == "wikiforge") return util::starts_with(file, std::string(WIKI_DIR) + "/");
    if (workflow() == "analyze-project") return util::starts_with(file, ".analysis/");
    if (workflow() == "specify" && !existed) return true;  // the feature create-feature makes
    return feature_ && file == *feature_ + "/.state/state.json";
  }

  // Runs a command line as printed, through a shell, in `where`.
  util::ProcessResult shell(const std::string& line, const fs::path& where) {
    const testing::ShellLine words = testing::shell_words(line);
    EXPECT_EQ(words.problem, std::nullopt) << "not one plain command: " << line;
    const util::ProcessResult r = util::run_process({"sh", "-c", line}, options(where));
    EXPECT_NE(r.exit_code, 2) << "usage error: " << line << "\n" << r.err;
    EXPECT_FALSE(util::path_exists(where / MARKER)) << line;
    return r;
  }

  // Runs a command in the repository, watching its state files.
  util::ProcessResult real(const std::string& line) {
    const auto before = state_files(repo_);
    util::ProcessResult r = shell(line, repo_);
    check_states(before, line);
    return r;
  }

  // Runs a command in a throw-away copy of the repository.
  void aside(const std::string& line) {
    const testing::TempDir scratch;
    const fs::path copy = scratch.path() / repo_.filename();
    fs::copy(repo_, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    shell(line, copy);
    EXPECT_FALSE(marker_below(scratch.path())) << line;
  }

  void check_states(const std::map<std::string, std::string>& before, const std::string& what) const {
    const auto after = state_files(repo_);
    std::set<std::string> files;
    for (const auto& [file, _] : before) files.insert(file);
    for (const auto& [file, _] : after) files.insert(file);
    for (const std::string& file : files) {
      const auto was = before.find(file);
      const auto is = after.find(file);
      const bool changed = was == before.end() || is == after.end() || was->second != is->second;
      if (changed) {
        EXPECT_TRUE(may_change(file, was != before.end())) << file << " changed by " << what;
      }
    }
  }

  // One tool call through a fresh tool server; the call's result.
  Json tool(const std::string& name, const Json& arguments, bool* is_error = nullptr) {
    const Json init = {{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                       {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                   {"clientInfo", {{"name", "literal"}, {"version", "1"}}}}}};
    const Json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                       {"params", {{"name", name}, {"arguments", arguments}}}};
    util::ProcessOptions o = options(repo_);
    o.input = util::to_json_compact(init) + "\n" + R"({"jsonrpc": "2.0", "method": "notifications/initialized"})" +
              "\n" + util::to_json_compact(call) + "\n";
    const auto before = state_files(repo_);
    const util::ProcessResult r = util::run_process({testing::program_path().string(), "mcp"}, o);
    check_states(before, name + " " + util::to_json_compact(arguments));
    EXPECT_FALSE(util::path_exists(repo_ / MARKER));
    for (const std::string& line : util::py_splitlines(r.out)) {
      const Json message = util::parse_json(line);
      if (message.value("id", -1) != 1) continue;
      EXPECT_FALSE(message.contains("error")) << name << ": " << line;
      if (!message.contains("result")) return Json::object();
      if (is_error != nullptr) *is_error = message["result"].value("isError", false);
      return util::parse_json(message["result"]["content"][0]["text"].get<std::string>());
    }
    ADD_FAILURE() << "no answer to " << name << ": " << r.out << r.err;
    return Json::object();
  }

  // Asks for a stage on this walk's road.
  std::optional<Answer> ask(const Call& call) {
    if (const Json* params = std::get_if<Json>(&call)) return from_document(tool("quenz_brolt_execute_stage", *params));
    std::string line = std::get<std::string>(call);
    line = line.substr(0, line.find(" #"));  // the comment ends the line as the shell reads it
    if (road() == "json" && workflow() != "analyze-project") line += " --json";
    if (road() == "text" && workflow() == "analyze-project") line += " --text";
    const util::ProcessResult r = real(line);
    if (road() == "text") return from_boxes(r.out);
    try {
      return from_document(util::parse_json(r.out));
    } catch (const std::exception&) {
      ADD_FAILURE() << "no JSON answer to " << line << "\n" << r.out << r.err;
      return std::nullopt;
    }
  }

  // A printed call on this walk's road: a stage command becomes a tool call
  // through the tool server.
  Call as_call(const std::string& line) const {
    if (road() != "tool") return line;
    return tool_params_of(testing::shell_words(line).words);
  }

  void write_artifacts(const Answer& a) {
    for (const std::string& artifact : a.artifacts) {
      const fs::path file = repo_ / artifact;
      EXPECT_TRUE(util::is_inside(file, repo_)) << "artifact outside the repository: " << artifact;
      if (!util::is_inside(file, repo_) || util::path_exists(file)) continue;
      util::write_file(file, "# Written by the literal agent\n");
    }
  }

  void run_body(const Answer& a) {
    for (const std::string& printed : body_commands(a.prompt)) {
      const std::string line = filled(printed);
      if (util::starts_with(line, "quenz-brolt create-feature") && line.find(" --json") != std::string::npos) {
        const util::ProcessResult r = real(line);
        EXPECT_EQ(r.exit_code, 0) << line << "\n" << r.out << r.err;
        if (r.exit_code == 0) {
          feature_ = fs::relative(util::parse_json(r.out)["folder"].get<std::string>(), repo_).string();
        }
      } else {
        aside(line);
      }
    }
  }

  void record(const Answer& a) {
    if (!a.completion) return;
    if (const Json* call = std::get_if<Json>(&*a.completion)) {
      bool is_error = true;
      const Json done = tool(call->at("tool").get<std::string>(), call->at("params"), &is_error);
      EXPECT_FALSE(is_error) << util::to_json(*call) << "\n" << util::to_json(done);
      return;
    }
    const std::string& line = std::get<std::string>(*a.completion);
    const util::ProcessResult r = real(line);
    EXPECT_EQ(r.exit_code, 0) << line << "\n" << r.out << r.err;
  }

  // The first call: stage 1, on the run's feature or wiki folder.
  Call first_call() const {
    Strings args{"quenz-brolt", workflow(), "--stage=1"};
    if (feature_) args.push_back("--feature=" + *feature_);
    if (workflow() == "specify") args.push_back("--input=" + std::string(REQUEST));
    if (workflow() == "wikiforge") args.push_back("--wiki-dir=" + std::string(WIKI_DIR));
    Strings quoted;
    for (const std::string& arg : args) quoted.push_back(util::shell_quote(arg));
    return as_call(util::join(quoted, " "));
  }

  // Walks the workflow; the last answer.
  std::optional<Answer> walk() {
    Call call = first_call();
    std::map<std::string, int> recovered;
    for (int step = 0; step < STEP_LIMIT; ++step) {
      const std::optional<Answer> a = ask(call);
      if (!a) return std::nullopt;
      SCOPED_TRACE(a->title);
      EXPECT_EQ(unfilled(a->checked), Strings{}) << a->checked;
      write_artifacts(*a);
      run_body(*a);
      record(*a);
      if (a->failed) {
        // The recovery that reruns a stage is the next call, once; any other
        // is a stop for the user.
        if (!a->recovery || !util::starts_with(*a->recovery, "quenz-brolt ") || recovered[*a->recovery]++ > 0) {
          return a;
        }
        const std::string recovery = filled(*a->recovery);
        const Strings words = testing::shell_words(recovery).words;
        if (words.size() < 2 || !contains(STAGED, words[1])) {
          real(recovery);
          return a;
        }
        call = as_call(recovery);
        continue;
      }
      if (a->complete || !a->next) return a;
      call = *a->next;
    }
    ADD_FAILURE() << "the walk did not end within " << STEP_LIMIT << " steps";
    return std::nullopt;
  }

  testing::TempDir base_;
  testing::TempDir home_;
  fs::path repo_ = base_.path() / REPO_NAME;
  std::optional<std::string> feature_;
};

TEST_P(LiteralAgent, WalksTheWorkflowToItsEnd) {
  const std::optional<Answer> last = walk();
  ASSERT_TRUE(last.has_value());
  if (contains(LOOPS, workflow())) {
    EXPECT_TRUE(last->failed) << last->title;
    EXPECT_EQ(last->failed_checks,
              Strings{road() == "text" ? "Maximum iterations exceeded" : "requires_max_iterations_not_exceeded"});
    // Finished, the loop starts its next run at stage 1.
    const std::optional<Answer> again =
        ask(road() == "tool" ? Call(Json{{"skill", workflow()}, {"stage", "current"}, {"feature_dir", *feature_}})
                             : Call("quenz-brolt " + workflow() + " --feature=" + util::shell_quote(*feature_)));
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->failed) << again->title;
    EXPECT_EQ(again->stage, 1) << again->title;
  } else {
    EXPECT_FALSE(last->failed) << last->title << " " << util::join(last->failed_checks, ", ");
    EXPECT_TRUE(last->complete) << last->title;
  }
  if (workflow() == "specify") {
    ASSERT_TRUE(feature_.has_value()) << "create-feature was not run";
    const Json state = util::parse_json(util::read_file(repo_ / *feature_ / ".state/state.json").value_or("{}"));
    EXPECT_EQ(util::member_or_null(state, "specify").value("status", ""), "completed") << util::to_json(state);
  }
  // Nothing beside the repository, no marker anywhere.
  Strings beside;
  for (const auto& entry : fs::directory_iterator(base_.path())) beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, Strings{REPO_NAME});
  EXPECT_FALSE(marker_below(base_.path()));
  EXPECT_FALSE(marker_below(home_.path()));
}

std::vector<WalkCase> walk_cases() {
  std::vector<WalkCase> cases;
  for (const std::string& workflow : STAGED) {
    for (const char* road : {"json", "text", "tool"}) {
      // The constitution command answers in boxes only.
      if (workflow == "constitution" && std::string(road) == "json") continue;
      cases.push_back({workflow, road});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryWorkflowOnEveryRoad, LiteralAgent, ::testing::ValuesIn(walk_cases()), case_name);

}  // namespace
}  // namespace quenz_brolt
