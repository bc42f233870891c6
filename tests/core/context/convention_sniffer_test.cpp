/*
 * Checks how coding conventions are collected from a repository: which files are picked up, in
 * which order, and how their settings are turned into short text. detect_repo_guidelines goes
 * through a fixed list of file names and returns a JSON object from file name to text;
 * extract_patterns_from_file handles a single configuration file, and format_dict_patterns lays
 * out nested settings as indented lines. A file that cannot be used is left out without an
 * exception, so the tests also capture the log, where a debug message tells a failed file from an
 * absent one.
 */
#include "core/context/convention_sniffer.hpp"

#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quenz_brolt::core::context {
namespace {

using testing::TempDir;
using util::log::Capture;
using util::log::Level;

// Keys in iteration order, so that a test can check the order of the results and not just which
// files are present.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// ---- the fourteen files -------------------------------------------------------

TEST(DetectRepoGuidelines, FourteenFiles) {
  // Of the fourteen files written here nine give text. The other five are a blank file, one that
  // is not UTF-8, a .prettierrc holding a bare string, a tsconfig.json with a comment, and an
  // .eslintrc in YAML.
  TempDir repo;
  repo.write("CODING-STANDARDS.md", "# Coding standards\r\n\r\nUse four blanks.\rNo tabs.\n");
  // Only white space: the file counts as having no guidelines, which is not a failure, so no debug
  // message is expected for it below.
  repo.write("CONTRIBUTING.md", " \n\n\t\n");
  repo.write(".github/CODING_GUIDELINES.md", "Prefer small functions.\n");
  // The byte 0xE9 opens a three-byte UTF-8 sequence, but a line end follows, so decoding fails and
  // the file is skipped.
  repo.write("docs/standards/CODING-STANDARDS.md", "caf\xe9\n");
  repo.write("docs/STANDARDS.md", "  Indented first line\n\n");
  repo.write("STYLE_GUIDE.md", "Style: plain.\n");
  // Covers what is dropped: comments, settings before the first section, and keys such as
  // spelling_language that are not among the reported ones. Keys are lower-cased, and both "=" and
  // ":" separate a key from its value.
  repo.write(".editorconfig", R"(# top-most EditorConfig file
root = true

[*]
Indent_Style = space
INDENT_SIZE : 4
charset = utf-8
spelling_language = en
end_of_line = lf
  ; an indented comment

[*.{py,pyi}]
max_line_length = 88
trim_trailing_whitespace = true

[Makefile]
indent_style = tab
)");
  // The tables stand in another order than in the result, which lists ruff, mypy and pylint
  // whatever the file's order. The exclude list has six elements, one more than is shown, so its
  // key disappears as well.
  repo.write("pyproject.toml", R"([project]
name = "demo"

[tool.pylint.main]
jobs = 2

[tool.ruff]
line-length = 88
target-version = "py311"
exclude = ["a", "b", "c", "d", "e", "f"]
fix = true

[tool.ruff.lint]
select = ["E", "F", "I"]
ignore = []

[tool.ruff.lint.per-file-ignores]
"tests/*" = ["S101"]

[tool.ruff.lint.isort.sections]
first = ["x"]

[tool.mypy]
strict = true
python_version = 3.11
warn_unused_ignores = false
released = 2024-01-02
ratio = 1e-5
)");
  // Only the tool sections are reported; name and dependencies must not appear in the text.
  repo.write("package.json", R"({
  "name": "demo",
  "dependencies": {"left-pad": "1.0.0"},
  "prettier": {"semi": false, "singleQuote": true, "printWidth": 100,
               "overrides": [{"files": "*.md", "options": {"proseWrap": "always"}}]},
  "eslintConfig": {"root": true, "env": {"browser": true, "node": null}}
})");
  repo.write(".prettierrc", R"("just a text")");
  // The names list covers the choice of quotes. Single quotes are the default, double quotes are
  // used for a text holding only a single quote, and a text with both kinds gets single quotes
  // with the inner one escaped.
  repo.write(".prettierrc.json", R"({"tabWidth": 2, "useTabs": false, "quoteProps": "as-needed",
 "plugins": ["a", "b", "c", "d", "e", "f"], "trailingComma": "es5", "ratio": 0.5, "big": 1e16,
 "nested": {}, "names": ["it's", "say \"hi\"", "both ' and \""]})");
  repo.write("tsconfig.json", "{\n  // strict mode\n  \"compilerOptions\": {\"strict\": true}\n}\n");
  // "complexity" has six elements and is dropped, while "indent" has three and is shown. "root" is
  // not reported, and "extends" moves behind the rules although it comes first here.
  repo.write(".eslintrc.json", R"({"root": true, "extends": ["eslint:recommended", "prettier"],
 "rules": {"indent": ["error", 2, {"SwitchCase": 1}], "quotes": ["error", "single"],
           "no-unused-vars": {"args": "none"}, "no-restricted-imports": {"paths": {"name": "x"}},
           "max-len": "off", "complexity": ["warn", {"max": 10}, 1, 2, 3, 4]}})");
  repo.write(".eslintrc", "extends: eslint:recommended\nrules:\n  semi: [error, always]\n");

  // Must exist before the call, since the messages are checked after it.
  Capture capture;
  const Json found = detect_repo_guidelines(repo.path());

  EXPECT_EQ(keys_of(found), (std::vector<std::string>{"CODING-STANDARDS.md", ".github/CODING_GUIDELINES.md",
                                                      "docs/STANDARDS.md", "STYLE_GUIDE.md", ".editorconfig",
                                                      "pyproject.toml", "package.json", ".prettierrc.json",
                                                      ".eslintrc.json"}));
  EXPECT_EQ(found["CODING-STANDARDS.md"], "# Coding standards\n\nUse four blanks.\nNo tabs.\n");
  EXPECT_EQ(found[".github/CODING_GUIDELINES.md"], "Prefer small functions.\n");
  EXPECT_EQ(found["docs/STANDARDS.md"], "  Indented first line\n\n");
  EXPECT_EQ(found["STYLE_GUIDE.md"], "Style: plain.\n");
  EXPECT_EQ(found[".editorconfig"], R"(# EditorConfig Rules

[*]
  indent_style = space
  indent_size = 4
  charset = utf-8
  end_of_line = lf

[*.{py,pyi}]
  max_line_length = 88
  trim_trailing_whitespace = true

[Makefile]
  indent_style = tab)");
  // Tables nest up to three levels as indented lines: lint, then isort, then sections, whose
  // content stays on one line as {'first': ['x']}. Numbers take Python's form, so 1e-5 becomes
  // 1e-05.
  EXPECT_EQ(found["pyproject.toml"], R"(# Python Tool Configurations (pyproject.toml)

[tool.ruff]
  line-length: 88
  target-version: py311
  fix: True
  lint:
    select: ['E', 'F', 'I']
    ignore: []
    per-file-ignores:
      tests/*: ['S101']
    isort:
      sections: {'first': ['x']}

[tool.mypy]
  strict: True
  python_version: 3.11
  warn_unused_ignores: False
  released: 2024-01-02
  ratio: 1e-05

[tool.pylint]
  main:
    jobs: 2)");
  EXPECT_EQ(found["package.json"], R"(# Node.js Tool Configurations (package.json)

[prettier]
  semi: False
  singleQuote: True
  printWidth: 100
  overrides: [{'files': '*.md', 'options': {'proseWrap': 'always'}}]

[eslintConfig]
  root: True
  env:
    browser: True
    node: None)");
  EXPECT_EQ(found[".prettierrc.json"], R"(# Prettier Configuration
  tabWidth: 2
  useTabs: False
  quoteProps: as-needed
  trailingComma: es5
  ratio: 0.5
  big: 1e+16
  nested:
  names: ["it's", 'say "hi"', 'both \' and "'])");
  // Rules are laid out with two levels, one fewer than the other tools: the paths of
  // no-restricted-imports are already shown on one line.
  EXPECT_EQ(found[".eslintrc.json"], R"(# ESLint Configuration

[rules]
  indent: ['error', 2, {'SwitchCase': 1}]
  quotes: ['error', 'single']
  no-unused-vars:
    args: none
  no-restricted-imports:
    paths: {'name': 'x'}
  max-len: off

extends: eslint:recommended, prettier)");

  const auto debug = capture.messages(Level::Debug);
  // Compares only the beginning of a message, because what follows the colon is the error text of
  // the failing step.
  auto has = [&](std::string_view prefix) {
    for (const auto& m : debug) {
      if (m.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("Could not read docs/standards/CODING-STANDARDS.md: "));
  EXPECT_TRUE(has("Could not extract patterns from .prettierrc: "));
  EXPECT_TRUE(has("Could not extract patterns from tsconfig.json: "));
  EXPECT_TRUE(has("Could not extract patterns from .eslintrc: "));
  EXPECT_FALSE(has("Could not read CONTRIBUTING.md"));
  EXPECT_FALSE(has("Found guidelines in CONTRIBUTING.md"));
  EXPECT_TRUE(has("Found guidelines in .github/CODING_GUIDELINES.md"));
  // Compares the whole list, so a second info message would fail the test too.
  EXPECT_EQ(capture.messages(Level::Info), (std::vector<std::string>{"Detected 9 guideline file(s)"}));
}

TEST(DetectRepoGuidelines, EmptyRepository) {
  TempDir repo;
  Capture capture;
  // The result is an empty object, not null, and the summary is logged even for a count of zero.
  EXPECT_EQ(detect_repo_guidelines(repo.path()), Json::object());
  EXPECT_EQ(capture.messages(Level::Info), (std::vector<std::string>{"Detected 0 guideline file(s)"}));
}

// tsconfig.json is written first but listed second. package.json is listed although it holds no
// tool settings: its heading alone counts as a result.
TEST(DetectRepoGuidelines, SearchListOrderNotDiskOrder) {
  TempDir repo;
  repo.write("tsconfig.json", R"({"compilerOptions": {"target": "es2022", "paths": {"@/*": ["src/*"]}}})");
  repo.write("package.json", R"({"name": "x"})");
  const Json found = detect_repo_guidelines(repo.path());
  EXPECT_EQ(keys_of(found), (std::vector<std::string>{"package.json", "tsconfig.json"}));
  EXPECT_EQ(found["tsconfig.json"], "# TypeScript Configuration\n\n[compilerOptions]\n  target: es2022\n"
                                    "  paths:\n    @/*: ['src/*']");
}

// Files that resolve outside the root, and files that are not regular, count as missing.
TEST(DetectRepoGuidelines, OnlyRegularFilesInsideTheRoot) {
  TempDir outside;
  const auto secret = outside.write("secret.md", "the secret\n");
  outside.write("package.json", R"({"prettier": {"semi": true}})");
  TempDir repo;
  repo.write("docs/real.md", "inside\n");
  // These two links have readable targets with usable content, so only the place they resolve to
  // can keep them out.
  fs::create_symlink(secret, repo / "CODING-STANDARDS.md");
  fs::create_symlink(outside / "package.json", repo / "package.json");
  fs::create_symlink(repo / "docs/real.md", repo / "STYLE_GUIDE.md");  // a link that stays inside
  // Opening a FIFO for reading blocks until a writer appears, and there is none here. The file
  // type must therefore be checked before the open, or the test would hang.
  ASSERT_EQ(::mkfifo((repo / ".editorconfig").c_str(), 0600), 0);
  fs::create_directories(repo / "CONTRIBUTING.md");

  Capture capture;
  const Json found = detect_repo_guidelines(repo.path());
  EXPECT_EQ(found, Json({{"STYLE_GUIDE.md", "inside\n"}}));
  // The single message shows that the refused entries are treated as absent: they leave no "Could
  // not read" message.
  EXPECT_EQ(capture.messages(Level::Debug), std::vector<std::string>{"Found guidelines in STYLE_GUIDE.md"});
}

TEST(DetectRepoGuidelines, UnopenableEditorconfigGivesItsHeading) {
  // Permission bits do not stop root, so the file would be read and the expected text would
  // differ.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
  TempDir repo;
  const auto p = repo.write(".editorconfig", "[*]\nindent_size = 2\n");
  ::chmod(p.c_str(), 0);
  // The text is the same as for an empty .editorconfig, so the file still appears in the result.
  EXPECT_EQ(detect_repo_guidelines(repo.path()), Json({{".editorconfig", "# EditorConfig Rules"}}));
}

// ---- extractors ---------------------------------------------------------------

TEST(ExtractPatterns, HeadingsFailuresAndDetails) {
  struct Case {
    const char* file;
    std::string_view content;
    const char* text;  // "" when the file contributes nothing
  };
  // A heading alone means that the file was parsed but held nothing to report; an empty text means
  // that it was rejected. Duplicates are rejected too: INDENT_SIZE after indent_size is the same
  // key once lower-cased.
  const Case cases[] = {
      {"package.json", R"({"name": "x", "scripts": {"a": "b"}})", "# Node.js Tool Configurations (package.json)"},
      {".editorconfig", "", "# EditorConfig Rules"},
      {".editorconfig", "root = true\n", "# EditorConfig Rules"},
      {"tsconfig.json", R"({"include": ["src"]})", "# TypeScript Configuration"},
      {"pyproject.toml", "[tool.poetry]\nname = \"x\"\n", "# Python Tool Configurations (pyproject.toml)"},
      {"pyproject.toml", "[project]\nname = \"x\"\n", "# Python Tool Configurations (pyproject.toml)"},
      {".eslintrc.json", R"({"root": true})", "# ESLint Configuration"},
      {".eslintrc.json", R"({"extends": "airbnb"})", "# ESLint Configuration\n\nextends: airbnb"},
      {".eslintrc", R"({"extends": {"a": 1}})", "# ESLint Configuration\n\nextends: {'a': 1}"},
      {".eslintrc.json", R"({"extends": null})", "# ESLint Configuration\n\nextends: None"},
      {".eslintrc.json", R"({"extends": ["a", 1]})", ""},
      {".eslintrc.json", R"({"rules": ["semi"]})", ""},
      {".prettierrc", R"({"semi": true})", "# Prettier Configuration\n  semi: True"},
      {".prettierrc", R"([1, 2])", ""},
      {".prettierrc.json", "semi: true\n", ""},
      {".prettierrc.json", R"({"semi": true,})", ""},
      {".prettierrc.json", "\xEF\xBB\xBF{\"semi\": true}", ""},
      {"package.json", R"({"prettier": "./config.js"})", ""},
      {"package.json", R"({"eslintConfig": null})", ""},
      {"package.json", R"(["prettier"])", ""},
      {"package.json", "{\"name\": \"caf\xe9\"}", ""},
      {"pyproject.toml", "[tool]\nruff = 1\n", ""},
      {"pyproject.toml", "tool = \"ruff\"\n", ""},
      {"pyproject.toml", "[tool.ruff\n", ""},
      {"pyproject.toml", "[tool.black]\nline-length = 100\n[tool.black]\n", ""},
      // Arabic presentation forms outside strings (U+FEFD), a Hebrew one in a
      // string (U+FB2A), an Arabic one in a comment (U+FDFA), NUL after a header.
      {"pyproject.toml", std::string_view("\xEF\xBB\xBDU\0", 5), ""},
      {"pyproject.toml", "a =\xEF\xBB\xBD 1\n", ""},
      {"pyproject.toml", "[tool.ruff]\nname = \"\xEF\xAC\xAA\"\n",
       "# Python Tool Configurations (pyproject.toml)\n\n[tool.ruff]\n  name: \xEF\xAC\xAA"},
      {"pyproject.toml", "# \xEF\xB7\xBA\n[tool.black]\nline-length = 100 # \xEF\xB7\xBA\n",
       "# Python Tool Configurations (pyproject.toml)\n\n[tool.black]\n  line-length: 100"},
      {"pyproject.toml", std::string_view("[tool.ruff]\0\nline-length = 100\n", 31), ""},
      {".editorconfig", "[*]\nindent_size = 2\n[*]\n", ""},
      {".editorconfig", "[*]\nindent_size = 2\nINDENT_SIZE = 4\n", ""},
      {".editorconfig", "[*]\njust words\n", ""},
      {".editorconfig", "[*]\n= 2\n", ""},
      {".editorconfig", "[*]\nindent_size = \xff\n", ""},
      {"README.md", "# hello", ""},
  };
  for (const auto& c : cases) {
    // A fresh folder and capture for each case, as file names repeat and messages are counted per
    // case.
    TempDir dir;
    const auto path = dir.write(c.file, c.content);
    Capture capture;
    EXPECT_EQ(detail::extract_patterns_from_file(path), c.text) << c.file << ": " << c.content;
    // README.md also gives an empty text, but there is no extractor for that name, so it passes
    // without the one debug message that a failure logs.
    const bool failed = std::string(c.text).empty() && std::string(c.file) != "README.md";
    EXPECT_EQ(capture.messages(Level::Debug).size(), failed ? 1u : 0u) << c.file << ": " << c.content;
  }
}

// ---- the mapping formatter ------------------------------------------------------

TEST(FormatDictPatterns, DepthListsAndDisplayForms) {
  struct Case {
    const char* name;
    Json data;
    int max_depth;
    std::vector<std::string> lines;
  };
  // Text directly below a key is shown bare, as in "t: it's", whereas text inside a list is quoted
  // and its control characters are escaped. A list of five is the longest one shown. With a depth
  // of 0 not even the top keys appear.
  const Case cases[] = {
      {"three levels, the third on one line",
       Json::parse(R"({"a": {"b": {"c": {"d": 1}, "e": [1]}}})"), 3,
       {"a:", "  b:", "    c: {'d': 1}", "    e: [1]"}},
      {"two levels for linter rules", Json::parse(R"({"a": {"b": {"c": 1}}})"), 2, {"a:", "  b: {'c': 1}"}},
      {"five elements shown, six dropped with their key",
       Json::parse(R"({"five": [1, 2, 3, 4, 5], "six": [1, 2, 3, 4, 5, 6], "after": 0})"), 3,
       {"five: [1, 2, 3, 4, 5]", "after: 0"}},
      {"display forms", Json::parse(R"({"t": "it's", "n": -3, "f": 2.0, "g": 1e-7, "b": false, "z": null})"), 3,
       {"t: it's", "n: -3", "f: 2.0", "g: 1e-07", "b: False", "z: None"}},
      {"quoted forms inside lists",
       Json::parse(R"({"l": ["a'b", "a\"b", "a'\"b", "tab\there\nnew\\", "\u0001"], "m": [true, null, 1.5]})"), 3,
       {R"(l: ["a'b", 'a"b', 'a\'"b', 'tab\there\nnew\\', '\x01'])", "m: [True, None, 1.5]"}},
      {"an empty mapping adds its key alone", Json::parse(R"({"a": {}, "b": 1})"), 3, {"a:", "b: 1"}},
      {"depth reached", Json::parse(R"({"a": 1})"), 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::format_dict_patterns(c.data, 0, c.max_depth), c.lines) << c.name;
  }
  // The second argument is the starting indent in blanks: with 2, the outer key is moved by two
  // and the nested one by four.
  EXPECT_EQ(detail::format_dict_patterns(Json::parse(R"({"a": {"b": 1}})"), 2),
            (std::vector<std::string>{"  a:", "    b: 1"}));
  // Valid JSON that is not a mapping is an error for the caller, not an empty result.
  EXPECT_THROW(detail::format_dict_patterns(Json("text")), util::TypeError);
}

}  // namespace
}  // namespace quenz_brolt::core::context
