/*
 * Runs the program with its general options and checks exit status, stdout and stderr as a caller
 * sees them. The largest test ties the help texts to the shipped prompts: it first gathers the
 * command-line arguments that the prompts' YAML front matter declares, grouped by workflow, then
 * runs each workflow's help and looks them up there. A prompt that gains an argument, a default or
 * an allowed value therefore fails here until the help lists it.
 */
#include "support/support.hpp"
#include "util/files.hpp"
#include "util/pytext.hpp"
#include "util/yaml.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>

namespace quenz_brolt {
namespace {

using testing::run_program;

TEST(Entry, VersionAndHelp) {
  auto v = run_program({"--version"});
  EXPECT_EQ(v.status, 0);
  // `rfind` from position 0 matches only at the start, so the version number itself is left open.
  EXPECT_EQ(v.out.rfind("quenz-brolt ", 0), 0u);
  EXPECT_EQ(v.err, "");
  auto h = run_program({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("quenz-brolt"), std::string::npos);
}

TEST(Entry, UnknownCommandIsOneLineOnStderr) {
  auto r = run_program({"no-such-command"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: no such command 'no-such-command' (run 'quenz-brolt --help' for the list)\n");
}

TEST(Entry, UnknownOptionIsOneLineOnStderr) {
  auto r = run_program({"--no-such-option"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
  // The first newline must be the last character, which means exactly one line. The prefix check
  // before it rules out empty text, for which both sides would wrap to the same value.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
}

TEST(Entry, TrailingCommentIsIgnored) {
  // As an agent runs a printed command without a shell.
  auto r = run_program({"--version", "#", "->", "02-next"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("quenz-brolt ", 0), 0u);
  EXPECT_EQ(r.err, "");
}

TEST(Entry, InitHelpListsTheAgents) {
  const auto r = run_program({"init", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Agent to set up: claude, cursor-agent, windsurf, copilot, opencode, kilocode, auggie, "
                       "antigravity, gemini, qwen, codex, roo, codebuddy, amp, q"),
            std::string::npos)
      << r.out;
}

// Every workflow argument a shipped prompt reads from the command line is
// listed by the workflow's --help, with the values and the default the
// prompt gives it.
TEST(Entry, StagedHelpListsTheWorkflowOptionsThePromptsAskFor) {
  namespace fs = std::filesystem;
  // An empty `default_` means that no prompt gives a default, and the help line is then not
  // checked for one.
  struct Argument {
    std::string default_;
    std::vector<std::string> allowed;
  };
  // Options of every staged command, and the workflows with a command of their own.
  const std::set<std::string> own = {"input", "feature", "jira", "scope", "wiki_dir"};
  const std::set<std::string> other_commands = {"constitution", "analyze-project"};
  std::map<std::string, std::map<std::string, Argument>> asked;
  for (const auto& folder : fs::directory_iterator(fs::path(QB_SOURCE_DIR) / "assets" / "prompts")) {
    const std::string workflow = folder.path().filename().string();
    if (!folder.is_directory() || other_commands.count(workflow) != 0) continue;
    for (const auto& file : fs::directory_iterator(folder.path())) {
      const std::string text = util::read_file(file.path()).value_or("");
      if (text.rfind("---\n", 0) != 0) continue;
      // The search starts at 3, the newline ending the opening "---", so that an empty block is
      // closed by the very next line.
      const auto end = text.find("\n---\n", 3);
      ASSERT_NE(end, std::string::npos) << file.path();
      // The length `end - 3` keeps the final newline: in "---\na: 1\n---\n" `end` is 8, and five
      // characters from position 4 give "a: 1\n".
      const util::Json front = util::load_yaml(text.substr(4, end - 3));
      const util::Json* dynamic = front.contains("context") && front["context"].contains("dynamic")
                                      ? &front["context"]["dynamic"]
                                      : nullptr;
      if (dynamic == nullptr) continue;
      for (const auto& entry : *dynamic) {
        if (entry.value("source", "") != "cli_arg" || own.count(entry.value("key", "")) != 0) continue;
        // `operator[]` creates the entry even when neither default nor allowed values follow, so
        // the option itself must still be listed.
        Argument& a = asked[workflow][entry["key"].get<std::string>()];
        if (entry.contains("default")) a.default_ = util::py_str(entry["default"]);
        // Each allowed value must load as text. An unquoted yes or no would arrive as a boolean
        // and make this conversion throw.
        if (entry.contains("allowed")) a.allowed = entry["allowed"].get<std::vector<std::string>>();
      }
    }
  }
  // Without this check, an empty collection would let the loops below pass without testing
  // anything.
  ASSERT_FALSE(asked.empty());
  for (const auto& [workflow, arguments] : asked) {
    const auto r = run_program({workflow, "--help"});
    EXPECT_EQ(r.status, 0);
    for (const auto& [key, a] : arguments) {
      SCOPED_TRACE(workflow + " " + key);
      // The two spaces and the "=" mark off the whole name, so a longer option with the same
      // beginning doesn't match. A key `concern_type` is looked up as "  --concern-type=".
      const std::string option = "  --" + util::replace_all(key, "_", "-") + "=";
      const auto at = r.out.find(option);
      ASSERT_NE(at, std::string::npos) << r.out;
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      if (!a.default_.empty()) EXPECT_NE(line.find("(default: " + a.default_ + ")"), std::string::npos) << line;
      for (const auto& value : a.allowed) EXPECT_NE(line.find(value), std::string::npos) << line;
    }
  }
  // The stage option reads as what it takes.
  const auto plan = run_program({"plan", "--help"});
  EXPECT_NE(plan.out.find("  --stage N                   Stage number, a positive integer"), std::string::npos)
      << plan.out;
  // This is the largest signed 64-bit integer; the help must not show it as an upper bound.
  EXPECT_EQ(plan.out.find("9223372036854775807"), std::string::npos);
}

}  // namespace
}  // namespace quenz_brolt
