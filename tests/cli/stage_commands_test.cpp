/*
 * Checks that plain_staged_call, which reads simple command lines directly, agrees with the CLI11
 * parser set up by mount_staged_parser. One test feeds the same words to both readers and compares
 * the calls; the other lists lines that the direct reader must decline by returning nothing. Both
 * readers get their arguments through argv_of, from a vector of words that must outlive the
 * pointers.
 */
#include "cli/stage_commands.hpp"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quenz_brolt::cli {
namespace {

// The pointers lead into the strings of words, so the vector must be neither resized nor destroyed
// while argv is in use; hence the reference parameter.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return argv;
}

// The call the option parser reads from the words, mounted as the program
// mounts a named command; none for a usage error.
std::optional<StagedCall> parsed(std::vector<std::string> words) {
  CLI::App app("test", "quenz-brolt");
  app.require_subcommand(0, 1);
  std::optional<StagedCall> got;
  // The subcommand takes its name from the second word, so one helper serves whichever workflow a
  // test line names, but a line needs at least two words or at() throws. The callback writes to
  // got by reference, which holds because it is used while parse runs.
  mount_staged_parser(*app.add_subcommand(words.at(1), "workflow"), [&](StagedCall call) { got = std::move(call); });
  std::vector<char*> argv = argv_of(words);
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError&) {
    // CLI11 also reports a help request as a ParseError, so help gives no call either.
    return std::nullopt;
  }
  return got;
}

std::optional<StagedCall> plain(std::vector<std::string> words) {
  std::vector<char*> argv = argv_of(words);
  return plain_staged_call(static_cast<int>(argv.size()), argv.data());
}

// The plain lines are read without the parser, and as the parser reads them.
TEST(PlainStagedCall, ReadsAsTheParser) {
  // The values include blanks, "=", a comma, a leading "#" and words that are themselves command
  // names, each of which must be taken as plain text after its option. The last stage has 18
  // digits, the longest number tried here.
  const std::vector<std::vector<std::string>> lines = {
      {"quenz-brolt", "specify", "--stage=1", "--json"},
      {"quenz-brolt", "specify", "--stage", "3"},
      {"quenz-brolt", "plan"},
      {"quenz-brolt", "plan", "--stage=2", "--feature=specs/001-a b", "--json"},
      {"quenz-brolt", "plan", "--feature", "specs/001-a", "--stage", "12"},
      {"quenz-brolt", "specify", "--feature", "Users log in with --sso", "--jira=AB-1"},
      {"quenz-brolt", "specify", "--feature", "specify"},
      {"quenz-brolt", "specify", "--feature", "plan", "--stage=2"},
      {"quenz-brolt", "wikiforge", "--wiki-dir=docs/wiki", "--stage=4", "--dry-run"},
      {"quenz-brolt", "implement", "--scope=B", "--input", "a=b, c", "--json"},
      {"quenz-brolt", "rapid", "--input=#1 first", "--stage=1"},
      {"quenz-brolt", "review", "--stage=999999999999999999"},
  };
  for (const auto& line : lines) {
    const auto fast = plain(line);
    // Must come before the comparison: two empty optionals are equal, so a line refused by both
    // readers would otherwise pass.
    ASSERT_TRUE(fast.has_value()) << testing::PrintToString(line);
    EXPECT_EQ(fast, parsed(line)) << testing::PrintToString(line);
  }
  // Agreement alone would not show a mistake shared by both readers, so one call is also checked
  // field by field.
  const auto call = plain({"quenz-brolt", "plan", "--feature", "specs/001-a", "--stage", "12"});
  EXPECT_EQ(call->workflow, "plan");
  EXPECT_EQ(call->stage, 12);
  EXPECT_EQ(call->feature, "specs/001-a");
  EXPECT_FALSE(call->json);
}

// Every other line is left to the parser: help, unknown or repeated options,
// workflow arguments, values that are empty or look like options, stage
// numbers the parser may read otherwise, commands that are no workflow.
TEST(PlainStagedCall, LeavesEveryOtherLineToTheParser) {
  // The 19-digit stage would still fit a signed 64-bit number, yet it is declined: together with
  // the 18-digit one above it marks the limit. Likewise "01", "0x10" and "+1" are declined rather
  // than read as numbers.
  const std::vector<std::vector<std::string>> lines = {
      {"quenz-brolt"},
      {"quenz-brolt", "update-stage", "plan", "02", "--status", "completed"},
      {"quenz-brolt", "init"},
      {"quenz-brolt", "specify", "--help"},
      {"quenz-brolt", "specify", "-h"},
      {"quenz-brolt", "specify", "--short-name=auth"},
      {"quenz-brolt", "review", "--iterations", "2"},
      {"quenz-brolt", "specify", "positional"},
      {"quenz-brolt", "specify", "--json", "--json"},
      {"quenz-brolt", "specify", "--json=true"},
      {"quenz-brolt", "specify", "--stage=1", "--stage=2"},
      {"quenz-brolt", "specify", "--stage=01"},
      {"quenz-brolt", "specify", "--stage=0"},
      {"quenz-brolt", "specify", "--stage=0x10"},
      {"quenz-brolt", "specify", "--stage=+1"},
      {"quenz-brolt", "specify", "--stage=-1"},
      {"quenz-brolt", "specify", "--stage=1000000000000000000"},
      {"quenz-brolt", "specify", "--stage"},
      {"quenz-brolt", "specify", "--feature="},
      {"quenz-brolt", "specify", "--feature=-x"},
      {"quenz-brolt", "specify", "--feature", "--json"},
      {"quenz-brolt", "tests", "--input", "--stage", "--json"},
      {"quenz-brolt", "specify", "--feature"},
      {"quenz-brolt", "specify", "--feature=a", "--feature=b"},
      {"quenz-brolt", "specify", "--"},
      {"quenz-brolt", "specify", "--stage=1", "--json", "extra"},
  };
  // Checks only that the direct reader declines; what the parser makes of these lines is not
  // tested here.
  for (const auto& line : lines) EXPECT_FALSE(plain(line).has_value()) << testing::PrintToString(line);
}

}  // namespace
}  // namespace quenz_brolt::cli
