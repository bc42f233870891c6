/*
 * Reads staged workflow calls and runs them, and mounts the commands that update and list stage
 * status. A workflow call reaches run_staged_call as a StagedCall, built either by
 * plain_staged_call straight from argv or by the callback of mount_staged_parser. The plain reader
 * gives up on anything unusual, so the two must agree wherever it does answer. run_staged_call
 * then sorts the call into a feature folder, a JSON context and options for the core. Usage errors
 * found after parsing are thrown as CLI11 exceptions.
 */
#include "cli/stage_commands.hpp"

#include "commands/survey_driver/survey_driver.hpp"
#include "core/stage/stage_status.hpp"
#include "core/stage/stages.hpp"
#include "util/pytext.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::cli {

namespace {

using Json = nlohmann::ordered_json;

// Targets the parser writes to. A plain value cannot tell an option left out from one given its
// default, so the callback asks the command's counts before it copies a value into the call.
struct StagedArgs {
  std::int64_t stage = 0;
  std::string feature;
  std::string scope;
  std::string jira;
  std::string input;
  std::string wiki_dir;
  bool json = false;
  bool dry_run = false;
};

// The value options of a staged workflow command and their places in a call.
struct ValueOption {
  std::string_view name;
  // A pointer to member, so that one loop can fill whichever field of the call belongs to the
  // option found.
  std::optional<std::string> StagedCall::*value;
};
// Used by plain_staged_call. An option absent from this table makes that function return nullopt,
// which leaves the line to the parser.
constexpr ValueOption VALUE_OPTIONS[] = {
    {"--feature", &StagedCall::feature}, {"--scope", &StagedCall::scope},   {"--jira", &StagedCall::jira},
    {"--input", &StagedCall::input},     {"--wiki-dir", &StagedCall::wiki_dir},
};

// A stage number as the parser surely reads it: 1 to 18 decimal digits
// without a leading zero.
std::optional<std::int64_t> plain_stage(std::string_view text) {
  // 18 digits always fit in 64 bits, whose largest signed value has 19, so the conversion cannot
  // overflow. "0", "007" and "+3" are refused here and left to the parser.
  if (text.empty() || text.size() > 18 || text[0] < '1' || text[0] > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_staged_workflow(std::string_view name) {
  for (const auto& c : command_table()) {
    // A workflow is recognised by its mount function in the command table, so a new entry mounted
    // this way is known here without a second list of names.
    if (c.mount == mount_staged_workflow && name == c.name) return true;
  }
  return false;
}

// A value given only when its option was on the command line.
std::optional<std::string> given(const CLI::App& command, const char* option, const std::string& value) {
  // An option given with an empty value still comes back as an empty string, not as nullopt.
  if (command.count(option) == 0) return std::nullopt;
  return value;
}

// An integer when the whole text is one (an optional "-" and ASCII digits),
// else the text.
Json typed_value(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const char* digits = !text.empty() && text[0] == '-' ? first + 1 : first;
  // A lone "-" leaves no digits and stays text, as does an empty string; "1.5" stays text because
  // of the dot.
  if (digits == last || !std::all_of(digits, last, [](char c) { return c >= '0' && c <= '9'; })) return text;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // Digits too large for 64 bits stay text instead of being cut: 99999999999999999999 is kept as a
  // string, while "-12" becomes the number -12 and "007" becomes 7.
  if (ec != std::errc() || ptr != last) return text;
  return value;
}

// The further options "--name=value", "--name value" and "--name" (true) as
// workflow arguments, hyphens in names turned into underscores.
Json workflow_arguments(const std::vector<std::string>& extras) {
  Json arguments = Json::object();
  for (std::size_t i = 0; i < extras.size(); ++i) {
    const std::string& word = extras[i];
    // An argument must start with a named option: "foo", a bare "--" and "--=x" are refused. The
    // size test comes before word[2], which a two-character word does not have.
    if (!util::starts_with(word, "--") || word.size() == 2 || word[2] == '=') {
      throw CLI::ExtrasError("The following argument was not expected: " + word, CLI::ExitCodes::ExtrasError);
    }
    const std::size_t equals = word.find('=');
    // For "--target-coverage=80" the "=" is at index 17, so 15 characters are taken from index 2
    // and the name becomes target_coverage.
    std::string name = util::replace_all(word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2),
                                         "-", "_");
    if (equals != std::string::npos) {
      // Assignment replaces an earlier value, so of a name given twice the last one counts.
      arguments[name] = typed_value(word.substr(equals + 1));
    } else if (i + 1 < extras.size() && !util::starts_with(extras[i + 1], "--")) {
      // Only a following word that starts with "--" is not taken as the value, so "--offset -3"
      // gives the number -3. The increment keeps the loop from reading the value again as an
      // option.
      arguments[name] = typed_value(extras[++i]);
    } else {
      arguments[name] = true;
    }
  }
  return arguments;
}

// Throws the type CLI11 uses for its own failed checks, for rules that can be tested only once the
// options are parsed together.
[[noreturn]] void usage_error(const std::string& message) {
  throw CLI::ValidationError(message, CLI::ExitCodes::ValidationError);
}

// The one value of two ways to give it (a positional word and an option).
std::optional<std::string> one_of_two(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                      const char* what) {
  // The same value given both ways is accepted; only two different ones are an error. When neither
  // is given, the result is nullopt and the caller decides whether that is allowed.
  if (a && b && *a != *b) usage_error("the " + std::string(what) + " is given twice: '" + *a + "' and '" + *b + "'");
  return a ? a : b;
}

// The workflow arguments the shipped prompts ask for, per workflow, as
// --help lists them; they reach the stage as further --name=value options.
struct WorkflowOption {
  std::string_view workflow;
  std::string_view option;
  std::string_view text;
};

// Help text only: staged_footer is the one reader, and no argument is checked against this table.
// An entry whose workflow differs from the sub-command's name is not shown.
constexpr WorkflowOption WORKFLOW_OPTIONS[] = {
    {"specify", "--short-name=NAME",
     "Short name of the feature's branch and folder; without it one is derived (default: none)"},
    {"review", "--iterations=N", "Review rounds done so far (default: 0)"},
    {"review", "--focus=AREA", "all, security, correctness or integration (default: all)"},
    {"tests", "--iterations=N", "Test rounds done so far (default: 0)"},
    {"tests", "--target-coverage=PERCENT",
     "Coverage to reach; auto: the constitution's threshold, else 80 (default: auto)"},
    {"tests", "--test-type=TYPE", "unit, integration or both (default: both)"},
    {"sync-docs", "--iterations=N", "Update rounds done so far (default: 0)"},
    {"understand", "--path=PATH", "Part of the repository to understand (default: .)"},
    {"understand", "--level=LEVEL", "file, module or project (default: project)"},
    {"understand", "--include-tests=ANSWER", "yes or no (default: no)"},
    {"generate-guidelines", "--sources=FOLDER", "Folder of the documents and reference projects"},
    {"generate-guidelines", "--profile=PROFILE",
     "corporate or personal (default: the active profile of memory/config.json)"},
    {"generate-guidelines", "--target=TARGET", "overrides or base (default: overrides)"},
    {"wikiforge", "--priority=P", "P1, P2 or P3: how much of the wiki to write (default: P3)"},
};

// The help's closing lines: the workflow's own options, then the rule for all others.
std::string staged_footer(std::string_view workflow) {
  std::string footer;
  for (const auto& o : WORKFLOW_OPTIONS) {
    if (o.workflow != workflow) continue;
    if (footer.empty()) footer = "Workflow options:\n";
    std::string line = "  " + std::string(o.option);
    // Pads the option to column 30 so the descriptions line up: "  --focus=AREA" has 14 characters
    // and gets 16 spaces. A longer one still gets one space, and the test also keeps the unsigned
    // subtraction from wrapping.
    line.append(line.size() < 30 ? 30 - line.size() : 1, ' ');
    footer += line + std::string(o.text) + "\n";
  }
  // The blank line separates the two parts; a workflow without entries shows just the closing
  // sentence.
  if (!footer.empty()) footer += "\n";
  return footer + "Further --name=value options are passed to the stage as workflow arguments.";
}

}  // namespace

void mount_staged_parser(CLI::App& command, std::function<void(StagedCall)> run) {
  auto args = std::make_shared<StagedArgs>();
  // Unknown options are collected instead of refused. They travel in the call's extras, and
  // workflow_arguments checks their form later.
  command.allow_extras();
  // A number below 1 is refused by the stage itself ("Invalid stage", or
  // "stage must be a positive integer" on the JSON road), not as a usage error.
  command
      .add_option("--stage", args->stage, "Stage number, a positive integer (default: from the workflow's state file)")
      ->type_name("N");
  command.add_option("--feature", args->feature,
                     "Feature folder (a name under specs/ or a path); any other text is the feature description");
  command.add_flag("--json", args->json, "Answer with the stage's JSON document instead of a text box");
  command.add_option("--scope", args->scope, "Scope of the run (default: A)");
  command.add_option("--jira", args->jira, "Issue key");
  command.add_option("--input", args->input, "User input for the stage");
  command.add_flag("--dry-run", args->dry_run, "Check the stage without loading its prompt; record nothing");
  command.add_option("--wiki-dir", args->wiki_dir, "Wiki folder (default: wiki)");
  command.footer(staged_footer(command.get_name()));
  // Holds the command by reference to ask for its name and counts, so the App must still exist
  // when the callback runs.
  command.callback([args, run = std::move(run), &command] {
    StagedCall call;
    call.workflow = command.get_name();
    // Without this test the initial 0 of a stage left out would look like a requested stage 0.
    if (command.count("--stage") != 0) call.stage = args->stage;
    call.feature = given(command, "--feature", args->feature);
    call.scope = given(command, "--scope", args->scope);
    call.jira = given(command, "--jira", args->jira);
    call.input = given(command, "--input", args->input);
    call.wiki_dir = given(command, "--wiki-dir", args->wiki_dir);
    call.json = args->json;
    call.dry_run = args->dry_run;
    // The words the parser did not recognise, in command-line order, which workflow_arguments
    // needs to pair a name with the value after it.
    call.extras = command.remaining();
    run(std::move(call));
  });
}

void mount_staged_workflow(CLI::App& command, RunState& state) {
  mount_staged_parser(command, [&state](const StagedCall& call) { state.exit_code = run_staged_call(call); });
}

std::optional<StagedCall> plain_staged_call(int argc, char** argv) {
  // The first word must be the workflow itself; an option before it already sends the line to the
  // parser.
  if (argc < 2 || !is_staged_workflow(argv[1])) return std::nullopt;
  StagedCall call;
  call.workflow = argv[1];
  bool stage_given = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view word = argv[i];
    const std::size_t equals = word.find('=');
    // Without "=" the position is npos, and substr then gives the whole word.
    const std::string_view name = word.substr(0, equals);
    // The value after "=", or the next word; none that is empty or could be an option.
    const auto value = [&]() -> std::optional<std::string_view> {
      std::string_view v;
      if (equals != std::string_view::npos) {
        v = word.substr(equals + 1);
      } else if (i + 1 < argc) {
        // Moves the outer loop past the value, so the lambda may be called just once per option.
        v = argv[++i];
      }
      // Returning nullopt makes the whole line fall to the parser, as for "--input -x", rather
      // than guessing whether the word is a value or an option.
      if (v.empty() || v[0] == '-') return std::nullopt;
      return v;
    };
    // A flag with a value, such as "--json=true", does not match here, nor in the option table
    // below, and so goes to the parser.
    if (equals == std::string_view::npos && (name == "--json" || name == "--dry-run")) {
      bool& flag = name == "--json" ? call.json : call.dry_run;
      // A repeated flag is left to the parser too; the flag's own value serves as the mark that it
      // was seen.
      if (flag) return std::nullopt;
      flag = true;
      continue;
    }
    if (name == "--stage") {
      const auto v = value();
      const auto stage = v ? plain_stage(*v) : std::nullopt;
      if (stage_given || !stage) return std::nullopt;
      stage_given = true;
      call.stage = stage;
      continue;
    }
    const auto option = std::find_if(std::begin(VALUE_OPTIONS), std::end(VALUE_OPTIONS),
                                     [&](const ValueOption& o) { return o.name == name; });
    if (option == std::end(VALUE_OPTIONS)) return std::nullopt;
    std::optional<std::string>& slot = call.*(option->value);
    const auto v = value();
    // A filled slot means the option came earlier on the line. Repeats are not settled here but
    // left to the parser.
    if (slot || !v) return std::nullopt;
    slot = std::string(*v);
  }
  return call;
}

int run_staged_call(const StagedCall& call) {
  Json context = Json::object();
  std::optional<std::string> feature_dir;
  if (call.feature) {
    // --feature has two meanings: a feature folder goes to the core as the directory, and any
    // other text goes into the context as the feature description. One call therefore sets at most
    // one of the two from this option.
    if (core::stage::names_feature_folder(*call.feature)) {
      feature_dir = call.feature;
    } else {
      context["feature"] = *call.feature;
    }
  }
  if (call.jira) context["jira"] = *call.jira;
  if (call.scope) context["scope"] = *call.scope;
  if (call.wiki_dir) context["wiki_dir"] = *call.wiki_dir;
  // Throws on a malformed extra word, before the stage is run.
  const Json arguments = workflow_arguments(call.extras);
  // Copied last, so a further option replaces a context entry of the same name: --scope_x=1 adds
  // scope_x, while --wiki_dir=docs takes the place of wiki_dir.
  for (const auto& [name, value] : arguments.items()) context[name] = value;

  core::stage::StagedOptions options;
  options.user_input = call.input;
  options.dry_run = call.dry_run;
  const bool ok = core::stage::run_staged_command(call.workflow, call.stage, feature_dir, context,
                                                  call.json ? "json" : "text", options);
  return ok ? 0 : 1;
}

// Accepts the workflow and the stage as positional words or as options: "specify 03" and "--prompt
// specify --stage 03" lead to the same update. one_of_two merges each pair and refuses values that
// contradict each other.
void mount_update_stage(CLI::App& command, RunState& state) {
  struct Args {
    std::string workflow;
    std::string stage_id;
    std::string prompt;
    std::string stage;
    std::string status;
    std::string artifacts;
    std::string feature;
    std::string wiki_dir;
  };
  auto args = std::make_shared<Args>();
  command.add_option("workflow", args->workflow, "Workflow id");
  command.add_option("stage_id", args->stage_id, "Stage id, short id (03) or number");
  command.add_option("--prompt", args->prompt, "Workflow id (the hook form of the first argument)");
  command.add_option("--stage", args->stage, "Stage id, short id or number (default: the recorded current stage)");
  // A status outside this set fails during parsing, so the callback does not run and no stage is
  // updated.
  command.add_option("--status", args->status, "New status")
      ->required()
      ->check(CLI::IsMember({"completed", "skipped", "failed", "pending", "in_progress"}));
  command.add_option("--artifacts", args->artifacts, "Artifacts written by the stage, separated by commas");
  command.add_option("--feature", args->feature, "Feature folder (default: the current branch's)");
  command.add_option("--wiki-dir", args->wiki_dir, "Wiki folder (default: wiki)");
  command.callback([args, &state, &command] {
    const auto workflow = one_of_two(given(command, "workflow", args->workflow),
                                     given(command, "--prompt", args->prompt), "workflow");
    // Neither form can be marked as required on its own, since the other would do, so a missing
    // workflow is noticed only here. usage_error does not return, which makes the dereference
    // below valid.
    if (!workflow) usage_error("a workflow is required: update-stage <workflow> <stage-id> --status <status>");
    // A missing stage is no error at this point: it is passed on as nullopt, like the optional
    // values after it.
    core::stage::UpdateStageArgs update{
        .workflow = *workflow,
        .stage = one_of_two(given(command, "stage_id", args->stage_id), given(command, "--stage", args->stage),
                            "stage"),
        .status = args->status,
        .artifacts = given(command, "--artifacts", args->artifacts),
        .feature_dir = given(command, "--feature", args->feature),
        .wiki_dir = given(command, "--wiki-dir", args->wiki_dir),
        .analysis_stage = commands::survey_driver::recorded_stage_of};
    state.exit_code = core::stage::run_update_stage(update) ? 0 : 1;
  });
}

// The workflow is required and copied as it is, while the two folders go through given(), so that
// one left out arrives as nullopt rather than as an empty path.
void mount_list_stages(CLI::App& command, RunState& state) {
  struct Args {
    std::string workflow;
    std::string feature;
    std::string wiki_dir;
    bool json = false;
  };
  auto args = std::make_shared<Args>();
  command.add_option("workflow", args->workflow, "Workflow id")->required();
  command.add_option("--feature", args->feature, "Feature folder (default: the current branch's)");
  command.add_option("--wiki-dir", args->wiki_dir, "Wiki folder (default: wiki)");
  command.add_flag("--json", args->json, "Answer with a JSON document");
  command.callback([args, &state, &command] {
    const core::stage::ListStagesArgs list{.workflow = args->workflow,
                                    .feature_dir = given(command, "--feature", args->feature),
                                    .wiki_dir = given(command, "--wiki-dir", args->wiki_dir),
                                    .json = args->json};
    state.exit_code = core::stage::run_list_stages(list) ? 0 : 1;
  });
}

}  // namespace quenz_brolt::cli
