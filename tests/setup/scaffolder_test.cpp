/*
 * Tests the setup code against real temporary folders and compares files and console output with
 * exact texts. A typical test points the asset lookup at the fixture folder or an empty one,
 * prepares a project folder, runs one setup function with a captured console, then reads back the
 * files and the messages. The tests go from the small readers and merges up to whole project
 * creation and the final report. Each test builds its own folders and consoles, so none depends on
 * another having run. Expected JSON is parsed into ordered documents where layout is irrelevant,
 * which still checks the order of members.
 */
#include "setup/scaffolder.hpp"

#include "core/assets/templates.hpp"
#include "setup/init_goldens.hpp"
#include "support/support.hpp"
#include "util/console.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quenz_brolt::setup {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// These assets hold the six approve patterns that the settings tests expect: Make, git *, git
// status, ls, make test and npm run *. A change to that list changes the pattern counts and merged
// lists below.
const fs::path FIXTURE_ASSETS = fs::path(QB_TEST_DATA_DIR) / "init_assets";

// A plain console captured into a text.
struct Captured {
  // Has to stay declared before the console, because members are initialised in the order of
  // declaration and the console is built on this stream.
  std::ostringstream out;
  // The 80 is the width in columns of the boxes in the SuccessMessage tests; another value would
  // change every golden there.
  util::Console console{out, false, 80};
  std::string text() const { return out.str(); }
};

// ------------------------------------------------------------------ assets

TEST(AssetReaders, BuiltInTextsWhenTheAssetsAreMissing) {
  TempDir assets;
  // Declared after the folder it points to, so it is destroyed first and the lookup does not
  // outlive the folder. With the folder empty, the readers have to fall back on their built-in
  // texts.
  core::assets::ScopedAssetsBase base(assets.path());
  EXPECT_EQ(get_default_config(), testing::CONFIG_JSON);
  EXPECT_EQ(util::py_splitlines(get_default_config()).size(), 30u);
  EXPECT_EQ(get_agents_md_content(), testing::AGENTS_MD);
  EXPECT_EQ(util::py_splitlines(get_agents_md_content()).size(), 24u);
  EXPECT_EQ(get_guidelines_path(), std::nullopt);
  // The built-in document is the strict JSON the readers expect.
  const auto doc = nlohmann::ordered_json::parse(get_default_config());
  // Reading one deep value back shows that the braces and brackets of the pattern came through the
  // literal and the parser unchanged.
  EXPECT_EQ(doc["branching"]["jira"]["regex"], "^C[0-9]{5}-[0-9]{4}$");
}

// The presence of an asset decides, not its content. An empty or malformed config template is
// returned as it stands, so the built-in text is a fallback for a missing file and not a repair
// for a bad one.
TEST(AssetReaders, AnExistingAssetIsTakenAsItIs) {
  TempDir assets;
  core::assets::ScopedAssetsBase base(assets.path());
  for (const char* text : {"", "{not json"}) {
    assets.write("config-template.json", text);
    EXPECT_EQ(get_default_config(), text);
  }
  assets.write("AGENTS.md", "# Ours\n");
  EXPECT_EQ(get_agents_md_content(), "# Ours\n");
  // The guidelines have to be a folder; a plain file of that name counts as no guidelines at all.
  assets.write("guidelines", "a file, not a folder");
  EXPECT_EQ(get_guidelines_path(), std::nullopt);
  // The file must go first, since a folder cannot be created at a path that a file occupies.
  fs::remove(assets / "guidelines");
  fs::create_directory(assets / "guidelines");
  EXPECT_EQ(get_guidelines_path(), assets / "guidelines");
}

// ------------------------------------------------------------------ ignore file

std::string merged(std::string_view kept, const std::vector<std::string>& entries, std::string_view eol = "\n") {
  // Builds the expected result of a merge: the kept text, one blank line, the heading, one entry
  // per line and a final line end. For instance "a/" with the entry "x/" gives "a/\n\n# Quenz
  // Brolt Advanced\nx/\n". With an empty kept text the result therefore begins with two line ends.
  std::string out = std::string(kept) + std::string(eol) + std::string(eol) + "# Quenz Brolt Advanced";
  for (const auto& e : entries) out += std::string(eol) + e;
  return out + std::string(eol);
}

// Gives the template entries in template order minus those named, comparing whole strings. A name
// that is not in the template removes nothing, so a misspelt one shows up as a wrong expected
// text.
std::vector<std::string> entries_without(std::initializer_list<std::string_view> present) {
  std::vector<std::string> out;
  for (const auto e : testing::TEMPLATE_ENTRIES) {
    if (std::find(present.begin(), present.end(), e) == present.end()) out.emplace_back(e);
  }
  return out;
}

TEST(GitignoreMerge, AppendsTheMissingTemplateEntries) {
  // Each case gives the file before and after the merge, and the count is the number of entries
  // that the message reports.
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::size_t count;
  };
  // Leaves 37 of the 38 entries. The cases that share it differ in line ends and trailing blank
  // lines, which must not affect what counts as missing.
  const auto without_node = entries_without({"node_modules/"});
  // Trailing whitespace is dropped before the new block, so the first three cases end in the same
  // text. In the CRLF case the added lines take the file's own line end. The empty case expects
  // both ".venv/" and the later "venv/", which shows that entries are looked up in the text as it
  // was read and not in the growing result. The byte 0xE9 is no valid UTF-8 here and has to come
  // through unchanged.
  const Case cases[] = {
      {"only node_modules", "node_modules/\n", merged("node_modules/", without_node), 37},
      {"no final line feed", "node_modules/", merged("node_modules/", without_node), 37},
      {"trailing blank lines", "node_modules/\n\n \n\n", merged("node_modules/", without_node), 37},
      {"crlf", "build-cache/\r\nnode_modules/\r\n", merged("build-cache/\r\nnode_modules/", without_node, "\r\n"), 37},
      {"empty", "", merged("", entries_without({})), 38},
      // ".venv/" holds "venv/" as a substring.
      {"substring", ".venv/\n", merged(".venv/", entries_without({".venv/", "venv/"})), 36},
      {"not utf-8", "caf\xe9/\n", merged("caf\xe9/", entries_without({})), 38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.write(".gitignore", c.before);
    Captured cap;
    // True means that entries were added; the next test covers the false result for a file that
    // already has them all.
    EXPECT_TRUE(ensure_gitignore_entries(file, gitignore_template(), cap.console));
    EXPECT_EQ(dir.read(".gitignore"), c.after);
    EXPECT_EQ(cap.text(), "Updated .gitignore with " + std::to_string(c.count) + " missing entries\n");
  }
}

TEST(GitignoreMerge, NothingMissingWritesNothing) {
  TempDir dir;
  // The two extra line feeds make a rewrite visible: a merge that wrote the file would trim them,
  // so equal text afterwards shows that it was left alone.
  const std::string text = std::string(testing::GITIGNORE) + "\n\n";
  const fs::path file = dir.write(".gitignore", text);
  Captured cap;
  EXPECT_FALSE(ensure_gitignore_entries(file, gitignore_template(), cap.console));
  // The agent's rules are part of the full template, so this second function has nothing to add
  // either and prints nothing.
  EXPECT_FALSE(ensure_gitignore_rules(dir.path(), "copilot", cap.console));
  EXPECT_EQ(dir.read(".gitignore"), text);
  EXPECT_EQ(cap.text(), "");
  EXPECT_EQ(gitignore_template(), testing::GITIGNORE);
}

TEST(GitignoreRules, AppendsTheAgentsMissingRules) {
  TempDir dir;
  dir.write(".gitignore", "node_modules/\n.vscode/\n");
  Captured cap;
  // The file already has .vscode/, and just .github/prompts/ is added under the agent's heading.
  // The next call appends a block of its own below, set off by a blank line. The heading writes
  // the agent's name with capitals, while the message keeps the plain key.
  EXPECT_TRUE(ensure_gitignore_rules(dir.path(), "copilot", cap.console));
  EXPECT_TRUE(ensure_gitignore_rules(dir.path(), "cursor-agent", cap.console));
  EXPECT_FALSE(ensure_gitignore_rules(dir.path(), "opencode", cap.console));  // has no rules
  EXPECT_EQ(dir.read(".gitignore"),
            "node_modules/\n.vscode/\n\n# Copilot agent settings\n.github/prompts/\n\n"
            "# Cursor-Agent agent settings\n.cursor/\n");
  EXPECT_EQ(cap.text(), "Updated .gitignore with copilot rules\nUpdated .gitignore with cursor-agent rules\n");
  TempDir none;
  // Adding rules needs an existing ignore file. Without one the call returns false and does not
  // create it.
  EXPECT_FALSE(ensure_gitignore_rules(none.path(), "claude", cap.console));
  EXPECT_FALSE(none.exists(".gitignore"));
}

TEST(GitignoreMerge, AWriteProtectedFileOnlyWarns) {
  // Root may write a file whatever its permission bits say, so the failure this test needs would
  // not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  TempDir assets, dir;
  core::assets::ScopedAssetsBase base(assets.path());
  const fs::path file = dir.write(".gitignore", "node_modules/\n");
  ::chmod(file.c_str(), 0444);
  Captured cap;
  // A locked ignore file does not make the whole setup fail: the call still returns true and
  // leaves the text as it was. Three separate steps want to write the file, namely the template
  // merge, the claude rules and the copilot rules, and each prints its own warning in that order.
  // The copilot step runs although the chosen agent is claude.
  EXPECT_TRUE(create_project_structure(dir.path(), "claude", {.no_git = true}, cap.console));
  EXPECT_EQ(dir.read(".gitignore"), "node_modules/\n");
  EXPECT_NE(cap.text().find("Warning: Could not update .gitignore (file locked)\n"
                            "Warning: Could not update .gitignore (file locked) - add claude rules manually\n"
                            "Warning: Could not update .gitignore (file locked) - add copilot rules manually\n"),
            std::string::npos)
      << cap.text();
}

// ------------------------------------------------------------------ settings

TEST(AgentSettings, AgentsWithoutARowGetNothing) {
  // The first is an agent that setup knows but that has no settings file, the second is unknown.
  // Both give false without a message, so the caller cannot tell them apart here.
  for (const char* agent : {"codex", "vim"}) {
    TempDir dir;
    Captured cap;
    EXPECT_FALSE(create_agent_settings(dir.path(), agent, false, cap.console));
    EXPECT_EQ(cap.text(), "");
    // Not even an empty settings folder may be left behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(AgentSettings, FirstRunGeneratesAndSecondRunMergesTheSame) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  TempDir dir;
  Captured first;
  // The first run finds no file and writes the golden text. The second finds the six patterns just
  // written, takes the merge path with its other two messages and has to end in the same bytes, so
  // running setup again does not change the file.
  EXPECT_TRUE(create_agent_settings(dir.path(), "copilot", false, first.console));
  EXPECT_EQ(first.text(), "Generated .vscode/settings.json with auto-approve patterns\n");
  EXPECT_EQ(dir.read(".vscode/settings.json"), testing::VSCODE_SETTINGS);
  Captured second;
  EXPECT_TRUE(create_agent_settings(dir.path(), "copilot", false, second.console));
  // The number in the message counts the patterns found in the file before the merge, not the ones
  // added, which are none here.
  EXPECT_EQ(second.text(),
            "Merging with existing .vscode/settings.json (6 patterns)\n"
            "Updated .vscode/settings.json with merged auto-approve patterns\n");
  EXPECT_EQ(dir.read(".vscode/settings.json"), testing::VSCODE_SETTINGS);
}

TEST(AgentSettings, MergingKeepsTheUsersKeysAndValues) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  TempDir dir;
  // The user has already decided on "ls" and on allowChords, with values that differ from the
  // generated ones, and both have to win. The file's layout is also not the writer's, so the
  // result shows the new two-space indentation.
  dir.write(".vscode/settings.json", R"({"editor.tabSize": 2, "chat.tools.terminal.autoApprove": {"rm": false, "ls": false},
 "terminal.integrated.allowChords": true, "files.eol": "\n"})");
  Captured cap;
  EXPECT_TRUE(create_agent_settings(dir.path(), "copilot", false, cap.console));
  // Counts "rm" and "ls" as two existing patterns although both are set to false; an entry's value
  // does not matter for the count.
  EXPECT_EQ(cap.text(),
            "Merging with existing .vscode/settings.json (2 patterns)\n"
            "Updated .vscode/settings.json with merged auto-approve patterns\n");
  // Existing members keep their places and new ones follow them. Of the six fixture patterns five
  // are added, because "ls" is there already, and of the two terminal keys just the missing one is
  // added.
  EXPECT_EQ(dir.read(".vscode/settings.json"), R"({
  "editor.tabSize": 2,
  "chat.tools.terminal.autoApprove": {
    "rm": false,
    "ls": false,
    "Make": true,
    "git *": true,
    "git status": true,
    "make test": true,
    "npm run *": true
  },
  "terminal.integrated.allowChords": true,
  "files.eol": "\n",
  "terminal.integrated.commandsToSkipShell": []
})");

  // Without approve entries yet, the document is still merged, not replaced.
  TempDir plain;
  // Shows that the message and the merge are separate matters: "Generated" is printed because no
  // approve entries were found, yet the user's key stays first. The document ends with four
  // members, the user's one and the three that setup brings.
  plain.write(".vscode/settings.json", R"({"editor.tabSize": 4})");
  Captured cap2;
  EXPECT_TRUE(create_agent_settings(plain.path(), "copilot", false, cap2.console));
  EXPECT_EQ(cap2.text(), "Generated .vscode/settings.json with auto-approve patterns\n");
  const auto doc = nlohmann::ordered_json::parse(plain.read(".vscode/settings.json"));
  EXPECT_EQ(doc.begin().key(), "editor.tabSize");
  EXPECT_EQ(doc.size(), 4u);
}

TEST(AgentSettings, ForceRegeneratesOnlyTheApproveEntries) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  TempDir dir;
  // Force drops "rm" from the approve list and fills it from the fixture alone. The sibling
  // "shell" and the unrelated "theme" stay, so force reaches no further than the list itself.
  dir.write(".cursor/settings.json", R"({"theme": "dark", "terminalCommands": {"allowedCommands": ["rm"], "shell": "zsh"}})");
  Captured cap;
  EXPECT_TRUE(create_agent_settings(dir.path(), "cursor-agent", true, cap.console));
  // With force the message is the one for a new file, although a file with an entry was there.
  EXPECT_EQ(cap.text(), "Generated .cursor/settings.json with auto-approve patterns\n");
  EXPECT_EQ(nlohmann::ordered_json::parse(dir.read(".cursor/settings.json")).dump(),
            R"({"theme":"dark","terminalCommands":{"allowedCommands":["Make","git *","git status","ls","make test","npm run *"],"shell":"zsh"}})");
}

TEST(AgentSettings, ListsAreUnitedAndSorted) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  TempDir dir;
  // Three existing and six fixture commands share "ls" and "Make", so the union has seven. The
  // sort is by byte value, which puts the capital "Make" before the lower-case entries and moves
  // "zz" from first to last.
  dir.write(".amazonq/settings.json", R"({"shell": {"approvedCommands": ["zz", "ls", "Make"]}})");
  Captured cap;
  EXPECT_TRUE(create_agent_settings(dir.path(), "q", false, cap.console));
  EXPECT_EQ(cap.text(),
            "Merging with existing .amazonq/settings.json (3 patterns)\n"
            "Updated .amazonq/settings.json with merged auto-approve patterns\n");
  EXPECT_EQ(nlohmann::ordered_json::parse(dir.read(".amazonq/settings.json")).dump(),
            R"({"shell":{"approvedCommands":["Make","git *","git status","ls","make test","npm run *","zz"]}})");
}

TEST(AgentSettings, FilesThatCannotBeMergedAreLeftByteForByte) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  struct Case {
    const char* agent;
    const char* file;
    std::string text;
    const char* reason;
  };
  // Each case names a text that cannot be merged and a piece of the reason to be printed. The text
  // with the NUL passes its length of 28, 21 characters of JSON, the NUL and 6 more, because a
  // string built from a plain literal would end at the NUL and leave a valid document. The later
  // cases are valid JSON whose approve location has the wrong type, and the reason then names the
  // member's path.
  const Case cases[] = {
      {"copilot", ".vscode/settings.json", "{\n  // mine\n  \"editor.tabSize\": 2\n}\n", "parse error"},
      // The user's text after a NUL, and a member given twice, would be lost on rewrite.
      {"copilot", ".vscode/settings.json", std::string("{\"editor.tabSize\": 2}\0 notes", 28), "NUL byte"},
      {"gemini", ".gemini/settings.json", R"({"allowedShellCommands": ["ls"], "allowedShellCommands": ["pwd"]})",
       "duplicate member name \"allowedShellCommands\""},
      {"copilot", ".vscode/settings.json", "{\"editor.tabSize\": 2,}", "parse error"},
      {"copilot", ".vscode/settings.json", "[1]", "its top level is not an object"},
      {"copilot", ".vscode/settings.json", R"({"chat.tools.terminal.autoApprove": ["ls"]})",
       "\"chat.tools.terminal.autoApprove\" is not an object"},
      {"cursor-agent", ".cursor/settings.json", R"({"terminalCommands": "all"})",
       "\"terminalCommands\" is not an object"},
      {"roo", ".roo/settings.json", R"({"terminal": {"autoApprove": ["ls", 7]}})",
       "\"terminal\" \u2192 \"autoApprove\" is not a list of texts"},
  };
  // Force gives no licence to overwrite a file that cannot be read, so each case has to behave the
  // same with and without it.
  for (const bool force : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text + (force ? " forced" : ""));
      TempDir dir;
      dir.write(c.file, c.text);
      Captured cap;
      EXPECT_FALSE(create_agent_settings(dir.path(), c.agent, force, cap.console));
      // Compared as raw text, so even a change of whitespace or a lost comment would fail.
      EXPECT_EQ(dir.read(c.file), c.text);
      const std::string text = cap.text();
      // A search from the end limited to position 0 matches just at the start, so this checks that
      // the output begins with the warning.
      EXPECT_EQ(text.rfind(std::string("Warning: Could not parse ") + c.file + " (", 0), 0u) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      EXPECT_NE(text.find(") - left it unchanged; add the auto-approve entries by hand\n"), std::string::npos) << text;
    }
  }
}

TEST(AgentSettings, ClaudeGetsItsPermissionsMergedIntoItsSettings) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  TempDir dir;
  // The literal needs the delimiter j because "Read(*)" contains a closing parenthesis followed by
  // a quote, which would end a plain raw string.
  dir.write(".claude/settings.json", R"j({"hooks": {"Stop": []}, "permissions": {"allow": ["Read(*)"], "deny": ["Bash(rm:*)"]}})j");
  Captured cap;
  // The user's "Read(*)" stays first and the fixture patterns follow as Bash prefixes, so "npm run
  // *" becomes "Bash(npm run:*)". The hooks and the deny list must come through untouched, since
  // losing a denied command would loosen the user's permissions.
  EXPECT_TRUE(create_agent_settings(dir.path(), "claude", false, cap.console));
  EXPECT_EQ(cap.text(),
            "Merging with existing .claude/settings.json (1 patterns)\n"
            "Updated .claude/settings.json with merged auto-approve patterns\n");
  EXPECT_EQ(nlohmann::ordered_json::parse(dir.read(".claude/settings.json")).dump(),
            R"j({"hooks":{"Stop":[]},"permissions":{"allow":["Read(*)","Bash(Make:*)","Bash(git:*)","Bash(git status:*)","Bash(ls:*)","Bash(make test:*)","Bash(npm run:*)"],"deny":["Bash(rm:*)"]}})j");
}

// A document that already holds every entry is not rewritten: its own
// layout stays. One that needs entries but whose values the writer would
// change is left alone, with the entries to add by hand.
TEST(AgentSettings, TheUsersBytesStayWhereNothingOrNothingSafelyCanBeAdded) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  // All six commands are present, so nothing has to be written and the call still succeeds. The
  // value 1.50 reveals a needless rewrite, because the JSON writer would print it as 1.5; the
  // one-line layout would be lost as well.
  const std::string complete =
      R"({"terminalCommands": {"allowedCommands": ["Make", "git *", "git status", "ls", "make test", "npm run *"]}, "n": 1.50})";
  TempDir kept;
  kept.write(".cursor/settings.json", complete);
  Captured first;
  EXPECT_TRUE(create_agent_settings(kept.path(), "cursor-agent", false, first.console));
  EXPECT_EQ(kept.read(".cursor/settings.json"), complete);

  // The id is too large for a 64-bit integer, so the JSON library would hold it as a
  // floating-point number and write back other digits. One entry, "rm", is present and the
  // fixture's six are missing, so a write would be needed.
  const std::string big = R"({"id": 123456789012345678901234567890, "terminalCommands": {"allowedCommands": ["rm"]}})";
  TempDir left;
  left.write(".cursor/settings.json", big);
  Captured second;
  // False tells the caller that the file lacks the entries. The output ends with the approve
  // section alone, holding the merged list of seven with the user's "rm", ready to be copied in by
  // hand.
  EXPECT_FALSE(create_agent_settings(left.path(), "cursor-agent", false, second.console));
  EXPECT_EQ(left.read(".cursor/settings.json"), big);
  EXPECT_EQ(second.text(),
            "Merging with existing .cursor/settings.json (1 patterns)\n"
            "Warning: Could not update .cursor/settings.json (the number 123456789012345678901234567890 would change "
            "when the file is written back) - left it unchanged; add the auto-approve entries by hand\n"
            "{\n  \"terminalCommands\": {\n    \"allowedCommands\": [\n      \"Make\",\n      \"git *\",\n"
            "      \"git status\",\n      \"ls\",\n      \"make test\",\n      \"npm run *\",\n      \"rm\"\n    ]\n  }\n}\n");
}

TEST(AgentSettings, ABlankFileIsWrittenAsNew) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  TempDir dir;
  // Whitespace alone is no valid JSON, but it holds nothing of the user's that could be lost. It
  // is therefore handled like a missing file and not like the parse errors above.
  dir.write(".vscode/settings.json", "\n  \n");
  Captured cap;
  EXPECT_TRUE(create_agent_settings(dir.path(), "copilot", false, cap.console));
  EXPECT_EQ(dir.read(".vscode/settings.json"), testing::VSCODE_SETTINGS);
}

TEST(AgentSettings, MissingOrBrokenAssetsStillWriteTheFile) {
  struct Case {
    std::optional<std::string> approve_list;  // none: no file
    std::string message;
  };
  TempDir assets;
  // Built from the same base folder as the lookup, because two of the messages quote the full
  // path.
  const std::string path = (assets / "templates" / "approve-list.json").string();
  const Case cases[] = {
      {std::nullopt, "Warning: Approve list not found: " + path + "\n"},
      {"{\"patterns\": []}", "Warning: No patterns found in " + path + "\n"},
      {"{}", "Warning: No patterns found in " + path + "\n"},
      {"{bad", "Error: Failed to parse approve list: "},
  };
  core::assets::ScopedAssetsBase base(assets.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::error_code ec;
    // Removes the previous case's file so that each case sees just its own; the error code form
    // keeps a failed removal from throwing.
    fs::remove(path, ec);
    if (c.approve_list) assets.write("templates/approve-list.json", *c.approve_list);
    TempDir dir;
    Captured cap;
    // A missing, empty or broken approve list is reported but does not stop the settings file from
    // being written, here with an empty list.
    EXPECT_TRUE(create_agent_settings(dir.path(), "gemini", false, cap.console));
    // Compares the beginning alone, because the parse error goes on with the parser's own wording
    // and more messages may follow.
    EXPECT_EQ(cap.text().rfind(c.message, 0), 0u) << cap.text();
    EXPECT_EQ(dir.read(".gemini/settings.json"), "{\n  \"tools\": {\n    \"allowed\": []\n  }\n}");
  }
}

TEST(AgentSettings, AgentTemplatePermissions) {
  TempDir assets;
  core::assets::ScopedAssetsBase base(assets.path());
  Captured cap;
  // A missing template is a normal state: the result is empty and, as the check of the empty
  // output further down confirms, nothing is printed.
  EXPECT_TRUE(load_agent_specific_permissions("claude", cap.console).empty());
  // The number 3 among the texts is left out and the entries around it are kept in order, so one
  // odd element does not cost the others.
  assets.write("templates/claude-settings.json", R"j({"permissions": {"allow": ["Read(*)", 3, "WebFetch"]}})j");
  EXPECT_EQ(load_agent_specific_permissions("claude", cap.console), (std::vector<std::string>{"Read(*)", "WebFetch"}));
  assets.write("templates/claude-settings.json", R"({"permissions": {}})");
  EXPECT_TRUE(load_agent_specific_permissions("claude", cap.console).empty());
  // Has to come before the broken template below, as the console keeps collecting: up to here
  // three calls have run without a message.
  EXPECT_EQ(cap.text(), "");
  assets.write("templates/claude-settings.json", "{bad");
  EXPECT_TRUE(load_agent_specific_permissions("claude", cap.console).empty());
  EXPECT_EQ(cap.text().rfind("Error: Failed to parse claude settings template: ", 0), 0u) << cap.text();
}

TEST(GenerateAgentSettings, EachFormatsApproveLocation) {
  // The keys are format names and not agent names, such as "vscode" for copilot and "amazonq" for
  // q. A name without a format of its own, like "other", gets a plain list at the top level.
  const std::pair<const char*, const char*> cases[] = {
      {"vscode", R"({"chat.tools.terminal.autoApprove":{"a":true,"b":true},"terminal.integrated.allowChords":false,"terminal.integrated.commandsToSkipShell":[]})"},
      {"claude", R"j({"permissions":{"allow":["Bash(a:*)","Bash(b:*)"]}})j"},
      {"gemini", R"j({"tools":{"allowed":["run_shell_command(a)","run_shell_command(b)"]}})j"},
      {"cursor", R"({"terminalCommands":{"allowedCommands":["a","b"]}})"},
      {"windsurf", R"({"cascade.allowedCommands":["a","b"]})"},
      {"auggie", R"({"cli":{"approvedCommands":["a","b"]}})"},
      {"roo", R"({"terminal":{"autoApprove":["a","b"]}})"},
      {"kilocode", R"({"commands":{"approved":["a","b"]}})"},
      {"amazonq", R"({"shell":{"approvedCommands":["a","b"]}})"},
      {"antigravity", R"({"autoApprove":{"commands":["a","b"]}})"},
      {"other", R"({"approvedCommands":["a","b"]})"},
  };
  for (const auto& [format, want] : cases) {
    // The patterns come unsorted and with a duplicate, so each format has to turn b, a, b into a,
    // b.
    const std::string text = generate_agent_settings(format, {"b", "a", "b"}, {});
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), want) << format;
    EXPECT_NE(text.back(), '\n');
    // Reads the generated text back with the counterpart function; both have to agree on where a
    // format keeps its entries, or a second run would not see what the first one wrote.
    const auto read_back = extract_existing_permissions(text, format);
    EXPECT_EQ(read_back.size(), 2u) << format;
  }
  // A text that does not parse, or one with a number where an object is expected, yields no
  // entries instead of an exception.
  EXPECT_TRUE(extract_existing_permissions("{bad", "gemini").empty());
  EXPECT_TRUE(extract_existing_permissions(R"({"cli": 1})", "auggie").empty());
}

// Claude and Gemini approve a command line by its prefix: the pattern's own
// words, never only its first one (that would approve every git command).
TEST(GenerateAgentSettings, ClaudeKeepsTemplateThenExistingThenCommandPrefixes) {
  // The result has three parts in a fixed order: template permissions, existing ones, then the
  // sorted command prefixes, each entry once. "Read(*)" is in the first two parts and appears
  // once. "git *" becomes "Bash(git:*)", which exists already, and "*" and the blank pattern give
  // nothing, as an empty prefix would approve any command.
  const std::string text = generate_agent_settings(
      "claude", {"git status", "git *", "*", "docker-compose up", "Zed", "  "}, {"Read(*)", "WebFetch"},
      {"Bash(ls:*)", "Read(*)", "Bash(git:*)"});
  EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(),
            R"j({"permissions":{"allow":["Read(*)","WebFetch","Bash(ls:*)","Bash(git:*)","Bash(Zed:*)","Bash(docker-compose up:*)","Bash(git status:*)"]}})j");
  // Stars at the end are cut and runs of spaces become one, so "x**" gives "x" and " git  branch
  // --list " gives "git branch --list". A star at the start stays, as "*x" shows. The eight inputs
  // give six prefixes, because "*" and the empty text have nothing left.
  EXPECT_EQ(extract_command_prefixes({"git status", "git *", "*", "x**", "npm*", "", "*x", " git  branch  --list "}),
            (std::set<std::string>{"*x", "git", "git branch --list", "git status", "npm", "x"}));
  // Existing entries stay in front in their own order, including "read_file", which is no shell
  // command. "git status" is already approved, so just the prefixes "git" and "quenz-brolt" are
  // added.
  EXPECT_EQ(nlohmann::ordered_json::parse(generate_agent_settings("gemini", {"quenz-brolt", "git status", "git *"}, {},
                                                                  {"read_file", "run_shell_command(git status)"}))
                .dump(),
            R"j({"tools":{"allowed":["read_file","run_shell_command(git status)","run_shell_command(git)","run_shell_command(quenz-brolt)"]}})j");
}

TEST(GenerateAgentSettings, CaseVariantsStayAndDuplicatesGo) {
  // "ls" comes three times and is kept once, while "LS" differs by case and is an entry of its
  // own. Unlike the claude and gemini lists, this one is sorted as a whole, so the existing "cat"
  // lands between the two.
  EXPECT_EQ(nlohmann::ordered_json::parse(generate_agent_settings("windsurf", {"ls", "LS", "ls"}, {}, {"ls", "cat"})).dump(),
            R"({"cascade.allowedCommands":["LS","cat","ls"]})");
}

// ------------------------------------------------------------------ scaffolding

TEST(CreateProjectStructure, AnUnknownAgentCreatesNothing) {
  TempDir dir;
  // The second name looks like console markup and has to be printed literally, brackets included.
  const std::pair<const char*, const char*> cases[] = {
      {"vim", "Error: Unknown agent 'vim'\n"},
      {"[bold]x", "Error: Unknown agent '[bold]x'\n"},
  };
  for (const auto& [agent, first] : cases) {
    Captured cap;
    // The folder passed in does not exist yet, so the last check shows that the agent is validated
    // before anything is created.
    EXPECT_FALSE(create_project_structure(dir / "new", agent, {}, cap.console));
    EXPECT_EQ(cap.text(), std::string(first) +
                              "Available agents: claude, cursor-agent, windsurf, copilot, opencode, kilocode, auggie, "
                              "antigravity, gemini, qwen, codex, roo, codebuddy, amp, q\n");
    EXPECT_FALSE(dir.exists("new"));
  }
}

TEST(CreateProjectStructure, ForceRewritesOurFilesAndReplacesTheGuidelines) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  TempDir dir;
  Captured first;
  ASSERT_TRUE(create_project_structure(dir.path(), "claude", {.no_git = true}, first.console));
  // Keeps the launcher as first written, since the forced run has to restore exactly this text.
  const std::string launcher = dir.read(".claude/commands/quenz-brolt.plan.md");
  dir.write("memory/config.json", "{}");
  dir.write("AGENTS.md", "mine");
  dir.write(".claude/commands/quenz-brolt.plan.md", "mine");
  // A file that the baseline does not contain. It has to vanish under force, which shows that the
  // guidelines folder is replaced and not merely copied over.
  dir.write(".guidelines/stale.md", "old");
  Captured forced;
  ASSERT_TRUE(create_project_structure(dir.path(), "claude", {.no_git = true, .force = true}, forced.console));
  EXPECT_EQ(dir.read("memory/config.json"), testing::CONFIG_JSON);
  EXPECT_EQ(dir.read("AGENTS.md"), testing::AGENTS_MD);
  EXPECT_EQ(dir.read(".claude/commands/quenz-brolt.plan.md"), launcher);
  EXPECT_FALSE(dir.exists(".guidelines/stale.md"));
  EXPECT_TRUE(dir.exists(".guidelines/base/python-base.md"));
  // A forced run may not report any file as skipped; together with the restored texts this shows
  // that all the edited files were rewritten.
  EXPECT_EQ(forced.text().find("Skipping existing"), std::string::npos);
  EXPECT_NE(forced.text().find("Copied .guidelines/ baseline\n"), std::string::npos);
  EXPECT_FALSE(dir.exists(".git"));
}

TEST(CreateProjectStructure, ForceRemovesAGuidelinesLinkNotItsTarget) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  TempDir outside, dir;
  outside.write("keep/notes.md", "theirs");
  // Replacing the guidelines means removing the old ones first, and here that must take away the
  // link without following it into the user's own folder.
  fs::create_directory_symlink(outside / "keep", dir / ".guidelines");
  Captured cap;
  ASSERT_TRUE(create_project_structure(dir.path(), "claude", {.no_git = true, .force = true}, cap.console));
  EXPECT_EQ(outside.read("keep/notes.md"), "theirs");
  // The new baseline may not land in the target either: "base" belongs in a real folder that takes
  // the link's place.
  EXPECT_FALSE(outside.exists("keep/base"));
  EXPECT_FALSE(fs::is_symlink(dir / ".guidelines"));
  EXPECT_TRUE(dir.exists(".guidelines/base/python-base.md"));
}

TEST(CreateProjectStructure, NothingIsWrittenThroughALinkOutOfTheProject) {
  TempDir assets, outside, dir;
  core::assets::ScopedAssetsBase base(assets.path());
  outside.write("config.json", "{\"theirs\": 1}");
  // The folder exists already, so .claude/commands is a valid place to write through the link and
  // an empty folder afterwards means that writing was refused.
  fs::create_directory(outside / "commands");
  fs::create_directories(dir / "memory");
  // The three links cover a linked file, a linked parent folder and a link whose target does not
  // exist. The last is the subtle one, since an existence check that follows links reports no
  // file, while writing through it would create one outside.
  fs::create_symlink(outside / "config.json", dir / "memory" / "config.json");
  fs::create_directory_symlink(outside.path(), dir / ".claude");
  fs::create_symlink(outside / "AGENTS.md", dir / "AGENTS.md");  // dangling
  Captured cap;
  // Force is set so that the files are not spared merely for existing already. The refusals are
  // warnings and the call as a whole still succeeds.
  ASSERT_TRUE(create_project_structure(dir.path(), "claude", {.no_git = true, .force = true}, cap.console));
  EXPECT_EQ(outside.read("config.json"), "{\"theirs\": 1}");
  EXPECT_TRUE(fs::is_empty(outside / "commands"));
  EXPECT_FALSE(outside.exists("AGENTS.md"));
  const std::string text = cap.text();
  for (const char* shown : {"memory/config.json", ".claude/commands", "AGENTS.md"}) {
    EXPECT_NE(text.find(std::string("Warning: Not writing ") + shown +
                        " - it is a link that leads outside the project folder\n"),
              std::string::npos)
        << text;
  }
}

TEST(CreateProjectStructure, McpModeWritesNoLaunchersAndAGuideToTheTools) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  TempDir dir;
  Captured cap;
  // In MCP mode the agent calls tools, so no command folder appears, while the approve settings
  // are still written.
  ASSERT_TRUE(create_project_structure(dir.path(), "gemini", {.no_git = true, .mcp_mode = true}, cap.console));
  EXPECT_FALSE(dir.exists(".gemini/commands"));
  EXPECT_TRUE(dir.exists(".gemini/settings.json"));
  // Without an ignore file in the project the template is written whole, and the agents' rules are
  // already part of it.
  EXPECT_EQ(dir.read(".gitignore"), testing::GITIGNORE);
  EXPECT_EQ(dir.read("AGENTS.md"), testing::AGENTS_MD_TOOLS);
  // The full output is compared, so an extra message would fail. It also shows that the .vscode
  // settings are generated although the chosen agent is gemini.
  EXPECT_EQ(cap.text(),
            "Copied .guidelines/ baseline\n"
            "Generated .gemini/settings.json with auto-approve patterns\n"
            "Generated .vscode/settings.json with auto-approve patterns\n");
}

// The guide names slash commands only where they were written.
TEST(CreateProjectStructure, LaunchersWhereTheAgentReadsThem) {
  core::assets::ScopedAssetsBase base(FIXTURE_ASSETS);
  struct Case {
    const char* agent;
    const char* launcher;  // of the plan command; none: no launchers
    bool slash_guide;
  };
  // The three agents stand for slash commands, skills and no launchers. Skills are launchers too
  // but are not called with a slash, so codex gets the guide to the tools just as q does.
  const Case cases[] = {
      {"qwen", ".qwen/commands/quenz-brolt.plan.md", true},
      {"codex", ".agents/skills/quenz-brolt-plan/SKILL.md", false},
      {"q", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    TempDir dir;
    Captured cap;
    ASSERT_TRUE(create_project_structure(dir.path(), c.agent, {.no_git = true}, cap.console));
    if (c.launcher) {
      EXPECT_TRUE(dir.exists(c.launcher));
    } else {
      // The folder itself must be absent, not just empty.
      EXPECT_FALSE(dir.exists(".amazonq/prompts"));
    }
    EXPECT_EQ(dir.read("AGENTS.md"), c.slash_guide ? testing::AGENTS_MD : testing::AGENTS_MD_TOOLS);
  }
}

TEST(CheckTool, ClaudeInstalledUnderHomeCounts) {
  TempDir home;
  testing::EnvGuard home_env("HOME", home.path().string());
  // Points to a folder that was not created, so no installed program can be found through the path
  // and the result does not depend on the machine.
  testing::EnvGuard path_env("PATH", (home / "empty").string());
  EXPECT_FALSE(check_tool("claude"));
  // An empty file at this place under the home folder is enough to count as installed.
  home.write(".claude/local/claude", "");
  EXPECT_TRUE(check_tool("claude"));
  // The look into the home folder is for claude; git is still missing because the path leads
  // nowhere.
  EXPECT_FALSE(check_tool("git"));
}

// ------------------------------------------------------------------ report

TEST(SuccessMessage, SlashCommandsInTheCurrentFolder) {
  Captured cap;
  // The true says that the project is the current folder, so the steps start without a "cd". The
  // tree is headed by the last part of the path.
  show_success_message("/work/demo", "copilot", true, {}, cap.console);
  // The literal begins with a line break because the report starts with a blank line. Each box is
  // 80 columns wide with 76 for text, and an uneven title gap puts the extra dash on the right, 30
  // and 31 around "Project Created". The line for understand has 80 characters and pushes its
  // border out by four, as long lines are neither wrapped nor cut.
  EXPECT_EQ(cap.text(), R"(
╭────────────────────────────── Project Created ───────────────────────────────╮
│ demo/                                                                        │
│ ├── .github/                                                                 │
│ │   └── prompts/                                                             │
│ │       ├── quenz-brolt.constitution.prompt.md                               │
│ │       ├── quenz-brolt.specify.prompt.md                                    │
│ │       ├── quenz-brolt.clarify.prompt.md                                    │
│ │       ├── quenz-brolt.plan.prompt.md                                       │
│ │       ├── quenz-brolt.tasks.prompt.md                                      │
│ │       ├── quenz-brolt.implement.prompt.md                                  │
│ │       ├── quenz-brolt.tests.prompt.md                                      │
│ │       ├── quenz-brolt.review.prompt.md                                     │
│ │       ├── quenz-brolt.checklist.prompt.md                                  │
│ │       ├── quenz-brolt.analyze.prompt.md                                    │
│ │       ├── quenz-brolt.analyze-project.prompt.md                            │
│ │       ├── quenz-brolt.understand.prompt.md                                 │
│ │       ├── quenz-brolt.sync-docs.prompt.md                                  │
│ │       ├── quenz-brolt.wikiforge.prompt.md                                  │
│ │       ├── quenz-brolt.rapid.prompt.md                                      │
│ │       └── quenz-brolt.generate-guidelines.prompt.md                        │
│ ├── .guidelines/                                                             │
│ │   ├── base/                                                                │
│ │   └── profiles/                                                            │
│ ├── memory/                                                                  │
│ │   └── config.json                                                          │
│ ├── .vscode/                                                                 │
│ │   └── settings.json                                                        │
│ ├── AGENTS.md                                                                │
│ └── .gitignore                                                               │
╰──────────────────────────────────────────────────────────────────────────────╯

╭───────────────────────────────── Next Steps ─────────────────────────────────╮
│ 1. Start using slash commands with GitHub Copilot:                           │
│    1.1 /quenz-brolt.constitution - Establish project principles              │
│    1.2 /quenz-brolt.specify - Create baseline specification                  │
│    1.3 /quenz-brolt.plan - Create implementation plan                        │
│    1.4 /quenz-brolt.tasks - Generate actionable tasks                        │
│    1.5 /quenz-brolt.implement - Execute implementation                       │
│    1.6 /quenz-brolt.tests - Iterative tests (optional)                       │
│    1.7 /quenz-brolt.review - Iterative review (optional)                     │
╰──────────────────────────────────────────────────────────────────────────────╯

╭───────────────────────────── Optional Commands ──────────────────────────────╮
│ /quenz-brolt.clarify - Ask structured questions (before plan)                │
│ /quenz-brolt.analyze - Cross-artifact consistency check                      │
│ /quenz-brolt.checklist - Generate quality checklist                          │
│ /quenz-brolt.analyze-project - Analyze existing project                      │
│ /quenz-brolt.understand - Build hierarchical codebase understanding for AI cache │
│ /quenz-brolt.sync-docs - Synchronize documentation with codebase             │
│ /quenz-brolt.wikiforge - Generate AI-powered wiki documentation              │
│ /quenz-brolt.rapid - Rapid prototyping workflow                              │
╰──────────────────────────────────────────────────────────────────────────────╯
)");
}

// A registered server: the tree names the files as written, each path once.
TEST(SuccessMessage, McpModeNamesTheFilesOnce) {
  Captured cap;
  // The MCP entry and the approve patterns share .gemini/settings.json, so the tree must name that
  // file once. The folder name looks like markup and has to appear unchanged in the tree and in
  // the "cd" step. Without launchers there is no list of slash commands and no box of optional
  // ones.
  InitOutcome outcome{.launchers = false,
                      .mcp = MCPSetupResult{true, "", "/work/[red]demo/.gemini/settings.json", false, true},
                      .instructions = InstructionSetupResult{true, "", "/work/[red]demo/GEMINI.md", true}};
  show_success_message("/work/[red]demo", "gemini", false, outcome, cap.console);
  EXPECT_EQ(cap.text(), R"(
╭────────────────────────────── Project Created ───────────────────────────────╮
│ [red]demo/                                                                   │
│ ├── .gemini/settings.json (MCP config)                                       │
│ ├── GEMINI.md (AI instructions)                                              │
│ ├── .guidelines/                                                             │
│ │   ├── base/                                                                │
│ │   └── profiles/                                                            │
│ ├── memory/                                                                  │
│ │   └── config.json                                                          │
│ ├── .vscode/                                                                 │
│ │   └── settings.json                                                        │
│ ├── AGENTS.md                                                                │
│ └── .gitignore                                                               │
╰──────────────────────────────────────────────────────────────────────────────╯

╭───────────────────────────────── Next Steps ─────────────────────────────────╮
│ 1. cd [red]demo                                                              │
│ 2. Gemini CLI will auto-detect MCP tools                                     │
│ 3. Use MCP tools in your AI assistant:                                       │
│    - quenz_brolt_list_workflows() - List available workflows                 │
│    - quenz_brolt_get_stage(skill, stage) - Get stage details                 │
│    - quenz_brolt_execute_stage(skill, stage) - Execute a stage               │
╰──────────────────────────────────────────────────────────────────────────────╯
)");
}

// Where the server could not be registered in the project, nothing claims
// that the agent finds the tools: the entry is to be added by hand, and the
// launchers remain the way in.
TEST(SuccessMessage, McpModeWithoutAProjectRegistration) {
  Captured cap;
  // Sets the first two members and leaves the rest at their defaults; the two lines below then
  // mark the registration as one for the user to finish.
  MCPSetupResult home{false, "Windsurf reads MCP servers only from ..."};
  home.by_hand = true;
  home.manual_entry = "{}";
  InitOutcome outcome{.launchers = true,
                      .mcp = home,
                      .instructions = InstructionSetupResult{true, "", "/work/demo/.windsurfrules", true}};
  show_success_message("/work/demo", "windsurf", true, outcome, cap.console);
  const std::string text = cap.text();
  // The promise that the agent finds the tools by itself would be wrong here, so the words may not
  // appear anywhere in the report.
  EXPECT_EQ(text.find("auto-detect"), std::string::npos) << text;
  EXPECT_NE(text.find("│ ├── .windsurfrules (AI instructions)"), std::string::npos) << text;
  // The manual registration takes step 1 and moves the slash commands to step 2, so their own
  // numbers start with 2.1 instead of 1.1.
  EXPECT_NE(text.find("│ 1. Add the quenz-brolt MCP server by hand, as printed above"), std::string::npos) << text;
  EXPECT_NE(text.find("│ 2. Start using slash commands with Windsurf:"), std::string::npos) << text;
  EXPECT_NE(text.find("│    2.1 /quenz-brolt.constitution - Establish project principles"), std::string::npos);
  EXPECT_NE(text.find("Optional Commands"), std::string::npos);
}

TEST(SuccessMessage, SkillsAndAnAgentWithoutLaunchers) {
  Captured skills;
  // For skills the tree lists a folder with a SKILL.md for each, and the steps name them with a
  // hyphen and without a slash, as in quenz-brolt-plan.
  show_success_message("/work/demo", "codex", true, {}, skills.console);
  EXPECT_NE(skills.text().find("│ │   └── skills/"), std::string::npos) << skills.text();
  EXPECT_NE(skills.text().find("│ │       ├── quenz-brolt-plan/SKILL.md"), std::string::npos);
  EXPECT_NE(skills.text().find("│ 1. Start using the quenz-brolt skills with Codex CLI:"), std::string::npos);
  EXPECT_NE(skills.text().find("│    1.3 quenz-brolt-plan - Create implementation plan"), std::string::npos);
  EXPECT_NE(skills.text().find("│ quenz-brolt-clarify - Ask structured questions (before plan)"), std::string::npos);

  Captured none;
  // Launchers are asked for, yet this agent has none, so the report must follow what the agent
  // supports and not the flag alone.
  show_success_message("/work/demo", "q", true, {.launchers = true}, none.console);
  const std::string text = none.text();
  EXPECT_NE(text.find("│ 1. Amazon Q reads saved prompts only from your home folder: no launchers were written"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("│ 2. Run the workflows with quenz-brolt <workflow> --json (see AGENTS.md)"), std::string::npos);
  EXPECT_NE(text.find("│ ├── .amazonq/"), std::string::npos);
  // With no launchers written, neither a slash command nor the box of optional commands may be
  // offered; the steps point to the command line instead.
  EXPECT_EQ(text.find("/quenz-brolt."), std::string::npos);
  EXPECT_EQ(text.find("Optional Commands"), std::string::npos);
  EXPECT_EQ(text.find("Security Note"), std::string::npos);
}

}  // namespace
}  // namespace quenz_brolt::setup
