/*
 * Runs the constitution command against a temporary project and asset tree and compares the text
 * it prints with the expected boxes. The fixture writes three numbered prompt fragments, each
 * serving as one stage, and run() calls run_constitution with a console that writes to a string.
 * The later tests call the detail helpers directly, to pin down the default principles, their form
 * inside a prompt and the choice of a stage's title. The fixture changes the working folder and
 * the assets base of the process, so its tests depend on the guards that it holds.
 */
#include "commands/constitution.hpp"

#include "core/assets/templates.hpp"
#include "support/support.hpp"
#include "util/console.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

namespace quenz_brolt::commands::constitution {
namespace {

namespace fs = std::filesystem;
using testing::CwdGuard;
using testing::TempDir;

// A project folder "proj" and an asset tree with the three fragments.
class Constitution : public ::testing::Test {
 protected:
  // The number of fragments gives the number of stages, here three. The second has no heading, so
  // its title "Principles" comes from the file name. The third has an indented heading below an
  // introductory line, with a placeholder in it, to show that the title is found, trimmed and
  // filled in.
  void SetUp() override {
    t.write("assets/prompts/constitution/01-agents-guide.md",
            "# Agents Guide\n\nCheck AGENTS.md in {{project_path}} (stage {{stage}} of {{total_stages}}).\n");
    t.write("assets/prompts/constitution/02-principles.md", "Collect the principles ({{source}}):\n{{principles}}\n");
    t.write("assets/prompts/constitution/03-generate.md",
            "Intro line\n   # Write {{project_path}}/memory/constitution.md  \nSource: {{source}}\n");
    fs::create_directories(t / "proj");
  }

  // Checks the command's result as well as returning its text. The check does not stop the test,
  // so a wrong result is reported along with any difference in the output.
  std::string run(ConstitutionArgs args, bool want_ok = true) {
    std::ostringstream out;
    util::Console console(out, false, 80);
    EXPECT_EQ(run_constitution(args, console), want_ok);
    return out.str();
  }

  // The order of these members matters. The folder comes first because the other two are built
  // from its path, and since members are destroyed in reverse, the guards go while the folder
  // still exists.
  TempDir t;
  CwdGuard cwd{t.path()};
  core::assets::ScopedAssetsBase assets{t / "assets"};
};

// With both principles and defaults given, the next command carries --defaults, and the text
// "ignored" appears nowhere. The NEXT line is longer than the box and runs past its right edge
// instead of being wrapped.
TEST_F(Constitution, StageOneNamesStageTwoWithDefaults) {
  EXPECT_EQ(run({.stage = 1, .principles = "ignored", .defaults = true, .path = "proj"}), R"(+------------------------------------------------------------------+
| STAGE: 1/3 - Agents Guide                                        |
|                                                                  |
| # Agents Guide                                                   |
|                                                                  |
| Check AGENTS.md in proj (stage 1 of 3).                          |
|                                                                  |
|                                                                  |
| NEXT: quenz-brolt constitution --stage=2 --defaults  # or --principles='...' |
+------------------------------------------------------------------+
)");
}

// Given text wins over the defaults: the source reads "User input (CLI)" and no list of defaults
// is printed before the box. In the second run the empty principles leave a blank line where the
// placeholder stood, so three blank lines precede NEXT instead of two.
TEST_F(Constitution, StageTwoTakesTheTextOverTheDefaults) {
  EXPECT_EQ(run({.stage = 2, .principles = "- Tests first", .defaults = true, .path = "proj"}), R"(+------------------------------------------------------------------+
| STAGE: 2/3 - Principles                                          |
|                                                                  |
| Collect the principles (User input (CLI)):                       |
| - Tests first                                                    |
|                                                                  |
|                                                                  |
| NEXT: quenz-brolt constitution --stage=3                         |
+------------------------------------------------------------------+
)");
  // Neither: empty principles from the user.
  EXPECT_EQ(run({.stage = 2, .principles = "", .path = "proj"}), R"(+------------------------------------------------------------------+
| STAGE: 2/3 - Principles                                          |
|                                                                  |
| Collect the principles (User input):                             |
|                                                                  |
|                                                                  |
|                                                                  |
| NEXT: quenz-brolt constitution --stage=3                         |
+------------------------------------------------------------------+
)");
}

// When the defaults are used, the command first prints their list and a notice, then the box. The
// expected list is produced by display_defaults itself, so this test covers the order and the box,
// while DefaultPrinciples checks the wording.
TEST_F(Constitution, StageTwoWithTheDefaults) {
  const std::string out = run({.stage = 2, .defaults = true, .path = "proj"});
  std::ostringstream listed;
  util::Console console(listed, false, 80);
  detail::display_defaults(console);
  const std::string head = listed.str() + "[i] Applied default constitution principles.\n\n";
  // Stops the test on a mismatch, since taking the rest after head would throw if the output were
  // shorter than head.
  ASSERT_EQ(out.substr(0, head.size()), head);
  const std::string box = out.substr(head.size());
  // A box line is 68 characters and a newline, so 2 * 69 takes the top border and the title line.
  EXPECT_EQ(box.substr(0, 2 * 69), "+------------------------------------------------------------------+\n"
                                   "| STAGE: 2/3 - Principles                                          |\n");
  // The blank line below the first one comes from the newline that starts the formatted
  // principles. The box leaves 64 columns for text, and "- Good Engineering: MUST follow
  // established software engineering" fills them exactly, so the rest moves to the next line.
  EXPECT_NE(box.find("| Collect the principles (Defaults (--defaults flag)):             |\n"
                     "|                                                                  |\n"
                     "| Engineering Principles:                                          |\n"
                     "| - Good Engineering: MUST follow established software engineering |\n"
                     "| principles (SOLID, DRY, separation of concerns)                  |\n"),
            std::string::npos)
      << box;
  EXPECT_NE(box.find("| NEXT: quenz-brolt constitution --stage=3                         |\n"), std::string::npos);
}

// The source is "User input" here although defaults is set, unlike in stage 2. The title loses the
// heading's mark and surrounding blanks, while the body keeps the line with its indentation. With
// no stage left, NEXT points to another command.
TEST_F(Constitution, LastStageNamesTheSpecifyCommand) {
  EXPECT_EQ(run({.stage = 3, .defaults = true, .path = "proj"}), R"(+------------------------------------------------------------------+
| STAGE: 3/3 - Write proj/memory/constitution.md                   |
|                                                                  |
| Intro line                                                       |
|    # Write proj/memory/constitution.md                           |
| Source: User input                                               |
|                                                                  |
|                                                                  |
| NEXT: Workflow complete - Run /quenz-brolt.specify next          |
+------------------------------------------------------------------+
)");
}

TEST_F(Constitution, StageOutOfRange) {
  // One below the first stage, one above the last, and a negative number; the same error box is
  // expected for each.
  for (long long stage : {0LL, 4LL, -1LL}) {
    EXPECT_EQ(run({.stage = stage, .path = "proj"}, false), R"(+------------------------------------------------------------------+
| ERROR: Invalid stage                                             |
|                                                                  |
| Stage must be between 1 and 3                                    |
|                                                                  |
| RECOVERY: quenz-brolt constitution --stage=1                     |
+------------------------------------------------------------------+
)") << stage;
  }
}

// A finished constitution ends the command early but counts as success: run() still expects true,
// and neither the defaults nor a box is printed, even though stage 2 was asked for with defaults.
TEST_F(Constitution, CompleteConstitutionOnlySaysSo) {
  t.write("proj/memory/constitution.md", "# Constitution\n\n- Tests first\n");
  EXPECT_EQ(run({.stage = 2, .defaults = true, .path = "proj"}),
            "Constitution already complete: proj/memory/constitution.md (edit it to change the principles)\n");
  // An unfinished one does not count.
  t.write("proj/memory/constitution.md", "# [PROJECT_NAME] Constitution\n");
  // The file now has [PROJECT_NAME] still unfilled in its heading, so the command goes on to show
  // the stage as usual.
  EXPECT_NE(run({.stage = 1, .path = "proj"}).find("STAGE: 1/3"), std::string::npos);
}

// An empty path and one left out both mean the working folder, which the fixture has set to the
// temporary folder.
TEST_F(Constitution, WorkingFolderWhenNoPath) {
  const std::string out = run({.stage = 1, .path = ""});
  // The text sought stops before the right border, as the length of the temporary path varies and
  // so does the padding.
  EXPECT_NE(out.find("| Check AGENTS.md in " + t.path().string() + " (stage 1 of 3)."), std::string::npos) << out;
  // A file without any heading still counts as complete, so the check does not depend on a heading
  // being there.
  t.write("memory/constitution.md", "done\n");
  EXPECT_EQ(run({.stage = 1}).rfind("Constitution already complete: " + t.path().string() + "/memory/", 0), 0u);
}

// Without fragments there are no stages, so even stage 1 fails, with its own message rather than
// the one for an invalid stage.
TEST_F(Constitution, FragmentsMissing) {
  fs::remove_all(t / "assets/prompts/constitution");
  EXPECT_EQ(run({.stage = 1}, false), R"(+------------------------------------------------------------------+
| ERROR: No fragments found                                        |
|                                                                  |
| No prompt fragments found for constitution command               |
|                                                                  |
| RECOVERY: quenz-brolt constitution --stage=1                     |
+------------------------------------------------------------------+
)");

  // A single fragment makes a workflow of one stage: the total follows the files found, and stage
  // 1 is then also the last, so NEXT says the workflow is complete.
  t.write("assets/prompts/constitution/01-only.md", "Only {{stage}}/{{total_stages}}\n");
  EXPECT_EQ(run({.stage = 1}), R"(+------------------------------------------------------------------+
| STAGE: 1/1 - Only                                                |
|                                                                  |
| Only 1/1                                                         |
|                                                                  |
|                                                                  |
| NEXT: Workflow complete - Run /quenz-brolt.specify next          |
+------------------------------------------------------------------+
)");
}

TEST_F(Constitution, UnreadableFragment) {
  // Permission bits do not stop root from reading, so the failure could not be brought about.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  // The file stays in the folder and is still counted, so stage 2 is in range and the failure
  // comes only when its text is read. The message names the fragment by folder and file name
  // without ".md".
  fs::permissions(t / "assets/prompts/constitution/02-principles.md", fs::perms::none);
  EXPECT_EQ(run({.stage = 2}, false), R"(+------------------------------------------------------------------+
| ERROR: Fragment not found                                        |
|                                                                  |
| Prompt fragment not found: constitution/02-principles            |
|                                                                  |
| RECOVERY: quenz-brolt constitution --stage=1                     |
+------------------------------------------------------------------+
)");
}

// Fixes the wording and order of the defaults, which the StageTwoWithTheDefaults test relies on
// without checking. The list starts and ends with a blank line. The "Lean & Simple" entry is
// longer than the 200 columns given to the console and is still printed on one line.
TEST(DefaultPrinciples, Listed) {
  std::ostringstream out;
  util::Console console(out, false, 200);
  detail::display_defaults(console);
  EXPECT_EQ(out.str(), R"(
Default Constitution Principles:

  Engineering Principles:
    [ok] Good Engineering - MUST follow established software engineering principles (SOLID, DRY, separation of concerns)
    [ok] Lean & Simple - MUST keep solutions lean and justify complexity - every design decision MUST have a clear value proposition; avoid over-engineering, unnecessary abstractions, or premature optimization
    [ok] Minimal Dependencies - MUST minimize external dependencies - use standard libraries first, evaluate necessity before adding packages
    [ok] Quality Attributes - MUST design for maintainability, modifiability, extensibility, debuggability, and traceability

  Code Quality:
    [ok] Readability First - MUST prioritize code readability over cleverness - clear is better than concise
    [ok] Composition Over Inheritance - SHOULD prefer composition patterns over deep inheritance hierarchies
    [ok] Code Reuse - MUST check for existing methods before creating duplicates - refactor to enable reuse when needed

  Documentation:
    [ok] Self-Documenting Code - MUST write code that explains itself through naming and structure
    [ok] Intent Documentation - MUST document WHY (intent/rationale), not WHAT (implementation details)
    [ok] Selective Comments - MUST document classes, important methods, and complex logic - MUST NOT document entities, DTOs, or trivial code

  Testing & Quality:
    [ok] Test Behavior - MUST write tests that verify behavior, not implementation details
    [ok] Edge Case Coverage - MUST consider all edge cases when writing tests, implementing features, or fixing bugs - test boundaries, null values, empty collections, and error conditions
    [ok] Explicit Error Handling - MUST handle errors explicitly - no silent failures or swallowed exceptions

  Build Quality:
    [ok] Zero Warnings - MUST resolve all build errors and warnings before commit - solutions should be free from compiler/linter warnings
    [ok] Warning-Free Code Generation - MUST generate warning-free code from the start - anticipate and avoid patterns that cause warnings to minimize fix iterations

  Versioning:
    [ok] LTS Versions - SHOULD default to latest LTS (Long-Term Support) versions for languages and frameworks when not specified

)");
}

// Principles grouped in categories get headings, with a blank line between groups; a flat sequence
// becomes a bare list. The grouped form starts with a newline, to set it off from the prompt line
// before it, and the flat form does not.
TEST(FormatPrinciples, MappingAndSequence) {
  const std::string text = detail::format_principles_for_prompt(DEFAULT_PRINCIPLES());
  ASSERT_EQ(text.substr(0, 1), "\n");
  // Checked on the text itself, because reading with getline gives the same lines with or without
  // a final newline.
  EXPECT_NE(text.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(text.substr(1));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Six headings, sixteen principles and five blank lines between the groups make 27. A principle
  // added to the defaults changes this number and may shift the indexes below.
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[0], "Engineering Principles:");
  EXPECT_EQ(lines[1], "- Good Engineering: MUST follow established software engineering principles (SOLID, DRY, "
                      "separation of concerns)");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "Code Quality:");
  EXPECT_EQ(lines[26], "- LTS Versions: SHOULD default to latest LTS (Long-Term Support) versions for languages and "
                       "frameworks when not specified");

  const Principle pairs[] = {{"A", "first"}, {"B", "second"}};
  EXPECT_EQ(detail::format_principles_for_prompt(std::span<const Principle>(pairs)), "- A: first\n- B: second");
  // Nothing to list gives an empty string in both forms, without the leading newline of the
  // grouped one. The span's type chooses the overload.
  EXPECT_EQ(detail::format_principles_for_prompt(std::span<const Principle>()), "");
  EXPECT_EQ(detail::format_principles_for_prompt(std::span<const PrincipleCategory>()), "");
}

// The first line with a single "#" followed by a blank gives the title: in the third case "## Sub"
// and "#NoSpace" are passed over, "# Real one" is taken and "# Later" ignored. Otherwise the title
// comes from the fallback name: "02-define-principles" loses its "02-", its dashes become blanks
// and its words are capitalised, giving "Define Principles".
TEST(ExtractTitle, Cases) {
  const struct {
    const char* content;
    // The leading number may carry a letter, as in "01b-", or be missing altogether, as in
    // "generate". Letters after the first in a word are lowered, so "mIXED" becomes "Mixed".
    const char* fallback;
    const char* want;
  } cases[] = {
      {"# Title\nbody", "01-x", "Title"},
      {"  #  Spaced title   \n", "01-x", "Spaced title"},
      {"intro\n## Sub\n#NoSpace\n# Real one\n# Later", "01-x", "Real one"},
      {"## Only sub", "02-define-principles", "Define Principles"},
      {"", "03-generate", "Generate"},
      {"", "generate", "Generate"},
      {"", "mIXED", "Mixed"},
      {"", "01b-input-collection", "Input Collection"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::extract_title(c.content, c.fallback), c.want) << c.content;
}

}  // namespace
}  // namespace quenz_brolt::commands::constitution
