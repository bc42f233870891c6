#include "setup/toolserver_wiring.hpp"

#include "setup/init_goldens.hpp"
#include "support/support.hpp"
#include "util/log.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace quenz_brolt::setup {
namespace {

using testing::CLAUDE_MCP;
using testing::COPILOT_MCP;
using testing::GUIDANCE;
using testing::TempDir;
namespace fs = std::filesystem;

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
  };
  for (const auto& c : cases) {
    TempDir dir;
    const MCPSetupResult r = configure_mcp_json(dir.path(), c.agent);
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

TEST(McpFile, ServerMapIsAddedAsTheLastMember) {
  TempDir dir;
  dir.write(".vscode/mcp.json", "{\"inputs\": []}");
  EXPECT_TRUE(configure_mcp_json(dir.path(), "copilot").updated);
  const auto doc = nlohmann::ordered_json::parse(dir.read(".vscode/mcp.json"));
  EXPECT_EQ(doc.dump(), R"({"inputs":[],"servers":{"quenz-brolt":{"type":"stdio","command":"quenz-brolt","args":["mcp"]}}})");
}

TEST(McpFile, AnExistingServerOfAnyValueCountsAsConfigured) {
  for (const char* text : {R"({"mcpServers": {"quenz-brolt": {"command": "/opt/qb"}}})",
                           R"({"mcpServers":{"quenz-brolt":null}})"}) {
    TempDir dir;
    dir.write(".mcp.json", text);
    const MCPSetupResult r = configure_mcp_json(dir.path(), "claude");
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.created || r.updated);
    EXPECT_EQ(r.message, "Claude Code MCP already configured");
    EXPECT_EQ(dir.read(".mcp.json"), text);
  }
}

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
    std::string text;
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
    util::log::Capture log;
    const MCPSetupResult r = configure_mcp_json(dir.path(), "claude");
    EXPECT_FALSE(r.success) << c.text;
    EXPECT_EQ(r.message.rfind("Could not update .mcp.json (", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("left it unchanged - add the quenz-brolt server by hand"), std::string::npos);
    EXPECT_EQ(r.path, (dir.path() / ".mcp.json").string());
    EXPECT_EQ(dir.read(".mcp.json"), c.text);
    EXPECT_FALSE(log.messages(util::log::Level::Warning).empty());
  }
}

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
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  TempDir dir;
  const fs::path file = dir.write(".mcp.json", "{}");
  ::chmod(file.c_str(), 0444);
  const MCPSetupResult r = configure_mcp_json(dir.path(), "claude");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Could not write .mcp.json: Permission denied");
  EXPECT_EQ(dir.read(".mcp.json"), "{}");
}

TEST(Instructions, NewFileBeginsWithTheHeading) {
  TempDir dir;
  const InstructionSetupResult r = configure_instruction_file(dir.path(), "copilot");
  EXPECT_TRUE(r.success && r.created && !r.appended);
  EXPECT_EQ(r.message, "Created GitHub Copilot instruction file");
  EXPECT_EQ(dir.read(".github/copilot-instructions.md"), GUIDANCE);
  EXPECT_EQ(get_quenz_brolt_instruction_content(), "\n" + std::string(GUIDANCE));
}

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
    const InstructionSetupResult again = configure_instruction_file(dir.path(), "claude");
    EXPECT_TRUE(again.success && !again.appended && !again.created);
    EXPECT_EQ(again.message, "Claude Code instructions already contain quenz-brolt guidance");
    EXPECT_EQ(dir.read("CLAUDE.md"), c.after);
  }
}

TEST(Instructions, TheMarkerAloneCounts) {
  TempDir dir;
  const std::string text = "notes\n## Quenz Brolt Advanced - MCP Integration (edited)\n";
  dir.write(".gemini/rules.md", text);
  EXPECT_TRUE(configure_instruction_file(dir.path(), "gemini").success);
  EXPECT_EQ(dir.read(".gemini/rules.md"), text);
}

TEST(Instructions, UnreadableOrLinkedOutFilesFailUnchanged) {
  TempDir outside, dir;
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

TEST(Gitignore, EntryAddedUnlessPresentAsALine) {
  struct Case {
    std::optional<std::string> before;  // none: no file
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

TEST(SetupMcpMode, DryRunDecidesButWritesNothing) {
  TempDir dir;
  const auto [mcp, instructions] = setup_mcp_mode(dir.path(), "claude", true);
  EXPECT_TRUE(mcp.created);
  EXPECT_TRUE(instructions.created);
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
  EXPECT_FALSE(configure_mcp_gitignore(dir.path()));
  EXPECT_EQ(dir.read(".mcp.json"), mcp_text);
  EXPECT_EQ(dir.read("CLAUDE.md"), claude_md);
}

TEST(SetupMcpMode, AgentsWithoutMcpStillGetGuidanceAndIgnoreEntry) {
  TempDir dir;
  auto [mcp, instructions] = setup_mcp_mode(dir.path(), "gemini");
  EXPECT_FALSE(mcp.success);
  EXPECT_EQ(mcp.message, "Gemini CLI does not support MCP yet");
  EXPECT_EQ(mcp.path, std::nullopt);
  EXPECT_TRUE(instructions.created);
  EXPECT_EQ(dir.read(".gemini/rules.md"), GUIDANCE);
  EXPECT_TRUE(dir.exists(".gitignore"));

  TempDir unknown;
  std::tie(mcp, instructions) = setup_mcp_mode(unknown.path(), "vim");
  EXPECT_EQ(mcp.message, "Unknown agent: vim");
  EXPECT_EQ(instructions.message, "Unknown agent: vim");
  EXPECT_FALSE(mcp.success || instructions.success);
  EXPECT_EQ(unknown.read(".gitignore"), "# Quenz Brolt Advanced MCP\nmemory/codebase-index/\n");
}

TEST(McpQueries, SupportedAgents) {
  EXPECT_EQ(get_mcp_supported_agents(), (std::vector<std::string>{"claude", "cursor-agent", "windsurf", "copilot",
                                                                  "opencode", "kilocode", "auggie", "antigravity"}));
  EXPECT_TRUE(agent_supports_mcp("antigravity"));
  EXPECT_FALSE(agent_supports_mcp("q"));
  EXPECT_FALSE(agent_supports_mcp("nobody"));
  // Each call returns its own value.
  auto entry = get_mcp_server_entry();
  entry["command"] = "changed";
  EXPECT_EQ(get_mcp_server_entry()["command"], "quenz-brolt");
}

}  // namespace
}  // namespace quenz_brolt::setup
