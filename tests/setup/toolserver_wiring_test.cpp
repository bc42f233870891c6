/*
 * Exercises the setup code that registers the quenz-brolt MCP server with coding agents, adds
 * guidance to their instruction files and puts an ignore entry in .gitignore. The tests share no
 * state: those that touch files seed a fresh TempDir as the project folder, call a configure
 * function or setup_mcp_mode, then check both the returned result and the exact text left on disk.
 * JSON files are parsed, extended and written back, while TOML, instruction and ignore files are
 * extended as text, so the expected strings differ in how much of the user's layout survives. Two
 * rules run through the cases: a repeated call changes nothing, and a file that can't be extended
 * without loss stays as it was and the result says why.
 */
#include "setup/toolserver_wiring.hpp"

#include "setup/init_goldens.hpp"
#include "support/support.hpp"
#include "util/log.hpp"
#include "util/pytext.hpp"
#include "util/toml.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace quenz_brolt::setup {
namespace {

using testing::CLAUDE_MCP;
using testing::CODEBUDDY_MCP;
using testing::CODEX_MCP;
using testing::COPILOT_MCP;
using testing::GUIDANCE;
using testing::TempDir;
namespace fs = std::filesystem;

// With no config present, the agent name alone picks the path, the file's form and the display
// name in the message. claude and codebuddy share the path .mcp.json yet expect different text, so
// the form can't be derived from the file name.
TEST(McpFile, NewFilesPerAgentForm) {
  struct Case {
    const char* agent;
    const char* file;
    std::string_view text;
    const char* message;
  };
  const Case cases[] = {
      {"claude", ".mcp.json", CLAUDE_MCP, "Created Claude Code MCP config"},
      {"cursor-agent", ".cursor/mcp.json", CLAUDE_MCP, "Created Cursor MCP config"},
      {"copilot", ".vscode/mcp.json", COPILOT_MCP, "Created GitHub Copilot MCP config"},
      {"gemini", ".gemini/settings.json", CLAUDE_MCP, "Created Gemini CLI MCP config"},
      {"qwen", ".qwen/settings.json", CLAUDE_MCP, "Created Qwen Code MCP config"},
      {"roo", ".roo/mcp.json", CLAUDE_MCP, "Created Roo Code MCP config"},
      {"kilocode", ".kilocode/mcp.json", CLAUDE_MCP, "Created Kilo Code MCP config"},
      {"auggie", ".augment/mcp.json", CLAUDE_MCP, "Created Auggie MCP config"},
      {"codebuddy", ".mcp.json", CODEBUDDY_MCP, "Created CodeBuddy MCP config"},
      {"codex", ".codex/config.toml", CODEX_MCP, "Created Codex CLI MCP config"},
  };
  for (const auto& c : cases) {
    // A new folder for each agent keeps the cases apart; in a shared one, codebuddy would find the
    // .mcp.json already made for claude and report it as configured. It also means that parent
    // folders such as .cursor have to be created by the call.
    TempDir dir;
    const MCPSetupResult r = configure_mcp_json(dir.path(), c.agent);
    // created and updated exclude each other: created is for a file that was absent or blank,
    // updated for an entry merged into existing content. A call that finds the server already
    // there sets neither.
    EXPECT_TRUE(r.success && r.created && !r.updated) << c.agent;
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.path, (dir.path() / c.file).string());
    EXPECT_EQ(dir.read(c.file), c.text) << c.agent;
  }
}

TEST(McpFile, MergesIntoAnExistingDocumentKeepingEverything) {
  TempDir dir;
  dir.write(".mcp.json", "{\"editor\": \"caf\u00e9\", \"mcpServers\": {\"other\": {\"command\": \"x\"}}, \"z\": [1, 2]}");
  const MCPSetupResult r = configure_mcp_json(dir.path(), "claude");
  EXPECT_TRUE(r.success && r.updated && !r.created);
  EXPECT_EQ(r.message, "Added quenz-brolt to Claude Code MCP config");
  EXPECT_EQ(dir.read(".mcp.json"), R"({
  "editor": "caf\u00e9",
  "mcpServers": {
    "other": {
      "command": "x"
    },
    "quenz-brolt": {
      "command": "quenz-brolt",
      "args": [
        "mcp"
      ]
    }
  },
  "z": [
    1,
    2
  ]
}
)");
}

// Covers a valid document that lacks the server map altogether. For copilot that map is named
// servers, not mcpServers, and its entry carries an extra type member.
TEST(McpFile, ServerMapIsAddedAsTheLastMember) {
  TempDir dir;
  dir.write(".vscode/mcp.json", "{\"inputs\": []}");
  EXPECT_TRUE(configure_mcp_json(dir.path(), "copilot").updated);
  // ordered_json keeps members in file order, so the dump below shows where the map was added. The
  // default json type sorts keys, which would put args before command and hide the order.
  const auto doc = nlohmann::ordered_json::parse(dir.read(".vscode/mcp.json"));
  EXPECT_EQ(doc.dump(), R"({"inputs":[],"servers":{"quenz-brolt":{"type":"stdio","command":"quenz-brolt","args":["mcp"]}}})");
}

// The presence of the key decides, not its value: a custom command and even null count as
// configured, so a user's own setting is not replaced.
TEST(McpFile, AnExistingServerOfAnyValueCountsAsConfigured) {
  for (const char* text : {R"({"mcpServers": {"quenz-brolt": {"command": "/opt/qb"}}})",
                           R"({"mcpServers":{"quenz-brolt":null}})"}) {
    TempDir dir;
    dir.write(".mcp.json", text);
    const MCPSetupResult r = configure_mcp_json(dir.path(), "claude");
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.created || r.updated);
    EXPECT_EQ(r.message, "Claude Code MCP already configured");
    // The two inputs are spaced differently, and neither matches the layout a rewrite gives, so
    // equality here shows that the file was not written back.
    EXPECT_EQ(dir.read(".mcp.json"), text);
  }
}

// Empty or whitespace-only text is not valid JSON and would otherwise end as a parse error. It
// holds nothing to lose, so it is treated like a missing file and reported as created, not
// updated.
TEST(McpFile, ABlankFileIsWrittenAsNew) {
  for (const char* text : {"", " \n\t\n"}) {
    TempDir dir;
    dir.write(".mcp.json", text);
    EXPECT_TRUE(configure_mcp_json(dir.path(), "claude").created);
    EXPECT_EQ(dir.read(".mcp.json"), CLAUDE_MCP);
  }
}

TEST(McpFile, AFileThatCannotBeMergedIsLeftByteForByte) {
  struct Case {
    // Has to be a std::string, because one case holds a NUL and a const char* would end there.
    // That case passes its length by hand: 17 characters of JSON, the NUL, and 6 for the trailing
    // note make 24. Editing the literal means counting again.
    std::string text;
    // Only a fragment of the message, looked up with find, so the rest of a parser's wording may
    // vary.
    const char* reason;
  };
  const Case cases[] = {
      {"{\n  // mine\n  \"mcpServers\": {}\n}\n", "parse error"},
      // The user's text after a NUL, and a member given twice, would be lost on rewrite.
      {std::string("{\"mcpServers\":{}}\0 notes", 24), "NUL byte"},
      {R"({"mcpServers": {"github": {"command": "gh"}}, "mcpServers": {"local": {}}})",
       "duplicate member name \"mcpServers\""},
      {"\xEF\xBB\xBF{\"mcpServers\": {}}", "byte-order mark"},
      {"{\"mcpServers\": {},}", "parse error"},
      {"[]", "its top level is not an object"},
      {"{\"mcpServers\": [\"quenz-brolt\"]}", "\"mcpServers\" is not an object"},
      {"{\"a\": \"\xff\"}", "parse error"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write(".mcp.json", c.text);
    // Has to exist before the call, so that the warning read back at the end of the loop is among
    // the captured messages.
    util::log::Capture log;
    const MCPSetupResult r = configure_mcp_json(dir.path(), "claude");
    EXPECT_FALSE(r.success) << c.text;
    // rfind with position 0 can match only at the start, which makes this a prefix check; 0u is
    // the index of that match.
    EXPECT_EQ(r.message.rfind("Could not update .mcp.json (", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("left it unchanged - add the quenz-brolt server by hand"), std::string::npos);
    EXPECT_EQ(r.path, (dir.path() / ".mcp.json").string());
    EXPECT_EQ(dir.read(".mcp.json"), c.text);
    EXPECT_FALSE(log.messages(util::log::Level::Warning).empty());
  }
}

// A project may come with links that point elsewhere, and opening such a path for writing would
// change the target. The link is therefore refused even though the target holds a valid, mergeable
// document.
TEST(McpFile, ALinkOutOfTheProjectIsNotWrittenThrough) {
  TempDir outside, dir;
  outside.write("theirs.json", "{}");
  fs::create_symlink(outside / "theirs.json", dir / ".mcp.json");
  const MCPSetupResult r = configure_mcp_json(dir.path(), "claude");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Skipped .mcp.json: it is a link that leads outside the project folder");
  EXPECT_EQ(outside.read("theirs.json"), "{}");
  // A dangling link would create the file outside.
  TempDir other;
  fs::create_symlink(outside / "new.json", other / ".mcp.json");
  EXPECT_FALSE(configure_mcp_json(other.path(), "claude").success);
  EXPECT_FALSE(outside.exists("new.json"));
}

TEST(McpFile, AWriteProtectedFileIsLeftAlone) {
  // Permission bits don't stop root, so the write would succeed and the expected error would not
  // appear.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  TempDir dir;
  const fs::path file = dir.write(".mcp.json", "{}");
  ::chmod(file.c_str(), 0444);
  const MCPSetupResult r = configure_mcp_json(dir.path(), "claude");
  EXPECT_FALSE(r.success);
  // The reason after the colon is the system's text for the failed write, so a refused write comes
  // back as a result and not as an exception.
  EXPECT_EQ(r.message, "Could not write .mcp.json: Permission denied");
  EXPECT_EQ(dir.read(".mcp.json"), "{}");
}

TEST(Instructions, NewFileBeginsWithTheHeading) {
  TempDir dir;
  const InstructionSetupResult r = configure_instruction_file(dir.path(), "copilot");
  EXPECT_TRUE(r.success && r.created && !r.appended);
  EXPECT_EQ(r.message, "Created GitHub Copilot instruction file");
  EXPECT_EQ(dir.read(".github/copilot-instructions.md"), GUIDANCE);
  // The instruction content starts with a line feed that serves as a separator when appending. A
  // new file has nothing to separate from, so it holds the same text without that first character.
  EXPECT_EQ(get_quenz_brolt_instruction_content(), "\n" + std::string(GUIDANCE));
}

// Trailing blank lines, including ones with only spaces, are dropped before the block is added,
// and a missing final line end is supplied. Both \n\n\n  \n and no line end at all thus become
// three line ends: one closes the last line and two make the empty lines.
TEST(Instructions, AppendedOnceAfterTwoEmptyLines) {
  struct Case {
    const char* before;
    std::string after;
  };
  const Case cases[] = {
      {"# Mine\n\nKeep it.\n\n\n  \n", "# Mine\n\nKeep it.\n\n\n" + std::string(GUIDANCE)},
      {"# Mine", "# Mine\n\n\n" + std::string(GUIDANCE)},
      // The file's own line ends are kept, and the block follows them.
      {"# Mine\r\nKeep\r\n", "# Mine\r\nKeep\r\n\r\n\r\n" + util::replace_all(GUIDANCE, "\n", "\r\n")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("CLAUDE.md", c.before);
    const InstructionSetupResult r = configure_instruction_file(dir.path(), "claude");
    EXPECT_TRUE(r.success && r.appended && !r.created);
    EXPECT_EQ(r.message, "Appended quenz-brolt guidance to Claude Code instructions");
    EXPECT_EQ(dir.read("CLAUDE.md"), c.after);
    // The second call has to recognise the block the first one wrote, in the CRLF case too, or the
    // guidance would pile up with every setup run.
    const InstructionSetupResult again = configure_instruction_file(dir.path(), "claude");
    EXPECT_TRUE(again.success && !again.appended && !again.created);
    EXPECT_EQ(again.message, "Claude Code instructions already contain quenz-brolt guidance");
    EXPECT_EQ(dir.read("CLAUDE.md"), c.after);
  }
}

TEST(Instructions, TheMarkerAloneCounts) {
  TempDir dir;
  // Holds the heading with extra words after it and none of the guidance below it. That is enough
  // to count as present, so a user may edit or trim the block without it being appended again.
  const std::string text = "notes\n## Quenz Brolt Advanced - MCP Integration (edited)\n";
  dir.write("GEMINI.md", text);
  EXPECT_TRUE(configure_instruction_file(dir.path(), "gemini").success);
  EXPECT_EQ(dir.read("GEMINI.md"), text);
}

TEST(Instructions, UnreadableOrLinkedOutFilesFailUnchanged) {
  TempDir outside, dir;
  // The byte 0xFF can't occur in UTF-8. The instruction file is refused for it, whereas the
  // .gitignore cases below accept a stray byte and keep it.
  dir.write("CLAUDE.md", "bad \xff byte\n");
  InstructionSetupResult r = configure_instruction_file(dir.path(), "claude");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "CLAUDE.md is not valid UTF-8 text");
  EXPECT_EQ(dir.read("CLAUDE.md"), "bad \xff byte\n");

  TempDir linked;
  outside.write("notes.md", "theirs\n");
  fs::create_symlink(outside / "notes.md", linked / "CLAUDE.md");
  r = configure_instruction_file(linked.path(), "claude");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Skipped CLAUDE.md: it is a link that leads outside the project folder");
  EXPECT_EQ(outside.read("notes.md"), "theirs\n");
}

// The entry counts as present only as a line of its own, with surrounding spaces ignored; the same
// path inside a comment does not count. When it is added, trailing blank lines shrink to one
// before the heading, the file's CRLF ends are followed, and bytes that are not UTF-8 are carried
// over untouched.
TEST(Gitignore, EntryAddedUnlessPresentAsALine) {
  struct Case {
    std::optional<std::string> before;  // none: no file
    // The return value tells whether an entry was needed. Where it is false, after repeats before,
    // so the comparison below also shows that the file kept its text.
    bool writes;
    std::string after;
  };
  const Case cases[] = {
      {std::nullopt, true, "# Quenz Brolt Advanced MCP\nmemory/codebase-index/\n"},
      {"node_modules/\n  memory/codebase-index/  \n", false, "node_modules/\n  memory/codebase-index/  \n"},
      {"# memory/codebase-index/\n\n\n", true, "# memory/codebase-index/\n\n# Quenz Brolt Advanced MCP\nmemory/codebase-index/\n"},
      {"a/\r\nb/", true, "a/\r\nb/\r\n\r\n# Quenz Brolt Advanced MCP\r\nmemory/codebase-index/\r\n"},
      {"caf\xe9/\n", true, "caf\xe9/\n\n# Quenz Brolt Advanced MCP\nmemory/codebase-index/\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.before) dir.write(".gitignore", *c.before);
    EXPECT_EQ(configure_mcp_gitignore(dir.path()), c.writes) << c.after;
    EXPECT_EQ(dir.read(".gitignore"), c.after);
  }
}

// The last argument turns on the dry run: the results say what would be done, created included,
// while the folder stays empty.
TEST(SetupMcpMode, DryRunDecidesButWritesNothing) {
  TempDir dir;
  const auto [mcp, instructions] = setup_mcp_mode(dir.path(), "claude", true);
  EXPECT_TRUE(mcp.created);
  EXPECT_TRUE(instructions.created);
  // Still true after the dry run above, since that run left no ignore entry behind.
  EXPECT_TRUE(configure_mcp_gitignore(dir.path(), true));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SetupMcpMode, SecondRunChangesNothing) {
  TempDir dir;
  setup_mcp_mode(dir.path(), "claude");
  const std::string mcp_text = dir.read(".mcp.json"), claude_md = dir.read("CLAUDE.md");
  const auto [mcp, instructions] = setup_mcp_mode(dir.path(), "claude");
  EXPECT_EQ(mcp.message, "Claude Code MCP already configured");
  EXPECT_EQ(instructions.message, "Claude Code instructions already contain quenz-brolt guidance");
  // False because setup_mcp_mode had already added the ignore entry as part of its own work; it
  // does more than the two results it returns.
  EXPECT_FALSE(configure_mcp_gitignore(dir.path()));
  EXPECT_EQ(dir.read(".mcp.json"), mcp_text);
  EXPECT_EQ(dir.read("CLAUDE.md"), claude_md);
}

TEST(SetupMcpMode, AgentsWithoutMcpStillGetGuidanceAndIgnoreEntry) {
  TempDir dir;
  // Not const, unlike the bindings in the tests above, because std::tie assigns new results to the
  // same two names further down.
  auto [mcp, instructions] = setup_mcp_mode(dir.path(), "amp");
  // Both flags are false here: by_hand is kept for agents that do read MCP servers but from a
  // place setup doesn't write. With no MCP support there is also no path and no entry to offer.
  EXPECT_FALSE(mcp.success || mcp.by_hand);
  EXPECT_EQ(mcp.message, "Amp does not support MCP yet");
  EXPECT_EQ(mcp.path, std::nullopt);
  EXPECT_EQ(mcp.manual_entry, "");
  EXPECT_TRUE(instructions.created);
  EXPECT_EQ(dir.read("AGENTS.md"), GUIDANCE);
  EXPECT_TRUE(dir.exists(".gitignore"));

  TempDir unknown;
  std::tie(mcp, instructions) = setup_mcp_mode(unknown.path(), "vim");
  EXPECT_EQ(mcp.message, "Unknown agent: vim");
  EXPECT_EQ(instructions.message, "Unknown agent: vim");
  EXPECT_FALSE(mcp.success || instructions.success);
  // The ignore entry does not depend on the agent, so even an unknown name gets it while both
  // results report failure.
  EXPECT_EQ(unknown.read(".gitignore"), "# Quenz Brolt Advanced MCP\nmemory/codebase-index/\n");
}

// These agents read their servers from outside the project, so nothing is written. success is
// false, and by_hand marks it as a step left to the user, as opposed to a file that could not be
// updated.
TEST(McpFile, HomeFolderAgentsGetTheEntryToAddByHand) {
  struct Case {
    const char* agent;
    const char* message;
  };
  const Case cases[] = {
      {"windsurf", "Windsurf reads MCP servers only from ~/.codeium/windsurf/mcp_config.json: add the quenz-brolt "
                   "server there by hand"},
      {"antigravity", "Google Antigravity reads MCP servers only from ~/.gemini/antigravity/mcp_config.json: add the "
                      "quenz-brolt server there by hand"},
      {"q", "Amazon Q reads MCP servers only from its agent files in your home folder: add the quenz-brolt server "
            "there by hand"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const MCPSetupResult r = configure_mcp_json(dir.path(), c.agent);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.by_hand);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.path, std::nullopt);
    // manual_entry carries no final line feed while the file text does, so one is added before
    // comparing. The TOML entry for codex is compared without this, as it keeps its own.
    EXPECT_EQ(r.manual_entry + "\n", CLAUDE_MCP) << c.agent;
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// Files whose values the writer would change are left as they are, with
// the entry to add by hand.
TEST(McpFile, ValuesARewriteWouldChangeAreLeftAlone) {
  // The 30-digit id exceeds 64-bit integers and the long pi has more digits than a double holds,
  // so parsing and writing would silently alter both. The file is refused although the change
  // would concern only another member.
  for (const char* text : {R"({"id": 123456789012345678901234567890, "mcpServers": {}})", R"({"pi": 3.14159265358979323846})"}) {
    TempDir dir;
    dir.write(".roo/mcp.json", text);
    util::log::Capture log;
    const MCPSetupResult r = configure_mcp_json(dir.path(), "roo");
    // by_hand stays false even though an entry to paste is supplied: a refused file is a failure,
    // not the normal route for this agent.
    EXPECT_FALSE(r.success || r.by_hand);
    EXPECT_NE(r.message.find("would change when the file is written back); left it unchanged"), std::string::npos)
        << r.message;
    EXPECT_EQ(r.manual_entry + "\n", CLAUDE_MCP);
    EXPECT_EQ(dir.read(".roo/mcp.json"), text);
  }
  // Registered already: nothing to write, nothing to refuse.
  TempDir dir;
  const std::string text = R"({"id": 123456789012345678901234567890, "mcpServers": {"quenz-brolt": {}}})";
  dir.write(".roo/mcp.json", text);
  // The search for an existing entry has to come before the check for altered values; the other
  // way round, this file would be refused on every run although nothing needs writing.
  EXPECT_TRUE(configure_mcp_json(dir.path(), "roo").success);
  EXPECT_EQ(dir.read(".roo/mcp.json"), text);
}

// The table is appended to the user's text, so comments and layout stay.
TEST(CodexToml, TheTableIsAppendedToTheUsersText) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string table(CODEX_MCP);
  const Case cases[] = {
      {"comments", "# my settings\nmodel = \"o3\" # the default\n\n[mcp_servers.db]\ncommand = \"db\"\n",
       "# my settings\nmodel = \"o3\" # the default\n\n[mcp_servers.db]\ncommand = \"db\"\n\n" + table},
      {"no final line feed", "model = \"o3\"", "model = \"o3\"\n\n" + table},
      {"crlf", "model = \"o3\"\r\n", "model = \"o3\"\r\n\r\n" + util::replace_all(table, "\n", "\r\n")},
      {"dotted keys", "mcp_servers.db.command = \"db\"\n", "mcp_servers.db.command = \"db\"\n\n" + table},
  };
  // Unlike the JSON merge, the user's bytes stay as a prefix of the result. One empty line
  // separates the table, a missing final line end is added first, and in a CRLF file the table
  // takes CRLF too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write(".codex/config.toml", c.before);
    const MCPSetupResult r = configure_mcp_json(dir.path(), "codex");
    EXPECT_TRUE(r.success && r.updated) << r.message;
    EXPECT_EQ(r.message, "Added quenz-brolt to Codex CLI MCP config");
    EXPECT_EQ(dir.read(".codex/config.toml"), c.after);
    // Parsing the result shows that the appended header lands in the right place as well as
    // looking right, for instance next to a server that was defined through dotted keys.
    const auto doc = util::parse_toml(c.after);
    EXPECT_EQ(doc["mcp_servers"]["quenz-brolt"], get_mcp_server_entry());
    const MCPSetupResult again = configure_mcp_json(dir.path(), "codex");
    EXPECT_EQ(again.message, "Codex CLI MCP already configured");
    EXPECT_EQ(dir.read(".codex/config.toml"), c.after);
  }
}

// Appending text works only if the new header stays valid and means the same server map. An inline
// table is closed to later additions, a string can't hold tables, and after [[mcp_servers]] the
// header would attach to the last array element. An unclosed string and an integer beyond 64 bits
// are refused as well.
TEST(CodexToml, AFileThatCannotTakeTheTableIsLeftByteForByte) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"model = \"o3\n", "left it unchanged"},
      {"mcp_servers = { db = { command = \"db\" } }\n", "its mcp_servers cannot take a [mcp_servers.quenz-brolt] table"},
      {"mcp_servers = \"none\"\n", "its mcp_servers cannot take"},
      {"[[mcp_servers]]\nname = \"db\"\n", "its mcp_servers cannot take"},
      {"big = 123456789012345678901234567890\n", "left it unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    dir.write(".codex/config.toml", c.text);
    util::log::Capture log;
    const MCPSetupResult r = configure_mcp_json(dir.path(), "codex");
    EXPECT_FALSE(r.success || r.by_hand);
    EXPECT_EQ(r.message.rfind("Could not update .codex/config.toml (", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
    EXPECT_EQ(r.manual_entry, CODEX_MCP);
    EXPECT_EQ(dir.read(".codex/config.toml"), c.text);
  }
}

// inner is pasted in as it stands, so it has to be valid JSON text. The member in front of mcp
// lets the tests see that other content and its order survive.
std::string opencode_doc(const std::string& inner) {
  return "{\"$schema\": \"https://example.test/config.json\", \"mcp\": " + inner + "}";
}

// OpenCode has two layouts: 1.x puts servers directly under mcp, while 2 nests them under
// mcp.servers. The existing content decides, so a servers object, even an empty one, selects the
// nested form, and a server such as db directly under mcp selects the flat one.
TEST(OpenCode, TheServerTakesTheFormTheFileAlreadyHolds) {
  // Here the program and its argument share one command array, unlike the separate command and
  // args that the other agents use.
  const std::string entry = R"({"type":"local","command":["quenz-brolt","mcp"]})";
  struct Case {
    const char* name;
    const char* file;
    std::string before;
    std::string after;  // compact
  };
  const Case cases[] = {
      {"1.x", "opencode.json", opencode_doc(R"({"db": {"type": "local", "command": ["db"]}})"),
       R"({"$schema":"https://example.test/config.json","mcp":{"db":{"type":"local","command":["db"]},"quenz-brolt":)" +
           entry + "}}"},
      {"2", "opencode.json", opencode_doc(R"({"servers": {}})"),
       R"({"$schema":"https://example.test/config.json","mcp":{"servers":{"quenz-brolt":)" + entry + "}}}"},
      {"2 in .opencode", ".opencode/opencode.jsonc", opencode_doc(R"({"servers": {"db": {}}})"),
       R"({"$schema":"https://example.test/config.json","mcp":{"servers":{"db":{},"quenz-brolt":)" + entry + "}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write(c.file, c.before);
    const MCPSetupResult r = configure_mcp_json(dir.path(), "opencode");
    EXPECT_TRUE(r.success && r.updated) << r.message;
    EXPECT_EQ(r.message, "Added quenz-brolt to OpenCode MCP config");
    EXPECT_EQ(r.path, (dir.path() / c.file).string());
    // Both sides are compared in compact form, so this checks members and their order but not the
    // indentation of the written file.
    EXPECT_EQ(nlohmann::ordered_json::parse(dir.read(c.file)).dump(), c.after);
    EXPECT_EQ(configure_mcp_json(dir.path(), "opencode").message, "OpenCode MCP already configured");
  }
  // The root file is taken before the one in .opencode.
  TempDir both;
  both.write("opencode.json", opencode_doc(R"({"servers": {}})"));
  both.write(".opencode/opencode.json", opencode_doc(R"({"db": {}})"));
  // Both files could take the entry. updated together with the unchanged file in .opencode shows
  // that only the root file was written.
  EXPECT_TRUE(configure_mcp_json(both.path(), "opencode").updated);
  EXPECT_EQ(both.read(".opencode/opencode.json"), opencode_doc(R"({"db": {}})"));
}

TEST(OpenCode, WithoutAFormToFollowBothEntriesAreGiven) {
  // Without a clue to the version, the user gets a complete document for each layout, every one
  // under its own label. The text ends without a line feed.
  const std::string both_entries = "OpenCode 1.x:\n"
                                   "{\n  \"mcp\": {\n    \"quenz-brolt\": {\n      \"type\": \"local\",\n"
                                   "      \"command\": [\n        \"quenz-brolt\",\n        \"mcp\"\n      ]\n    }\n  }\n}\n"
                                   "OpenCode 2:\n"
                                   "{\n  \"mcp\": {\n    \"servers\": {\n      \"quenz-brolt\": {\n        \"type\": \"local\",\n"
                                   "        \"command\": [\n          \"quenz-brolt\",\n          \"mcp\"\n        ]\n      }\n"
                                   "    }\n  }\n}";
  struct Case {
    std::optional<std::string> text;  // none: no file
    // Expected value of by_hand. It is true when the file is absent or readable but shows neither
    // layout, and false when the file can't be parsed. An empty mcp object and a servers list both
    // count as showing neither.
    bool soft;
    const char* message;
  };
  const Case cases[] = {
      {std::nullopt, true,
       "No OpenCode configuration in the project: add the quenz-brolt server to opencode.json by hand, in the form of "
       "your OpenCode version"},
      {R"({"theme": "dark"})", true,
       "opencode.json shows neither form of OpenCode's \"mcp\" section: add the quenz-brolt server by hand, in the "
       "form of your OpenCode version"},
      {opencode_doc("{}"), true, "opencode.json shows neither form"},
      {opencode_doc(R"({"servers": []})"), true, "opencode.json shows neither form"},
      {"{\n  // mine\n  \"mcp\": {\"servers\": {}}\n}\n", false, "Could not update opencode.json (parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("no file"));
    TempDir dir;
    if (c.text) dir.write("opencode.json", *c.text);
    util::log::Capture log;
    const MCPSetupResult r = configure_mcp_json(dir.path(), "opencode");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.by_hand, c.soft);
    // A prefix check, so a case may give just the start of the message, as the last three do.
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    EXPECT_EQ(r.manual_entry, both_entries);
    if (c.text) {
      EXPECT_EQ(dir.read("opencode.json"), *c.text);
    } else {
      // OpenCode is the exception to creating a missing config: writing one would mean guessing
      // the layout, so the folder has to stay empty.
      EXPECT_TRUE(fs::is_empty(dir.path()));
    }
  }
}

TEST(McpQueries, SupportedAgents) {
  // Vectors compare element by element, so the order of the names is part of what is checked; a
  // new agent has to be added here at its place.
  EXPECT_EQ(get_mcp_supported_agents(),
            (std::vector<std::string>{"claude", "cursor-agent", "copilot", "opencode", "kilocode", "auggie", "gemini",
                                      "qwen", "codex", "roo", "codebuddy"}));
  // The server of these lives in a file of the user's home folder.
  EXPECT_FALSE(agent_supports_mcp("antigravity"));
  EXPECT_FALSE(agent_supports_mcp("q"));
  EXPECT_FALSE(agent_supports_mcp("amp"));
  // An unknown name gets a plain false, the same answer as a known agent without project-level
  // MCP, so callers can't tell the two apart from this query.
  EXPECT_FALSE(agent_supports_mcp("nobody"));
  // Each call returns its own value.
  auto entry = get_mcp_server_entry();
  entry["command"] = "changed";
  EXPECT_EQ(get_mcp_server_entry()["command"], "quenz-brolt");
}

}  // namespace
}  // namespace quenz_brolt::setup
