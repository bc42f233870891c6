// The shipped asset tree: stage fragments that match the workflow tables,
// front matter the executor and the linter accept, variables the executor
// fills, templates for every first artifact of the feature workflows, the
// analysis fragments the analysis command asks for, and the files init
// copies.
#include "commands/survey_driver/survey_driver.hpp"
#include "core/assets/headblock.hpp"
#include "core/assets/prompts.hpp"
#include "core/stage/stage_runner.hpp"
#include "core/store/state.hpp"
#include "core/assets/templates.hpp"
#include "core/workflow/configs/registry.hpp"
#include "core/workflow/definitions.hpp"
#include "support/support.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quenz_brolt::core {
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

bool contains(const Strings& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool is_stateless(std::string_view workflow) {
  return std::find(STATELESS_WORKFLOWS.begin(), STATELESS_WORKFLOWS.end(), workflow) != STATELESS_WORKFLOWS.end();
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

class ShippedAssets : public ::testing::Test {
 protected:
  detail::ScopedAssetsBase assets{ASSETS};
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
      EXPECT_EQ(m->group(2), stage_id_for(static_cast<std::int64_t>(i) + 1));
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
  AnalysisStateManager manager(dir.path() / ".analysis" / "demo-20260102-030405");
  manager.initialize(dir.path(), "analysis/demo-20260102-030405");
  std::set<std::string> allowed{"stage", "total_stages"};
  const Json values = manager.get_context_for_prompt();
  for (const auto& [key, value] : values.items()) allowed.insert(key);

  const util::Regex variable(R"(\{\{([A-Za-z0-9_]+)\}\})");
  const util::Regex gate_words("TODO|TBD|will be analyzed", util::Regex::IGNORECASE);
  for (const auto& id : list_fragments("analyze-project")) {
    SCOPED_TRACE(id);
    const std::string text = get_prompt_fragment("analyze-project", id);
    EXPECT_FALSE(has_headblock(text));
    const std::string body = render_prompt(text, Json::object());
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
  const util::Regex variable(R"(\{\{([A-Za-z0-9_]+)\}\})");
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
    for (const auto& name : std::set<std::string>(allowed)) allowed.insert(upper(name));
    // The constitution command renders its fragments with its own five
    // values only, so a variable must be one of them too.
    if (wf == "constitution") {
      std::erase_if(allowed, [](const std::string& name) { return CONSTITUTION_VALUES.count(name) == 0; });
    }

    const std::string body = render_prompt(parsed.content, Json::object());
    EXPECT_EQ(body.find("{{include:"), std::string::npos) << "an include was not expanded";
    for (const auto& m : variable.find_all(body)) {
      EXPECT_TRUE(allowed.count(std::string(m.group(1))) == 1) << "{{" << m.group(1) << "}}";
    }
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

  SkillResponse answer(const std::string& wf, std::int64_t stage, const std::string& source = "cli") {
    std::optional<std::string> feature_dir;
    const StageDefinition* def = stage_of(wf, static_cast<std::size_t>(stage - 1));
    if (def != nullptr && def->requires_folder) feature_dir = "specs/001-demo";
    Json args = Json::object();
    if (wf == "specify" && stage == 3) args["feature"] = "Users export reports";
    return SkillExecutor(repo.path())
        .execute(SkillRequest(wf, stage, feature_dir, std::nullopt, "json", false, std::nullopt, std::nullopt, source,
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
      const SkillResponse r = answer(wf, static_cast<std::int64_t>(i) + 1);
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
      if (!is_safe_name(name)) continue;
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
      const SkillResponse r =
          loop ? SkillExecutor(repo.path())
                     .execute(SkillRequest(wf, stage, "specs/001-demo", std::nullopt, "json", false, std::nullopt,
                                           std::nullopt, "mcp"))
               : answer(wf, stage, "mcp");
      ASSERT_TRUE(r.output.has_value());
      const Json& call = (*r.output)["completion_command"];
      ASSERT_TRUE(call.is_object()) << call.dump();
      EXPECT_EQ(call["tool"], "quenz_brolt_update_stage");
      EXPECT_EQ(call["params"]["stage_id"], stage_id_for(stage));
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
}  // namespace quenz_brolt::core
