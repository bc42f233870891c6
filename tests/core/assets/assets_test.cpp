// The shipped asset tree: stage fragments that match the workflow tables,
// front matter the executor and the linter accept, variables the executor
// fills, templates for every first artifact of the feature workflows, the
// analysis fragments the analysis command asks for, and the files init
// copies.
#include "commands/survey_driver/survey_driver.hpp"
#include "core/assets/headblock.hpp"
#include "core/assets/prompts.hpp"
#include "core/assets/templates.hpp"
#include "core/stage/stage_runner.hpp"
#include "core/store/state.hpp"
#include "core/workflow/configs/registry.hpp"
#include "core/workflow/definitions.hpp"
#include "support/support.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quenz_brolt::core::assets {
namespace {

using testing::CwdGuard;
using testing::TempDir;
using workflow::StageDefinition;
using workflow::WorkflowConfig;
using workflow::configs::get_workflow;
using Strings = std::vector<std::string>;

const fs::path ASSETS = fs::path(QB_SOURCE_DIR) / "assets";

// The table workflows whose prompts this tree ships.
const Strings TABLE_WORKFLOWS{"specify",   "clarify",    "plan",   "tasks",     "implement",
                              "checklist", "analyze",    "review", "sync-docs", "tests",
                              "rapid",     "wikiforge",  "understand", "generate-guidelines"};
// The repository-wide ones among them: their steps lay out the pages and
// records they write, so their artifacts have no templates.
const Strings REPO_WORKFLOWS{"wikiforge", "understand", "generate-guidelines"};
const Strings LOOP_WORKFLOWS{"review", "tests", "sync-docs"};
const Strings CONSTITUTION_IDS{"01-agents-guide", "02-principles", "03-generate"};

// What the constitution command renders its fragments with.
const std::set<std::string> CONSTITUTION_VALUES{"stage", "total_stages", "project_path", "principles", "source"};

// Variables every stage context holds (computed and tool state).
const std::set<std::string> ALWAYS_SET{"repo_root", "skill", "vektan_mode", "vektan_available"};
// The finished command lines the program fills into every body it answers
// (a short sentence where the answer has none); the constitution command
// renders its fragments itself and fills none of them.
const std::set<std::string> FILLED_LINES{"completion_command", "next_command", "exit_command"};

// `{{name}}` and `{{name|shell}}`, the name in group 1.
const util::Regex& variable_pattern() {
  static const util::Regex re(R"(\{\{([A-Za-z0-9_]+)(?:\|shell)?\}\})");
  return re;
}

bool contains(const Strings& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool is_stateless(std::string_view workflow) {
  return std::find(stage::STATELESS_WORKFLOWS.begin(), stage::STATELESS_WORKFLOWS.end(), workflow) != stage::STATELESS_WORKFLOWS.end();
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Every fragment of this tree: (workflow, fragment id).
std::vector<std::pair<std::string, std::string>> all_fragments() {
  std::vector<std::pair<std::string, std::string>> out;
  Strings workflows = TABLE_WORKFLOWS;
  workflows.push_back("constitution");
  for (const auto& wf : workflows) {
    for (const auto& id : get_stage_order(wf)) out.emplace_back(wf, id);
  }
  return out;
}

// The dynamic entries of a fragment's front matter.
const Json* dynamic_entry(const ParsedHeadblock& parsed, std::string_view key) {
  const Json* dynamic = util::member(parsed.context, "dynamic");
  if (dynamic == nullptr) return nullptr;
  for (const Json& entry : *dynamic) {
    if (const Json* k = util::member(entry, "key"); k != nullptr && *k == key) return &entry;
  }
  return nullptr;
}

// The stage definition of fragment `index` (0-based) of a workflow, none for
// a workflow without a table.
const StageDefinition* stage_of(const std::string& workflow, std::size_t index) {
  const WorkflowConfig* config = get_workflow(workflow);
  return config ? config->get_stage_by_num(static_cast<int>(index) + 1) : nullptr;
}

// A mapping that keeps every `{{if:name}}` block of the tree, so a check of a
// body also sees the text an answer shows only sometimes.
const Json& blocks_kept() {
  static const Json kept = [] {
    const util::Regex condition(R"(\{\{if:([A-Za-z0-9_]+)\}\})");
    Json names = Json::object();
    for (const auto& entry : fs::recursive_directory_iterator(ASSETS)) {
      if (entry.path().extension() != ".md") continue;
      for (const auto& m : condition.find_all(util::read_file(entry.path()).value_or(""))) {
        names[std::string(m.group(1))] = true;
      }
    }
    return names;
  }();
  return kept;
}

// A body with its includes expanded and every block kept; variables the
// mapping lacks stay as written.
std::string expanded(std::string_view body) { return render_prompt(body, blocks_kept()); }

class ShippedAssets : public ::testing::Test {
 protected:
  ScopedAssetsBase assets{ASSETS};
};

TEST_F(ShippedAssets, FragmentIdsAreTheStageTablesInOrder) {
  for (const auto& wf : TABLE_WORKFLOWS) {
    SCOPED_TRACE(wf);
    const WorkflowConfig* config = get_workflow(wf);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(get_stage_order(wf), config->get_stage_order());
  }
  EXPECT_EQ(get_stage_order("constitution"), CONSTITUTION_IDS);
}

TEST_F(ShippedAssets, EveryFragmentHasFrontMatterRoleAndSteps) {
  const auto fragments = all_fragments();
  ASSERT_FALSE(fragments.empty());
  for (const auto& [wf, id] : fragments) {
    SCOPED_TRACE(wf + "/" + id);
    const std::string text = get_prompt_fragment(wf, id);
    const ParsedHeadblock parsed = parse_headblock(text);
    ASSERT_TRUE(has_headblock(text));
    ASSERT_TRUE(parsed.data.is_object());
    ASSERT_FALSE(parsed.data.empty());
    EXPECT_TRUE(util::member(parsed.data, "version") != nullptr && parsed.data["version"].is_string());
    const Json* tokens = util::member(parsed.data, "estimated_tokens");
    EXPECT_TRUE(tokens != nullptr && tokens->is_number_integer() && tokens->get<long long>() > 0);
    ASSERT_TRUE(parsed.title.has_value());
    EXPECT_TRUE(parsed.role.has_value() && !parsed.role->empty());
    EXPECT_TRUE(parsed.preamble.has_value() && !parsed.preamble->empty());
    EXPECT_TRUE(parsed.instructions.has_value() && !parsed.instructions->empty());
    for (const char* heading : {"\nYou are ", "\n## Purpose\n", "\n## Inputs\n", "\n## Steps\n", "\n## Done when\n"}) {
      EXPECT_NE(("\n" + parsed.content).find(heading), std::string::npos) << heading;
    }
    const Json* enforcement = util::member(parsed.guardrails, "allowed_tools");
    EXPECT_TRUE(enforcement != nullptr && contains(enforcement->get<Strings>(), "quenz-vektan"));
  }
}

TEST_F(ShippedAssets, TitlesNextStagesAndCompletionCommandsMatchTheTables) {
  const util::Regex completion(R"(quenz-brolt update-stage ([a-z-]+) ([0-9]{2}) --status completed(?: --artifacts \S+)?)");
  for (const auto& wf : TABLE_WORKFLOWS) {
    const WorkflowConfig* config = get_workflow(wf);
    const Strings order = get_stage_order(wf);
    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(wf + "/" + order[i]);
      const ParsedHeadblock parsed = parse_headblock(get_prompt_fragment(wf, order[i]));
      const StageDefinition* stage = stage_of(wf, i);
      ASSERT_NE(stage, nullptr);
      EXPECT_EQ(parsed.title.value_or(""), stage->title);
      if (const Json* next = util::member(parsed.next_stage, "stage")) {
        ASSERT_TRUE(next->is_number_integer());
        EXPECT_GE(next->get<long long>(), 1);
        EXPECT_LE(next->get<long long>(), static_cast<long long>(config->total_stages()));
      }
      const Json* command = util::member(parsed.output, "completion_command");
      if (is_stateless(wf)) {
        EXPECT_EQ(command, nullptr);
        continue;
      }
      // Every stage of a stateful workflow records itself, except the two
      // specify stages that run before create-feature made the state.
      if (command == nullptr) {
        EXPECT_TRUE(wf == "specify" && i < 2) << "no completion command";
        continue;
      }
      const std::string text = command->get<std::string>();
      const auto m = completion.fullmatch(text);
      ASSERT_TRUE(m.has_value()) << text;
      EXPECT_EQ(m->group(1), wf);
      EXPECT_EQ(m->group(2), answer::stage_id_for(static_cast<std::int64_t>(i) + 1));
    }
  }
}

TEST_F(ShippedAssets, LoopAndGuardInputsAreDeclared) {
  const ParsedHeadblock branch = parse_headblock(get_prompt_fragment("specify", "03-branch-setup"));
  const Json* feature = dynamic_entry(branch, "feature");
  ASSERT_NE(feature, nullptr);
  EXPECT_EQ(util::member(*feature, "source") ? (*feature)["source"] : Json(), "cli_arg");
  for (const auto& wf : LOOP_WORKFLOWS) {
    const Strings order = get_stage_order(wf);
    ASSERT_EQ(order.size(), 2u) << wf;
    for (const auto& id : order) {
      SCOPED_TRACE(wf + "/" + id);
      const ParsedHeadblock parsed = parse_headblock(get_prompt_fragment(wf, id));
      const Json* iterations = dynamic_entry(parsed, "iterations");
      ASSERT_NE(iterations, nullptr);
      EXPECT_EQ(*iterations, Json::parse(R"({"key": "iterations", "source": "cli_arg", "default": 0})"));
    }
    const ParsedHeadblock second = parse_headblock(get_prompt_fragment(wf, order[1]));
    EXPECT_EQ(util::member(second.next_stage, "stage") ? second.next_stage["stage"] : Json(), 1) << wf;
  }
}

// The repository-wide workflows run their stages in table order: each names
// the next, the last ends the workflow, the wiki waits where its core and
// extended parts end (the run's priority decides there), and the stages
// with sub-agent hints say how their work splits.
TEST_F(ShippedAssets, RepositoryWorkflowsChainTheirStages) {
  for (const auto& wf : REPO_WORKFLOWS) {
    const WorkflowConfig* config = get_workflow(wf);
    for (const StageDefinition& stage : config->stages()) {
      SCOPED_TRACE(wf + "/" + stage.id);
      const ParsedHeadblock parsed = parse_headblock(get_prompt_fragment(wf, stage.id));
      const Json& next = parsed.next_stage;
      if (stage.stage_num == static_cast<int>(config->total_stages())) {
        EXPECT_EQ(next.value("is_terminal", false), true);
      } else {
        EXPECT_EQ(next.value("stage", 0), stage.stage_num + 1);
        if (wf == "wikiforge") {
          EXPECT_EQ(next.value("auto_continue", true), !stage.is_terminal);
        }
      }
      EXPECT_EQ(parsed.swarm.value("enabled", false), stage.swarm.has_value());
      if (stage.swarm) {
        EXPECT_EQ(parsed.swarm.value("fan_out_by", ""), stage.swarm->fan_out_by);
        EXPECT_EQ(parsed.swarm.value("merge_strategy", ""), stage.swarm->merge_strategy);
      }
    }
  }
}

// The fragments the analysis command asks for, in its stage map, in the
// chunks of stages 9 and 10 and in both scopes' chunks of stage 16, and no
// others.
TEST_F(ShippedAssets, AnalysisFragmentsAreTheCommandsTables) {
  namespace sd = commands::survey_driver;
  std::set<std::string> wanted;
  for (const auto& entry : sd::STAGE_MAP) wanted.emplace(entry.fragment);
  for (const auto& tables : {std::span<const std::string_view>(sd::STAGE_9_CHUNKS),
                             std::span<const std::string_view>(sd::STAGE_10_CHUNKS),
                             std::span<const std::string_view>(sd::STAGE_16_CHUNKS_A),
                             std::span<const std::string_view>(sd::STAGE_16_CHUNKS_B)}) {
    for (std::string_view id : tables) wanted.emplace(id);
  }
  EXPECT_EQ(wanted.size(), 36u);
  const Strings shipped = list_fragments("analyze-project");
  EXPECT_EQ(std::set<std::string>(shipped.begin(), shipped.end()), wanted);
}

// The analysis command shows a fragment whole, front matter included, and
// fills it from the analysis state's prompt values plus the stage and the
// stage count. The report gate refuses some words, so no prompt may teach
// them to the agent.
TEST_F(ShippedAssets, AnalysisFragmentsUseTheCommandsValuesAndNoGateWord) {
  TempDir dir;
  store::AnalysisStateManager manager(dir.path() / ".analysis" / "demo-20260102-030405");
  manager.initialize(dir.path(), "analysis/demo-20260102-030405");
  std::set<std::string> allowed{"stage", "total_stages"};
  const Json values = manager.get_context_for_prompt();
  for (const auto& [key, value] : values.items()) allowed.insert(key);

  allowed.insert(FILLED_LINES.begin(), FILLED_LINES.end());
  const util::Regex& variable = variable_pattern();
  const util::Regex gate_words("TODO|TBD|will be analyzed", util::Regex::IGNORECASE);
  for (const auto& id : list_fragments("analyze-project")) {
    SCOPED_TRACE(id);
    const std::string text = get_prompt_fragment("analyze-project", id);
    EXPECT_FALSE(has_headblock(text));
    const std::string body = expanded(text);
    EXPECT_EQ(body.find("{{include:"), std::string::npos) << "an include was not expanded";
    for (const auto& m : variable.find_all(body)) {
      EXPECT_TRUE(allowed.count(std::string(m.group(1))) == 1) << "{{" << m.group(1) << "}}";
    }
    const auto word = gate_words.search(body);
    EXPECT_FALSE(word.has_value()) << (word ? std::string(word->group()) : "");
    for (const char* heading : {"\nYou are ", "\n## Purpose\n", "\n## Inputs\n", "\n## Steps\n", "\n## Done when\n",
                                "\n## Finish\n"}) {
      EXPECT_NE(("\n" + body).find(heading), std::string::npos) << heading;
    }
  }
}

// Every {{name}} of a body (includes expanded) is a value the executor
// provides for that stage: the front matter's own keys, the computed and
// tool-state values, and feature_dir only where the stage's guards make
// sure there is a feature folder; also their upper-case forms.
TEST_F(ShippedAssets, EveryVariableIsOneTheExecutorFills) {
  const util::Regex& variable = variable_pattern();
  const auto fragments = all_fragments();
  for (const auto& [wf, id] : fragments) {
    SCOPED_TRACE(wf + "/" + id);
    const ParsedHeadblock parsed = parse_headblock(get_prompt_fragment(wf, id));
    std::set<std::string> allowed = ALWAYS_SET;
    if (const Json* s = util::member(parsed.context, "static")) {
      for (const auto& [key, value] : s->items()) allowed.insert(key);
    }
    if (const Json* d = util::member(parsed.context, "dynamic")) {
      for (const Json& entry : *d) allowed.insert(entry["key"].get<std::string>());
    }
    const Strings order = get_stage_order(wf);
    const auto index = static_cast<std::size_t>(std::find(order.begin(), order.end(), id) - order.begin());
    if (const StageDefinition* stage = stage_of(wf, index); stage != nullptr && stage->requires_folder) {
      allowed.insert("feature_dir");
    }
    if (wf == "wikiforge") allowed.insert("wiki_dir");
    for (const auto& name : std::set<std::string>(allowed)) allowed.insert(upper(name));
    allowed.insert(FILLED_LINES.begin(), FILLED_LINES.end());
    // The constitution command renders its fragments with its own five
    // values only, so a variable must be one of them too.
    if (wf == "constitution") {
      std::erase_if(allowed, [](const std::string& name) { return CONSTITUTION_VALUES.count(name) == 0; });
    }

    const std::string body = expanded(parsed.content);
    EXPECT_EQ(body.find("{{include:"), std::string::npos) << "an include was not expanded";
    for (const auto& m : variable.find_all(body)) {
      EXPECT_TRUE(allowed.count(std::string(m.group(1))) == 1) << "{{" << m.group(1) << "}}";
    }
  }
}

// The shell lines of a body: every code span that runs something (its first
// word a program followed by its arguments, an option, or an assignment) and
// every line of a fenced shell block.
std::vector<std::string> shell_lines(std::string_view body) {
  static const util::Regex command(R"(^(?:-|[A-Za-z_][A-Za-z0-9_]*=|[a-z][a-z0-9._-]*\s))");
  static const util::Regex shell_fence(R"(^\s*```(?:bash|sh|shell|console|zsh)\s*$)");
  std::vector<std::string> found;
  bool in_shell = false;
  bool in_fence = false;
  for (const std::string& line : util::py_splitlines(body)) {
    if (util::starts_with(util::py_strip(line), "```")) {
      in_shell = !in_fence && shell_fence.contains(line);
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) {
      if (in_shell) found.push_back(line);
      continue;
    }
    for (std::size_t open = line.find('`'); open != std::string::npos;) {
      const std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      const std::string span = line.substr(open + 1, close - open - 1);
      if (command.contains(span)) found.push_back(span);
      open = line.find('`', close + 1);
    }
  }
  return found;
}

// What is wrong with the placeholders of a shell line: a value filled as it
// is (not shell-quoted), or quoted by the fragment itself.
std::vector<std::string> shell_line_faults(const std::string& line) {
  static const util::Regex placeholder(R"((['"]?)\{\{([A-Za-z0-9_]+)(\|shell)?\}\}(['"]?))");
  std::vector<std::string> faults;
  for (const auto& m : placeholder.find_all(line)) {
    const std::string name(m.group(2));
    if (FILLED_LINES.count(name) == 1) continue;
    if (!m.matched(3) || m.group(3).empty()) faults.push_back("{{" + name + "}} is not shell-quoted");
    if (!m.group(1).empty() || !m.group(4).empty()) faults.push_back("{{" + name + "}} is quoted by hand");
  }
  return faults;
}

TEST(ShellLines, TheCheckFindsPlainAndHandQuotedValues) {
  struct Case {
    const char* body;
    std::vector<std::string> faults;
  } cases[] = {
      {"Run `quenz-brolt vektan-scan --path {{project_path|shell}}`.", {}},
      {"Run `quenz-brolt vektan-scan --path '{{project_path}}'`.",
       {"{{project_path}} is not shell-quoted", "{{project_path}} is quoted by hand"}},
      {"`mkdir -p \"{{analysis_dir|shell}}/data\"`", {"{{analysis_dir}} is quoted by hand"}},
      {"`git add {{feature_dir}}` and `R={{analysis_dir}}/x` and `--priority={{priority}}`",
       {"{{feature_dir}} is not shell-quoted", "{{analysis_dir}} is not shell-quoted",
        "{{priority}} is not shell-quoted"}},
      // Paths and prose in code spans are no shell lines; the filled lines are whole commands.
      {"Read `{{feature_dir}}/spec.md`, then `{{completion_command}}` and `{{next_command}}`.", {}},
      {"```bash\nwc -l {{analysis_dir}}/r.md\n```\n```text\n{{feature_dir}} x\n```", {"{{analysis_dir}} is not shell-quoted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> faults;
    for (const std::string& line : shell_lines(c.body)) {
      for (std::string& f : shell_line_faults(line)) faults.push_back(std::move(f));
    }
    EXPECT_EQ(faults, c.faults);
  }
}

// A folder name, a state value or the user's text printed into a command line
// must not change what the line runs: every value in a shell line of any
// shipped fragment or partial is filled shell-quoted.
TEST_F(ShippedAssets, ShellLinesFillEveryValueShellQuoted) {
  std::vector<std::pair<std::string, std::string>> bodies;
  for (const auto& [wf, id] : all_fragments()) {
    bodies.emplace_back(wf + "/" + id, expanded(parse_headblock(get_prompt_fragment(wf, id)).content));
  }
  for (const auto& id : list_fragments("analyze-project")) {
    bodies.emplace_back("analyze-project/" + id, expanded(get_prompt_fragment("analyze-project", id)));
  }
  std::size_t lines = 0;
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    for (const std::string& line : shell_lines(body)) {
      ++lines;
      for (const std::string& fault : shell_line_faults(line)) ADD_FAILURE() << fault << ": " << line;
    }
  }
  EXPECT_GT(lines, 100u);
}

// The program fills the finished command lines; a body names files and
// commands, never an answer field the text road does not show, and never
// restates a completion command (it would lose the feature folder).
TEST_F(ShippedAssets, BodiesNameCommandsNotAnswerFields) {
  const util::Regex field(
      R"(template\.content|template\.output_file|context\.guidelines|context\.computed|output\.completion_command|next\.command|the call under `next`|this answer's completion command|quenz-brolt update-stage|plus one)");
  auto check = [&](const std::string& name, const std::string& body) {
    SCOPED_TRACE(name);
    const auto m = field.search(body);
    EXPECT_FALSE(m.has_value()) << (m ? std::string(m->group()) : "");
  };
  for (const auto& [wf, id] : all_fragments()) {
    check(wf + "/" + id, expanded(parse_headblock(get_prompt_fragment(wf, id)).content));
  }
  for (const auto& id : list_fragments("analyze-project")) {
    check("analyze-project/" + id, expanded(get_prompt_fragment("analyze-project", id)));
  }
}

// A stage that only edits a file does not offer it as a blank file to create:
// each template's artifact is listed first by the one stage that creates it.
TEST_F(ShippedAssets, OnlyTheStageThatCreatesAnArtifactShowsItsTemplate) {
  std::map<std::string, Strings> first_listed;
  for (const auto& [wf, id] : all_fragments()) {
    const ParsedHeadblock parsed = parse_headblock(get_prompt_fragment(wf, id));
    if (auto found = first_artifact_template(parsed.output)) {
      first_listed[fs::path(found->output_file).filename().string()].push_back(wf + "/" + id);
    }
  }
  EXPECT_GE(first_listed.size(), 15u);
  for (const auto& [artifact, stages] : first_listed) {
    EXPECT_EQ(stages.size(), 1u) << artifact << ": " << util::join(stages, ", ");
  }
  for (const char* edits : {"clarify/03-complete", "specify/06-complete", "tasks/04-complete", "review/02-remediation",
                            "tests/02-implement-tests", "sync-docs/02-update"}) {
    const std::string path(edits);
    const auto slash = path.find('/');
    const ParsedHeadblock parsed = parse_headblock(get_prompt_fragment(path.substr(0, slash), path.substr(slash + 1)));
    EXPECT_FALSE(first_artifact_template(parsed.output).has_value()) << edits;
  }
}

// The loops run to their end by running what the answer prints: the finished
// next command (its iteration count already advanced), the finished exit
// command when the rule holds. No body does the counting itself.
TEST_F(ShippedAssets, LoopBodiesRunTheFinishedCommands) {
  const util::Regex arithmetic(R"(--iterations|plus one|\+ ?1|raised by one|added unchanged)");
  for (const auto& wf : LOOP_WORKFLOWS) {
    const Strings order = get_stage_order(wf);
    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(wf + "/" + order[i]);
      const std::string body = expanded(parse_headblock(get_prompt_fragment(wf, order[i])).content);
      const auto m = arithmetic.search(body);
      EXPECT_FALSE(m.has_value()) << m->group();
      EXPECT_NE(body.find("`{{next_command}}`"), std::string::npos);
      EXPECT_NE(body.find("`{{completion_command}}`"), std::string::npos);
      EXPECT_EQ(body.find("`{{exit_command}}`") != std::string::npos, i == 0) << "the exit rule is stage 1's";
    }
  }
}

// Every acceptance criterion gets a stable id in the specification template,
// and the ids flow on: requirements name them, tasks and their tests cite them,
// the coverage report and the consistency report trace them.
TEST_F(ShippedAssets, AcceptanceCriterionIdsFlowFromSpecToTasksAndTests) {
  const util::Regex defined(R"(\*\*(AC-\d+\.\d+)\*\*:)");
  const util::Regex cited(R"(AC-\d+\.\d+)");
  const std::string spec = load_template("spec-template.md");
  std::set<std::string> ids;
  for (const auto& m : defined.find_all(spec)) ids.emplace(m.group(1));
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids.count("AC-1.1") + ids.count("AC-2.1"), 2u) << "numbered per scenario";
  for (const auto& m : util::Regex(R"(Verified by: ([^\n]+))").find_all(spec)) {
    for (const auto& c : cited.find_all(m.group(1))) EXPECT_EQ(ids.count(std::string(c.group())), 1u) << c.group();
  }

  struct Cited {
    const char* template_name;
    const char* line_holding;  // a line that must cite a defined id
  } cases[] = {
      {"tasks-template.md", "acceptance tests"},  // the test task
      {"tasks-template.md", "Implement the behaviour"},
      {"tasks-template.md", "| [AC-"},  // Requirement Coverage
      {"coverage-report-template.md", "| [G1]"},
      {"consistency-report-template.md", "| [AC-"},
      {"checklist-template.md", "Traceability"},
      {"implementation-report-template.md", "| [AC-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.template_name) + ": " + c.line_holding);
    const std::string text = load_template(c.template_name);
    bool found = false;
    for (const std::string& line : util::py_splitlines(text)) {
      if (line.find(c.line_holding) == std::string::npos) continue;
      for (const auto& m : cited.find_all(line)) {
        EXPECT_EQ(ids.count(std::string(m.group())), 1u) << m.group() << " is not defined by the spec template";
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
  // The stages that write and check the ids say so.
  const util::Regex named(R"(AC-(?:\d+\.\d+|n\.m))");
  for (const auto& [wf, id] : std::vector<std::pair<std::string, std::string>>{
           {"specify", "04-generate-spec"}, {"tasks", "03-generate"}, {"tasks", "04-complete"},
           {"analyze", "02-detection"}, {"checklist", "03-generate"}, {"implement", "04-execute"}}) {
    EXPECT_TRUE(named.contains(get_prompt_fragment(wf, id))) << wf << "/" << id;
  }
}

// Guardrail lists parse as written: a forbidden action is a phrase that may
// hold commas, so each is a line of its own and reaches the answer whole;
// tools and path patterns are single words.
TEST_F(ShippedAssets, GuardrailListsHoldTheItemsAsWritten) {
  for (const auto& [wf, id] : all_fragments()) {
    SCOPED_TRACE(wf + "/" + id);
    const ParsedHeadblock parsed = parse_headblock(get_prompt_fragment(wf, id));
    // The items as the front matter's lines write them.
    Strings written;
    bool in_list = false;
    for (const std::string& line : util::py_splitlines(parsed.raw)) {
      const std::string text = util::py_strip(line);
      if (in_list && util::starts_with(text, "- ")) {
        std::string item = text.substr(2);
        if (item.size() >= 2 && (item.front() == '"' || item.front() == '\'') && item.back() == item.front()) {
          item = item.substr(1, item.size() - 2);
        }
        written.push_back(item);
        continue;
      }
      in_list = false;
      if (util::starts_with(text, "forbidden_actions:")) {
        EXPECT_EQ(text, "forbidden_actions:") << "one action per line";
        in_list = true;
      }
    }
    const Json* actions = util::member(parsed.guardrails, "forbidden_actions");
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->is_array());
    Strings parsed_items;
    for (const Json& a : *actions) parsed_items.push_back(a.is_string() ? a.get<std::string>() : a.dump());
    EXPECT_EQ(parsed_items, written);

    Strings words = util::member(parsed.guardrails, "allowed_tools")->get<Strings>();
    if (const Json* restrictions = util::member(parsed.guardrails, "file_restrictions")) {
      for (const char* key : {"allowed_paths", "forbidden_paths"}) {
        if (const Json* paths = util::member(*restrictions, key)) {
          for (const Json& p : *paths) words.push_back(p.is_string() ? p.get<std::string>() : p.dump());
        }
      }
    }
    for (const auto& w : words) EXPECT_EQ(w.find_first_of(" ,"), std::string::npos) << w;
  }
}

// A stage that stops for the user's answer does not also tell the agent to go
// on without waiting.
TEST_F(ShippedAssets, NoStageAsksAndContinuesAutomatically) {
  for (const auto& [wf, id] : all_fragments()) {
    SCOPED_TRACE(wf + "/" + id);
    const ParsedHeadblock parsed = parse_headblock(get_prompt_fragment(wf, id));
    const bool asks = std::any_of(parsed.execution_flow.begin(), parsed.execution_flow.end(),
                                  [](const Json& step) { return step.value("blocking", false); });
    const bool auto_continue = parsed.content.find("[AUTO-CONTINUE]") != std::string::npos ||
                               (parsed.next_stage.value("auto_continue", false) &&
                                !parsed.next_stage.value("is_terminal", false));
    EXPECT_FALSE(asks && auto_continue);
  }
}

// A repository in which every stage's guards pass: the indexer mode is
// cached, and the feature specs/001-demo has its state.
class StageAnswers : public ShippedAssets {
 protected:
  StageAnswers() {
    repo.write("memory/config.json", R"({"tools": {"vektan": {"mode": "none", "detected_at": "2026-01-01T00:00:00+00:00"}}})");
    repo.write("specs/001-demo/.state/state.json",
               R"({"schema_version": "1.0", "feature": {"short_name": "demo", "description": "Users export reports", "jira": null}, "specify": {"status": "in_progress", "current_stage": "03-branch-setup"}})");
  }

  answer::SkillResponse answer(const std::string& wf, std::int64_t stage, const std::string& source = "cli") {
    std::optional<std::string> feature_dir;
    const StageDefinition* def = stage_of(wf, static_cast<std::size_t>(stage - 1));
    if (def != nullptr && def->requires_folder) feature_dir = "specs/001-demo";
    Json args = Json::object();
    if (wf == "specify" && stage == 3) args["feature"] = "Users export reports";
    return stage::SkillExecutor(repo.path())
        .execute(answer::SkillRequest(wf, stage, feature_dir, std::nullopt, "json", false, std::nullopt, std::nullopt, source,
                              args));
  }

  TempDir repo;
  CwdGuard cwd{repo.path()};
};

TEST_F(StageAnswers, EveryStageRendersCompletelyWithItsTemplate) {
  Strings workflows = TABLE_WORKFLOWS;
  workflows.push_back("constitution");
  for (const auto& wf : workflows) {
    const Strings order = get_stage_order(wf);
    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(wf + "/" + order[i]);
      const answer::SkillResponse r = answer(wf, static_cast<std::int64_t>(i) + 1);
      ASSERT_EQ(r.meta.status, "ok") << r.to_json();
      EXPECT_EQ(r.prompt.rendered_content.find("{{"), std::string::npos) << r.prompt.rendered_content;
      const ParsedHeadblock parsed = parse_headblock(get_prompt_fragment(wf, order[i]));
      // The first artifact's template, when the library can hold one of
      // that name (AGENTS.md cannot have one: names are lower case).
      const Json* artifacts = util::member(parsed.output, "artifacts_expected");
      if (artifacts == nullptr || artifacts->empty()) continue;
      if (contains(REPO_WORKFLOWS, wf)) {
        EXPECT_FALSE(r.template_.has_value());
        continue;
      }
      const std::string first = (*artifacts)[0].get<std::string>();
      const std::string name = util::replace_all(fs::path(first).filename().string(), ".md", "-template.md");
      if (!util::is_safe_name(name)) continue;
      ASSERT_TRUE(r.template_.has_value()) << "no template " << name;
      EXPECT_EQ(r.template_->output_file, util::replace_all(first, "{feature_dir}", "specs/001-demo"));
    }
  }
}

// Through the tool server a completion command becomes an update-stage tool
// call naming this stage; that needs the command's exact positional form.
TEST_F(StageAnswers, CompletionCommandsBecomeUpdateStageCalls) {
  for (const auto& wf : TABLE_WORKFLOWS) {
    if (is_stateless(wf)) continue;
    const Strings order = get_stage_order(wf);
    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(wf + "/" + order[i]);
      const ParsedHeadblock parsed = parse_headblock(get_prompt_fragment(wf, order[i]));
      if (util::member(parsed.output, "completion_command") == nullptr) continue;
      // The loop workflows keep the command only with a feature folder.
      const bool loop = contains(LOOP_WORKFLOWS, wf);
      const auto stage = static_cast<std::int64_t>(i) + 1;
      const answer::SkillResponse r =
          loop ? stage::SkillExecutor(repo.path())
                     .execute(answer::SkillRequest(wf, stage, "specs/001-demo", std::nullopt, "json", false, std::nullopt,
                                           std::nullopt, "mcp"))
               : answer(wf, stage, "mcp");
      ASSERT_TRUE(r.output.has_value());
      const Json& call = (*r.output)["completion_command"];
      ASSERT_TRUE(call.is_object()) << call.dump();
      EXPECT_EQ(call["tool"], "quenz_brolt_update_stage");
      EXPECT_EQ(call["params"]["stage_id"], answer::stage_id_for(stage));
      EXPECT_EQ(call["params"]["status"], "completed");
      if (const Json* artifacts = util::member(call["params"], "artifacts")) {
        for (const Json& a : *artifacts) EXPECT_EQ(a.get<std::string>().find('{'), std::string::npos) << a;
      }
    }
  }
}

std::string asset_text(const fs::path& rel) {
  const auto text = util::read_file(ASSETS / rel);
  EXPECT_TRUE(text.has_value()) << rel;
  return text.value_or("");
}

TEST(ShippedInitAssets, ConfigurationAndAgentsGuideAreThere) {
  const Json config = util::parse_json(asset_text("config-template.json"));
  ASSERT_TRUE(config.is_object());
  EXPECT_EQ(config["project"]["guidelineProfile"], "personal");
  EXPECT_EQ(config["workflow"]["enableCheckArtifactory"], false);
  EXPECT_EQ(config["branching"]["directory"]["base_path"], "specs");
  const std::string agents = asset_text("AGENTS.md");
  for (const char* heading : {"# AGENTS.md\n", "\n## Project Structure\n", "\n## Workflow Commands\n"}) {
    EXPECT_NE(agents.find(heading), std::string::npos) << heading;
  }
}

// Auto-approved commands: the program itself, the indexer's queries and
// read-only git; no wildcard, nothing that deletes or writes elsewhere.
// Patterns match as prefixes, so `git diff`, `git log` and `git show` stay
// out: they take `--output=<file>`, which writes anywhere.
TEST(ShippedInitAssets, ApproveListIsConservative) {
  const Json list = util::parse_json(asset_text("templates/approve-list.json"));
  const Json* patterns = util::member(list, "patterns");
  ASSERT_TRUE(patterns != nullptr && patterns->is_array());
  const std::set<std::string> read_only_git{"status", "branch", "rev-parse", "ls-files"};
  Strings seen;
  for (const Json& p : *patterns) {
    ASSERT_TRUE(p.is_string());
    const std::string pattern = p.get<std::string>();
    seen.push_back(pattern);
    EXPECT_EQ(pattern.find('*'), std::string::npos) << pattern;
    const auto space = pattern.find(' ');
    const std::string program = pattern.substr(0, space);
    ASSERT_TRUE(program == "quenz-brolt" || program == "quenz-vektan" || program == "git") << pattern;
    if (program == "quenz-vektan") {
      EXPECT_EQ(pattern, "quenz-vektan query");
    }
    if (program == "git") {
      ASSERT_NE(space, std::string::npos) << pattern;
      const std::string sub = pattern.substr(space + 1, pattern.find(' ', space + 1) - space - 1);
      EXPECT_EQ(read_only_git.count(sub), 1u) << pattern;
      if (sub == "branch") {
        EXPECT_TRUE(pattern == "git branch --show-current" || pattern == "git branch --list") << pattern;
      }
    }
  }
  for (const char* needed : {"quenz-brolt", "quenz-vektan query", "git status"}) {
    EXPECT_TRUE(contains(seen, needed)) << needed;
  }
}

// The guideline baseline init copies: a base file per stack and an override
// per stack and profile, at the paths the context loader lists.
TEST(ShippedInitAssets, GuidelinesCoverEveryStackAndProfile) {
  for (const char* stack : {"python", "nodejs", "dotnet", "java"}) {
    SCOPED_TRACE(stack);
    const std::string base = asset_text(fs::path("guidelines/base") / (std::string(stack) + "-base.md"));
    EXPECT_NE(base.find("MUST"), std::string::npos);
    for (const char* profile : {"corporate", "personal"}) {
      const std::string overrides =
          asset_text(fs::path("guidelines/profiles") / profile / (std::string(stack) + "-overrides.md"));
      EXPECT_NE(overrides.find("MUST"), std::string::npos) << profile;
    }
  }
}

}  // namespace
}  // namespace quenz_brolt::core::assets
