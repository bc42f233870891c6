/*
 * Tests the prompt linter from two sides: as a built program run on whole asset folders, and
 * through a direct call of its check for blank lines in lists. LinterDir sets up a temporary
 * folder with the program and an `assets` folder beside it, runs the program and hands back its
 * output and status. Fixture trees copied from the test data cover one rule or group of rules
 * each, while trees written by the tests cover limits, links, access rights and run time. Output
 * is compared whole, so the order of the messages, the file count and the closing line are all
 * part of what is tested.
 */
#include "lint/fragment_audit.hpp"

#include "support/support.hpp"
#include "util/files.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <unistd.h>

namespace quenz_brolt::lint {
namespace {

using testing::RunResult;
using testing::TempDir;

const fs::path TREES = fs::path(QB_TEST_DATA_DIR) / "lint";

// A folder holding the built linter (a hard link, else a copy), so that a
// run lints the folder `assets` placed beside it.
class LinterDir {
 public:
  // Hard links fail across file systems, among other cases; the error code overload keeps that
  // from throwing, and the copy takes over. The `assets` folder is not made here, so a test can
  // run without one.
  explicit LinterDir(std::string_view sub = "") : root_(dir_.path() / std::string(sub)) {
    fs::create_directories(root_);
    std::error_code ec;
    fs::create_hard_link(QB_FRAGMENT_AUDIT, program(), ec);
    if (ec) fs::copy_file(QB_FRAGMENT_AUDIT, program());
  }
  fs::path program() const { return root_ / "fragment_audit"; }
  fs::path assets() const { return root_ / "assets"; }
  // ASSERT_TRUE needs a function that returns void. When it fails, it leaves this helper and marks
  // the test as failed, but the calling test goes on.
  void write(std::string_view rel, std::string_view content) const {
    ASSERT_TRUE(util::write_file(assets() / std::string(rel), content)) << rel;
  }
  // The working folder is the temporary folder itself, not root_. With a `sub` given the two
  // differ, so the program has to find `assets` from its own place and not from where it was
  // started.
  RunResult run() const {
    testing::RunOptions options;
    options.program = program();
    options.cwd = dir_.path();
    return testing::run_program({}, options);
  }
  // The expected output with "@" standing for the asset folder.
  std::string expected(std::string_view lines) const { return util::replace_all(lines, "@", assets().string()); }

 private:
  // Must stay declared before root_: members are initialised in this order, and root_ is built
  // from dir_.path().
  TempDir dir_;
  fs::path root_;
};

// One fixture run: the folder to copy, the exit status and the full standard output, with "@"
// where the asset folder's path will appear.
struct TreeCase {
  const char* tree;  // a folder of tests/data/lint, copied as `assets`
  int status;
  const char* out;
};

// GoogleTest finds this function through the argument's type and prints the folder name in failure
// messages, in place of the struct's raw bytes.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.tree; }

// Holds no state of its own; the case comes from GetParam and the folder is made afresh in the
// test body.
class FixtureTrees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(FixtureTrees, LintsAsExpected) {
  const TreeCase& c = GetParam();
  LinterDir dir;
  // The tree is copied, not linted in place, because the program looks for `assets` beside itself.
  fs::copy(TREES / c.tree, dir.assets(), fs::copy_options::recursive);
  const RunResult r = dir.run();
  EXPECT_EQ(r.out, dir.expected(c.out));
  // Findings belong on standard output, so even a failing run must leave the error stream empty.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, c.status);
}

// The raw strings start right after the bracket and end with a line break, since the output is
// compared character by character. "Checking N files" counts files that pass too: "duplicates"
// checks 4 and reports 3. The "variables" case leaves the raw string for one line, because an
// escape such as \xC2 is only read in an ordinary literal; the neighbouring pieces join into one
// string. A case with errors expects status 1, one without expects 0.
const TreeCase TREE_CASES[] = {
    // A prompt without a closing line has no block the program reads; a template may.
    {"unterminated", 1, R"(Linting prompts in @...
Checking 2 files...
[ERROR] prompts/demo/01-open.md: Headblock structure issue (missing closing ---?)

Linting FAILED - Errors found.
)"},
    {"closing-comment", 1, R"(Linting prompts in @...
Checking 2 files...
[ERROR] prompts/demo/01-end.md: Headblock structure issue (the closing line must hold '---' alone)
[ERROR] prompts/demo/02-four.md: Headblock structure issue (the opening line must hold '---' alone)

Linting FAILED - Errors found.
)"},
    // Line 5 of the file, a nested mapping, a mapping in a list; the same key
    // in sibling mappings passes.
    {"duplicates", 1, R"(Linting prompts in @...
Checking 4 files...
[ERROR] prompts/demo/01-top.md: Invalid YAML: Duplicate key 'title' at line 5
[ERROR] prompts/demo/02-nested.md: Invalid YAML: Duplicate key 'persona' at line 7
[ERROR] templates/list-front.md: Invalid YAML: Duplicate key 'name' at line 3

Linting FAILED - Errors found.
)"},
    // Reported by both YAML loads, with file lines.
    {"unclosed-bracket", 1, R"(Linting prompts in @...
Checking 1 files...
[ERROR] prompts/demo/01-bracket.md: Invalid YAML: while parsing a flow sequence at line 4, column 8: did not find expected ',' or ']' at line 5, column 1
[ERROR] prompts/demo/01-bracket.md: Metadata validation error: while parsing a flow sequence at line 4, column 8: did not find expected ',' or ']' at line 5, column 1

Linting FAILED - Errors found.
)"},
    {"billion-laughs", 1, R"(Linting prompts in @...
Checking 1 files...
[ERROR] prompts/demo/01-laughs.md: Invalid YAML: expansion past 10000000 bytes written out, possible billion-laughs attack
[ERROR] prompts/demo/01-laughs.md: Metadata validation error: expansion past 10000000 bytes written out, possible billion-laughs attack

Linting FAILED - Errors found.
)"},
    // `context.static` present but no mapping: the stage executor could not use the fragment.
    {"static-null", 1, R"(Linting prompts in @...
Checking 2 files...
[ERROR] prompts/demo/01-static.md: Headblock refused by the front-matter parser: cannot look up 'persona' in null: a mapping is needed

Linting FAILED - Errors found.
)"},
    // "---" inside a value and a rule in the body split nothing.
    {"dashes", 0, R"(Linting prompts in @...
Checking 1 files...

All prompts passed validation.
)"},
    {"bom", 1, R"(Linting prompts in @...
Checking 2 files...
[ERROR] prompts/demo/01-bom.md: Byte-order mark before the opening '---': the front matter would be read as text

Linting FAILED - Errors found.
)"},
    // Prompts need both keys, templates neither.
    {"required-keys", 1, R"(Linting prompts in @...
Checking 2 files...
[ERROR] prompts/demo/01-bare.md: Missing 'estimated_tokens' in headblock
[ERROR] prompts/demo/01-bare.md: Missing 'version' in headblock

Linting FAILED - Errors found.
)"},
    {"guardrails", 1, R"(Linting prompts in @...
[WARNING] Prompts directory not found at @/prompts
Checking 3 files...
[ERROR] templates/as-list.md: 'guardrails' is not a mapping
[ERROR] templates/no-enforcement.md: Missing 'guardrails.enforcement'

Linting FAILED - Errors found.
)"},
    // Known entries pass; the mapping entry stops the checks of its file.
    {"allowed-tools", 1, R"(Linting prompts in @...
Checking 7 files...
[ERROR] prompts/tools/02-only-read.md: Missing 'quenz-vektan' in 'allowed_tools'
[ERROR] prompts/tools/03-unknown.md: Missing 'quenz-vektan' in 'allowed_tools'
[ERROR] prompts/tools/03-unknown.md: Unknown tool 'Deploy' in 'allowed_tools'
[ERROR] prompts/tools/04-nulls.md: 'allowed_tools' contains null entry (blank line in YAML list)
[ERROR] prompts/tools/05-mapping.md: Missing 'quenz-vektan' in 'allowed_tools'
[ERROR] prompts/tools/05-mapping.md: Metadata validation error: an 'allowed_tools' entry is a mapping: {'name': 'Deploy'}
[ERROR] prompts/tools/06-scalars.md: Unknown tool '5' in 'allowed_tools'
[ERROR] prompts/tools/06-scalars.md: Unknown tool 'True' in 'allowed_tools'
[ERROR] prompts/tools/06-scalars.md: Unknown tool '1.5' in 'allowed_tools'
[ERROR] prompts/tools/06-scalars.md: Unknown tool 'Deploy' in 'allowed_tools'
[ERROR] prompts/tools/06-scalars.md: Unknown tool 'Deploy' in 'allowed_tools'

Linting FAILED - Errors found.
)"},
    // Two blank lines inside a list: the first is reported; a comment after them keeps it quiet.
    {"blank-lines", 1, R"(Linting prompts in @...
Checking 2 files...
[ERROR] prompts/demo/01-blank.md: Line 6 in headblock: Blank line inside YAML list (near 'tools') creates null entry

Linting FAILED - Errors found.
)"},
    // A file inside templates/ passes; a missing one twice, a folder and escapes do not.
    {"includes", 1, R"(Linting prompts in @...
Checking 2 files...
[ERROR] 01-includes.md: Include not found: 'missing.md'
[ERROR] 01-includes.md: Include not found: 'missing.md'
[ERROR] 01-includes.md: Include is not a file: 'shared'
[ERROR] 01-includes.md: Include outside the templates folder: '../prompts/demo/01-includes.md'
[ERROR] 01-includes.md: Include outside the templates folder: '/etc/hostname'

Linting FAILED - Errors found.
)"},
    // Blanks are Unicode white space; "{{{name}}}" holds the variable "{{name}}";
    // the shell form keeps the same rule.
    {"variables", 1, R"(Linting prompts in @...
Checking 1 files...
[ERROR] 01-vars.md: Line 2: Invalid variable syntax with spaces '{{ name }}'. Use '{{name}}'.
[ERROR] 01-vars.md: Line 2: Invalid variable syntax with spaces '{{	name}}'. Use '{{name}}'.
[ERROR] 01-vars.md: Line 2: Invalid variable syntax with spaces '{{name }}'. Use '{{name}}'.
)"
     "[ERROR] 01-vars.md: Line 4: Invalid variable syntax with spaces '{{\xC2\xA0name}}'. Use '{{name}}'.\n"
     R"([ERROR] 01-vars.md: Line 5: Invalid variable syntax with spaces '{{ name|shell }}'. Use '{{name|shell}}'.

Linting FAILED - Errors found.
)"},
    // The file after the undecodable one is still linted.
    {"not-utf8", 1, R"(Linting prompts in @...
Checking 2 files...
[ERROR] Failed to process 01-bad.md: not valid UTF-8: byte 0xFF at offset 10
[ERROR] 02-next.md: Line 1: Invalid variable syntax with spaces '{{ name }}'. Use '{{name}}'.

Linting FAILED - Errors found.
)"},
    // README.md files are counted, not linted; readme.md is linted.
    {"readme", 1, R"(Linting prompts in @...
Checking 3 files...
[ERROR] readme.md: Line 1: Invalid variable syntax with spaces '{{ name }}'. Use '{{name}}'.

Linting FAILED - Errors found.
)"},
    // Only prompts/<workflow>/<fragment-id>.md is read by the prompt library; templates may nest.
    {"fragment-paths", 1, R"(Linting prompts in @...
Checking 6 files...
[ERROR] prompts/Specify/01-a.md: Not a prompt fragment: the prompt library reads only prompts/<workflow>/<fragment-id>.md
[ERROR] prompts/specify/4-gen.md: Not a prompt fragment: the prompt library reads only prompts/<workflow>/<fragment-id>.md
[ERROR] prompts/top.md: Not a prompt fragment: the prompt library reads only prompts/<workflow>/<fragment-id>.md
[ERROR] prompts/x/sub/01-a.md: Not a prompt fragment: the prompt library reads only prompts/<workflow>/<fragment-id>.md

Linting FAILED - Errors found.
)"},
};

// Test names can't hold a dash, so "closing-comment" becomes "closing_comment". Two folders that
// differ only in "-" and "_" would collide here.
INSTANTIATE_TEST_SUITE_P(Trees, FixtureTrees, ::testing::ValuesIn(TREE_CASES),
                         [](const ::testing::TestParamInfo<TreeCase>& param) {
                           return util::replace_all(param.param.tree, "-", "_");
                         });

// ---- trees made by the tests ------------------------------------------------------

TEST(FragmentAuditRun, NoAssetFolder) {
  // LinterDir makes no `assets` folder, so the run ends at the missing folder, before any file
  // count is printed.
  LinterDir dir;
  const RunResult r = dir.run();
  EXPECT_EQ(r.out, dir.expected("Linting prompts in @...\n[ERROR] Assets directory not found at @\n"));
  EXPECT_EQ(r.status, 1);
}

// Having nothing to check is a pass. The second half shows that a missing prompts folder is only a
// warning, which leaves the status at 0, and that a missing templates folder isn't mentioned.
TEST(FragmentAuditRun, EmptyTrees) {
  LinterDir dir;
  fs::create_directories(dir.assets() / "prompts");
  fs::create_directories(dir.assets() / "templates");
  RunResult r = dir.run();
  EXPECT_EQ(r.out, dir.expected("Linting prompts in @...\nChecking 0 files...\n\nAll prompts passed validation.\n"));
  EXPECT_EQ(r.status, 0);

  // The same LinterDir serves both runs, so the first tree has to go before the bare `assets`
  // folder is made.
  fs::remove_all(dir.assets());
  fs::create_directories(dir.assets());
  r = dir.run();
  EXPECT_EQ(r.out, dir.expected("Linting prompts in @...\n[WARNING] Prompts directory not found at @/prompts\n"
                                "Checking 0 files...\n\nAll prompts passed validation.\n"));
  EXPECT_EQ(r.status, 0);
}

TEST(FragmentAuditRun, FrontMatterSizeLimit) {
  LinterDir dir;
  // The parser loads 1,000,000 characters and refuses one more.
  const std::string head = "estimated_tokens: 10\nversion: 1\nk: ";
  // Pads the last value until the whole front matter has `size` characters. The head takes 35 of
  // them, so a size of 1,000,000 adds 999,965 times 'x'. `size` must not be below the head's
  // length, or the unsigned subtraction wraps around.
  auto front_matter = [&](std::size_t size) { return head + std::string(size - head.size(), 'x'); };
  // The line break before the closing "---" is added outside front_matter and doesn't count
  // towards the limit; otherwise this file would be refused too.
  dir.write("prompts/demo/01-at-limit.md", "---\n" + front_matter(1'000'000) + "\n---\nBody\n");
  dir.write("prompts/demo/02-over.md", "---\n" + front_matter(1'000'001) + "\n---\nBody\n");
  const RunResult r = dir.run();
  // Both files are counted, but only the second is reported, once for each of the two YAML loads.
  EXPECT_EQ(r.out, dir.expected(R"(Linting prompts in @...
Checking 2 files...
[ERROR] prompts/demo/02-over.md: Invalid YAML: front matter of 1000001 characters is over the limit of 1000000
[ERROR] prompts/demo/02-over.md: Metadata validation error: front matter of 1000001 characters is over the limit of 1000000

Linting FAILED - Errors found.
)"));
  EXPECT_EQ(r.status, 1);
}

TEST(FragmentAuditRun, DeepNesting) {
  LinterDir dir;
  dir.write("prompts/demo/01-deep.md",
            "---\nestimated_tokens: 10\nversion: 1\nk: " + std::string(1000, '[') + std::string(1000, ']') + "\n---\n");
  const RunResult r = dir.run();
  EXPECT_EQ(r.out, dir.expected(R"(Linting prompts in @...
Checking 1 files...
[ERROR] prompts/demo/01-deep.md: Invalid YAML: nesting deeper than 400 levels at line 4, column 403
[ERROR] prompts/demo/01-deep.md: Metadata validation error: nesting deeper than 400 levels at line 4, column 403

Linting FAILED - Errors found.
)"));
  EXPECT_EQ(r.status, 1);
}

// Guards against a scan whose cost grows with the square of the line length. Each round adds 33
// characters, which makes a single line of about 3.3 million, and each "{{{ " opens a placeholder
// that isn't closed before the next one starts.
TEST(FragmentAuditRun, ManyPlaceholdersOnOneLineStayCheap) {
  LinterDir dir;
  std::string line;
  for (int i = 0; i < 100'000; ++i) line += "{{name}} {{include:part.md}} {{{ ";
  // The included file has to exist, or each of the 100,000 includes would add a "not found" error.
  dir.write("templates/part.md", "Part\n");
  // The only bad placeholder comes last, so the expected message also proves that the scan got to
  // the end of the line.
  dir.write("templates/long.md", line + "{{ name }}\n");
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = dir.run();
  // The steady clock isn't moved by changes of the system time. The measured span covers starting
  // the program as well, and the bound is wide enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(r.out, dir.expected("Linting prompts in @...\n[WARNING] Prompts directory not found at @/prompts\n"
                                "Checking 2 files...\n"
                                "[ERROR] long.md: Line 1: Invalid variable syntax with spaces '{{ name }}'. "
                                "Use '{{name}}'.\n\nLinting FAILED - Errors found.\n"));
}

TEST(FragmentAuditRun, PlaceInTheTreeNotWordsInThePath) {
  // A template of an asset tree installed under a folder named "prompts-x"
  // is still a template.
  LinterDir dir("prompts-x");
  // Both templates would fail as prompts: this one lacks the two required keys, and the next has
  // no closing line. They pass only if the linter sorts files by their place below `assets`.
  dir.write("templates/plain-template.md", "---\ntitle: Plain\n---\nBody\n");
  dir.write("templates/open-template.md", "---\ntitle: Open\n");
  // A valid prompt, so that the prompts folder exists and no warning enters the output.
  dir.write("prompts/demo/01-ok.md", "---\nestimated_tokens: 10\nversion: 1\n---\nBody\n");
  const RunResult r = dir.run();
  EXPECT_EQ(r.out, dir.expected("Linting prompts in @...\nChecking 3 files...\n\nAll prompts passed validation.\n"));
  EXPECT_EQ(r.status, 0);
}

// The program reads a workflow through a linked folder, so a tree with one
// never passes unchecked.
TEST(FragmentAuditRun, LinkedFoldersAreNotFollowedButReported) {
  LinterDir dir;
  // A prompt without front matter gives no finding, which leaves the link as the only error of the
  // run.
  dir.write("prompts/demo/01-ok.md", "Body\n");
  // The target lies beside `assets`, not in it, so its file can be reached only through the link.
  const fs::path elsewhere = dir.assets().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  // Following the link would show twice: as an error about the spaces in "{{ name }}" and as a
  // count of 2 files.
  ASSERT_TRUE(util::write_file(elsewhere / "01-bad.md", "Hi {{ name }}\n"));
  fs::create_directory_symlink(elsewhere, dir.assets() / "prompts" / "linked");
  RunResult r = dir.run();
  EXPECT_EQ(r.out, dir.expected("Linting prompts in @...\n[ERROR] Linked folder is not checked: @/prompts/linked\n"
                                "Checking 1 files...\n\nLinting FAILED - Errors found.\n"));
  EXPECT_EQ(r.status, 1);

  // A folder that links to itself cannot be searched.
  fs::remove(dir.assets() / "prompts" / "linked");
  // A relative link target is resolved from the folder that holds the link, so "templates" here
  // names the link itself.
  fs::create_directory_symlink("templates", dir.assets() / "templates");
  r = dir.run();
  // The search of prompts isn't affected by the failure in templates: its one file is still
  // counted.
  EXPECT_EQ(r.out, dir.expected("Linting prompts in @...\n"
                                "[ERROR] Cannot search @/templates: Too many levels of symbolic links\n"
                                "Checking 1 files...\n\nLinting FAILED - Errors found.\n"));
  EXPECT_EQ(r.status, 1);
}

TEST(FragmentAuditRun, UnreadableFolderFailsTheRun) {
  // Root passes the permission check, so the folder below would be readable and the expected error
  // would not appear.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  LinterDir dir;
  dir.write("prompts/demo/01-ok.md", "Body\n");
  dir.write("prompts/locked/01-x.md", "Body\n");
  dir.write("templates/t.md", "Hi {{ name }}\n");
  // With all rights gone, the folder can still be seen in its parent but not listed.
  fs::permissions(dir.assets() / "prompts" / "locked", fs::perms::none);
  const RunResult r = dir.run();
  // The rights come back right after the run, since the folder's contents can't be deleted without
  // them.
  fs::permissions(dir.assets() / "prompts" / "locked", fs::perms::owner_all);
  // The locked folder costs only its own file. The other prompt and the template make up the count
  // of 2, and the template's error shows that linting went on after the failed search.
  EXPECT_EQ(r.out, dir.expected("Linting prompts in @...\n"
                                "[ERROR] Cannot search @/prompts/locked: Permission denied\n"
                                "Checking 2 files...\n"
                                "[ERROR] t.md: Line 1: Invalid variable syntax with spaces '{{ name }}'. Use '{{name}}'.\n"
                                "\nLinting FAILED - Errors found.\n"));
  EXPECT_EQ(r.status, 1);
}

// ---- the blank-line walk over a front matter -----------------------------------

TEST(BlankLinesInLists, Walk) {
  // An empty `errors` list means that the text has to pass.
  struct Case {
    const char* name;
    const char* front_matter;  // from line 2 of the file on
    std::vector<std::pair<int, const char*>> errors;  // file line of the blank line, list key
  };
  const Case cases[] = {
      {"a run of blank lines is reported once", "tools:\n  - a\n\n\n\n  - b", {{4, "tools"}}},
      {"before the first item", "tools:\n\n  - a\n  - b", {}},
      {"after the last item", "tools:\n  - a\n\nnext: 1", {}},
      {"followed by a comment", "tools:\n  - a\n\n# c\n  - b", {}},
      {"a comment between items keeps the list open", "tools:\n  - a\n  # c\n\n  - b", {{5, "tools"}}},
      {"a bare dash after it", "tools:\n  - a\n\n  -", {}},
      {"item continuation lines close the list", "steps:\n  - name: a\n    tool: Read\n\n  - name: b", {}},
      {"the key of a continuation line", "steps:\n  - name: a\n    tool: Read\n  - b\n\n  - c", {{6, "tool"}}},
      {"no key yet", "- a\n\n- b", {{3, ""}}},
      {"two lists", "a:\n  - 1\n\n  - 2\nb:\n  - 3\n\n  - 4", {{4, "a"}, {8, "b"}}},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    std::ostringstream out;
    // A new stream for each case keeps the findings of one case out of the next. It is declared
    // before the audit that writes to it, so it also outlives it.
    const FragmentAudit audit(tmp.path(), out);
    // This test doesn't create the file: the check gets its text as an argument, and the path
    // serves to name it in the message. It has to lie under prompts_dir to appear as
    // "prompts/demo/01-a.md".
    const fs::path file = audit.prompts_dir() / "demo" / "01-a.md";
    const bool passed = audit.validate_null_list_entries(std::string("---\n") + c.front_matter + "\n---\nBody\n", file);
    std::string expected;
    // Builds the messages in the order of `errors`, so a case with two lists also fixes the order
    // in which they are reported.
    for (const auto& [line, key] : c.errors) {
      expected += "[ERROR] prompts/demo/01-a.md: Line " + std::to_string(line) +
                  " in headblock: Blank line inside YAML list (near '" + key + "') creates null entry\n";
    }
    EXPECT_EQ(out.str(), expected) << c.name;
    // The return value has to agree with the output: true exactly when nothing was reported. The
    // case's name is added because all cases share one loop.
    EXPECT_EQ(passed, c.errors.empty()) << c.name;
  }
}

}  // namespace
}  // namespace quenz_brolt::lint
