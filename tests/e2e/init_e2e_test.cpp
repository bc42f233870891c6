// `quenz-brolt init` run as a program in fresh and prepared folders, over a
// small asset tree (tests/data/init_assets).
#include "setup/agent_config.hpp"
#include "setup/init_goldens.hpp"
#include "setup/launcher_parse.hpp"
#include "support/support.hpp"
#include "util/console.hpp"
#include "util/files.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace quenz_brolt {
namespace {

using testing::RunResult;
using testing::TempDir;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// What init writes for one agent.
struct AgentCase {
  const char* id;
  const char* name;
  const char* folder;     // launcher folder, first part
  const char* subfolder;  // launcher folder, second part
  const char* extension;
  bool launchers_committed;  // the launcher folder is not in the ignore template
  const char* settings;      // the agent's settings file, or none
  std::vector<std::string> approve_location;
  const char* mcp_file;      // none: no MCP support
  const char* instructions;
  bool requires_cli;
};

const AgentCase AGENTS[] = {
    {"claude", "Claude Code", ".claude", "commands", ".md", false, nullptr, {}, ".mcp.json", "CLAUDE.md", true},
    {"cursor-agent", "Cursor", ".cursor", "commands", ".md", false, ".cursor/settings.json",
     {"terminalCommands", "allowedCommands"}, ".cursor/mcp.json", ".cursorrules", true},
    {"windsurf", "Windsurf", ".windsurf", "workflows", ".md", false, ".windsurf/settings.json",
     {"cascade.allowedCommands"}, ".windsurf/mcp.json", ".windsurfrules", false},
    {"copilot", "GitHub Copilot", ".github", "prompts", ".prompt.md", false, ".vscode/settings.json", {},
     ".vscode/mcp.json", ".github/copilot-instructions.md", false},
    {"opencode", "OpenCode", ".opencode", "commands", ".md", true, nullptr, {}, ".opencode/mcp.json",
     ".opencode/rules.md", true},
    {"kilocode", "Kilo Code", ".kilocode", "workflows", ".md", false, ".kilocode/settings.json",
     {"commands", "approved"}, ".kilo/mcp.json", ".kilo/rules.md", false},
    {"auggie", "Auggie", ".augment", "commands", ".md", false, ".augment/settings.json", {"cli", "approvedCommands"},
     ".augment/mcp.json", ".augment/rules.md", true},
    {"antigravity", "Google Antigravity", ".agent", "workflows", ".md", true, ".antigravity/settings.json",
     {"autoApprove", "commands"}, ".antigravity/mcp.json", ".antigravity/instructions.md", false},
    {"gemini", "Gemini CLI", ".gemini", "commands", ".toml", false, ".gemini/settings.json", {"allowedShellCommands"},
     nullptr, ".gemini/rules.md", true},
    {"qwen", "Qwen Code", ".qwen", "commands", ".toml", true, nullptr, {}, nullptr, ".qwen/rules.md", true},
    {"codex", "Codex CLI", ".codex", "prompts", ".md", true, nullptr, {}, nullptr, ".codex/rules.md", true},
    {"roo", "Roo Code", ".roo", "commands", ".md", false, ".roo/settings.json", {"terminal", "autoApprove"}, nullptr,
     ".roo/rules.md", false},
    {"codebuddy", "CodeBuddy", ".codebuddy", "commands", ".md", true, nullptr, {}, nullptr, ".codebuddy/rules.md",
     true},
    {"amp", "Amp", ".agents", "commands", ".md", true, nullptr, {}, nullptr, ".amp/rules.md", true},
    {"q", "Amazon Q", ".amazonq", "prompts", ".md", false, ".amazonq/settings.json", {"shell", "approvedCommands"},
     nullptr, ".amazonq/rules.md", true},
};

const std::vector<std::string> SORTED_PATTERNS = {"Make", "git *", "git status", "ls", "make test", "npm run *"};
const std::vector<std::string> BASE_FILES = {".gitignore", ".guidelines/base/python-base.md",
                                             ".guidelines/profiles/personal/python-overrides.md", "AGENTS.md",
                                             "memory/config.json"};

std::string join_lines(const std::vector<std::string>& lines) { return util::join(lines, "\n"); }

std::string panel(const std::string& content, const std::string& title, const std::string& border) {
  return "\n" + util::render_panel(util::Panel{content, title, border}, 80, false);
}

// Every file below the folder (links too) but git's, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[rel] = util::read_file(it->path()).value_or("<unreadable>");
  }
  return files;
}

std::vector<std::string> keys_of(const std::map<std::string, std::string>& files) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : files) keys.push_back(k);
  return keys;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class InitProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_ = new TempDir();
    program_ = testing::install_program_with_assets(fs::path(QB_TEST_DATA_DIR) / "init_assets", install_->path());
  }
  static void TearDownTestSuite() {
    delete install_;
    install_ = nullptr;
  }

  // Runs the program in `cwd` with its own HOME and a fixed git identity,
  // or with `env` alone for git.
  RunResult init(const std::vector<std::string>& args, const fs::path& cwd,
                 std::vector<std::pair<std::string, std::string>> env = {}, bool identity = true) const {
    testing::RunOptions options;
    options.program = program_;
    options.cwd = cwd;
    if (identity) options.env = testing::git_env(home_.path());
    options.env.emplace_back("NO_COLOR", "1");
    options.env.emplace_back("COLUMNS", "80");
    options.env.insert(options.env.end(), env.begin(), env.end());
    std::vector<std::string> argv{"init"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(argv, options);
  }

  std::string git(const fs::path& repo, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    util::ProcessOptions options;
    options.cwd = repo;
    options.env = testing::git_env(home_.path());
    return util::run_process(argv, options).out;
  }

  TempDir home_;
  static inline TempDir* install_ = nullptr;
  static inline fs::path program_;
};

// ------------------------------------------------------------------ fresh folders

std::string expected_stdout(const AgentCase& a, bool mcp) {
  std::string out = "Copied .guidelines/ baseline\n";
  if (a.settings) out += std::string("Generated ") + a.settings + " with auto-approve patterns\n";
  if (std::string_view(a.id) != "copilot") out += "Generated .vscode/settings.json with auto-approve patterns\n";
  out += "Git repository initialized\n";
  const std::string name = a.name;
  if (mcp) {
    out += a.mcp_file ? "[ok] Created " + name + " MCP config: " + a.mcp_file + "\n"
                      : "[!] " + name + " does not support MCP yet\n";
    out += "[ok] Created " + name + " instruction file: " + a.instructions + "\n";
  }

  util::Tree tree{"[cyan]proj/[/cyan]", {}};
  if (mcp) {
    if (a.mcp_file) tree.add(std::string("[cyan]") + a.mcp_file + "[/cyan] (MCP config)");
    tree.add(std::string("[cyan]") + a.instructions + "[/cyan] (AI instructions)");
  } else {
    util::Tree& launchers = tree.add(std::string("[cyan]") + a.folder + "/[/cyan]").add(std::string("[cyan]") + a.subfolder + "/[/cyan]");
    for (const auto& c : setup::WORKFLOW_COMMANDS()) launchers.add("quenz-brolt." + std::string(c.id) + a.extension);
  }
  util::Tree& guidelines = tree.add("[cyan].guidelines/[/cyan]");
  guidelines.add("base/");
  guidelines.add("profiles/");
  tree.add("[cyan]memory/[/cyan]").add("config.json");
  if (!mcp) {
    if (a.settings) {
      const fs::path settings = a.settings;
      tree.add("[cyan]" + settings.parent_path().string() + "/[/cyan]").add(settings.filename().string());
    }
    if (std::string_view(a.id) != "copilot") tree.add("[cyan].vscode/[/cyan]").add("settings.json");
  }
  tree.add("AGENTS.md");
  tree.add(".gitignore");
  out += panel(util::tree_markup(tree), "Project Created", "");

  if (mcp) {
    out += panel(join_lines({"1. cd proj", "2. " + name + " will auto-detect MCP tools",
                             "3. Use MCP tools in your AI assistant:",
                             "   - quenz_brolt_list_workflows() - List available workflows",
                             "   - quenz_brolt_get_stage(skill, stage) - Get stage details",
                             "   - quenz_brolt_execute_stage(skill, stage) - Execute a stage"}),
                 "Next Steps", "");
    return out;
  }
  out += panel(join_lines({"1. cd proj", "2. Start using slash commands with " + name + ":",
                           "   2.1 /quenz-brolt.constitution - Establish project principles",
                           "   2.2 /quenz-brolt.specify - Create baseline specification",
                           "   2.3 /quenz-brolt.plan - Create implementation plan",
                           "   2.4 /quenz-brolt.tasks - Generate actionable tasks",
                           "   2.5 /quenz-brolt.implement - Execute implementation",
                           "   2.6 /quenz-brolt.tests - Iterative tests (optional)",
                           "   2.7 /quenz-brolt.review - Iterative review (optional)"}),
               "Next Steps", "");
  out += panel(join_lines({"/quenz-brolt.clarify - Ask structured questions (before plan)",
                           "/quenz-brolt.analyze - Cross-artifact consistency check",
                           "/quenz-brolt.checklist - Generate quality checklist",
                           "/quenz-brolt.analyze-project - Analyze existing project",
                           "/quenz-brolt.understand - Build hierarchical codebase understanding for AI cache",
                           "/quenz-brolt.sync-docs - Synchronize documentation with codebase",
                           "/quenz-brolt.wikiforge - Generate AI-powered wiki documentation",
                           "/quenz-brolt.rapid - Rapid prototyping workflow"}),
               "Optional Commands", "");
  if (a.requires_cli) {
    out += panel(std::string("Consider adding ") + a.folder + "/ to .gitignore if it may contain credentials.",
                 "Security Note", "");
  }
  return out;
}

// The settings document of a fresh project: the patterns at the format's place.
std::string expected_settings(const AgentCase& a) {
  if (std::string_view(a.id) == "copilot") return std::string(testing::VSCODE_SETTINGS);
  Json doc = Json::object();
  Json* at = &doc;
  for (std::size_t i = 0; i + 1 < a.approve_location.size(); ++i) at = &(*at)[a.approve_location[i]];
  (*at)[a.approve_location.back()] = SORTED_PATTERNS;
  return doc.dump(2);
}

TEST_F(InitProgram, FreshFolderForEveryAgentAndMode) {
  for (const auto& a : AGENTS) {
    for (const bool mcp : {false, true}) {
      SCOPED_TRACE(std::string(a.id) + (mcp ? " --mcp" : ""));
      TempDir work;
      std::vector<std::string> args{"proj", "--agent", a.id};
      if (mcp) args.emplace_back("--mcp");
      const RunResult r = init(args, work.path());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, expected_stdout(a, mcp));
      EXPECT_EQ(r.err, "");
      const fs::path proj = work / "proj";

      // The files, and what the one commit holds.
      std::vector<std::string> paths = BASE_FILES, committed = BASE_FILES;
      std::vector<std::string> launchers;
      if (!mcp) {
        for (const auto& c : setup::WORKFLOW_COMMANDS()) {
          launchers.push_back(std::string(a.folder) + "/" + a.subfolder + "/quenz-brolt." + std::string(c.id) + a.extension);
        }
        paths.insert(paths.end(), launchers.begin(), launchers.end());
        if (a.launchers_committed) committed.insert(committed.end(), launchers.begin(), launchers.end());
      }
      if (a.settings) paths.emplace_back(a.settings);
      if (std::string_view(a.id) != "copilot") paths.emplace_back(".vscode/settings.json");
      if (mcp && a.mcp_file) paths.emplace_back(a.mcp_file);
      if (mcp) paths.emplace_back(a.instructions);
      const auto files = tree_of(proj);
      EXPECT_EQ(keys_of(files), sorted(paths));

      EXPECT_EQ(files.at("memory/config.json"), testing::CONFIG_JSON);
      EXPECT_EQ(files.at("AGENTS.md"), testing::AGENTS_MD);
      EXPECT_EQ(files.at(".gitignore"), testing::GITIGNORE);
      EXPECT_EQ(files.at(".vscode/settings.json"), testing::VSCODE_SETTINGS);
      if (a.settings) {
        EXPECT_EQ(files.at(a.settings), expected_settings(a));
      }
      if (mcp && a.mcp_file) {
        EXPECT_EQ(files.at(a.mcp_file), std::string_view(a.id) == "copilot" ? testing::COPILOT_MCP : testing::CLAUDE_MCP);
      }
      if (mcp) {
        EXPECT_EQ(files.at(a.instructions), testing::GUIDANCE);
      }

      for (std::size_t i = 0; i < launchers.size(); ++i) {
        const auto parsed = testing::parse_launcher(files.at(launchers[i]), std::string_view(a.extension) == ".toml");
        EXPECT_EQ(parsed.description, setup::WORKFLOW_COMMANDS()[i].description) << launchers[i];
      }

      EXPECT_EQ(git(proj, {"log", "--format=%s"}), "Initial commit from quenz-brolt\n");
      EXPECT_EQ(util::py_splitlines(git(proj, {"ls-tree", "-r", "--name-only", "HEAD"})), sorted(committed));

      // A second run changes no byte.
      const RunResult again = init(args, work.path());
      EXPECT_EQ(again.status, 0);
      EXPECT_EQ(tree_of(proj), files);
      std::size_t skipped = 0;
      for (const auto& line : util::py_splitlines(again.out)) skipped += line.rfind("Skipping existing: quenz-brolt.", 0) == 0;
      EXPECT_EQ(skipped, mcp ? 0u : 16u);
      EXPECT_NE(again.out.find("Git repository already exists\n"), std::string::npos);
      if (mcp) {
        if (a.mcp_file) {
          EXPECT_NE(again.out.find("[ok] " + std::string(a.name) + " MCP already configured: " + a.mcp_file + "\n"),
                    std::string::npos)
              << again.out;
        }
        EXPECT_NE(again.out.find("[ok] " + std::string(a.name) + " instructions already contain quenz-brolt guidance: " +
                                 a.instructions + "\n"),
                  std::string::npos)
            << again.out;
      }
      EXPECT_EQ(git(proj, {"rev-list", "--count", "HEAD"}), "1\n");
    }
  }
}

TEST_F(InitProgram, AnUnknownAgentCreatesNothing) {
  TempDir work;
  const RunResult r = init({"proj", "-a", "vim"}, work.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Error: Unknown agent 'vim'\n"
            "Available agents: claude, cursor-agent, windsurf, copilot, opencode, kilocode, auggie, antigravity, "
            "gemini, qwen, codex, roo, codebuddy, amp, q\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_empty(work.path()));
}

// ------------------------------------------------------------------ git situations

TEST_F(InitProgram, InsideAnExistingRepositoryAndItsSubfolder) {
  testing::GitRepo repo;
  repo.write("README.md", "x\n");
  repo.commit("first");
  for (const char* where : {"", "sub"}) {
    SCOPED_TRACE(where);
    std::vector<std::string> args;
    if (*where) args.emplace_back(where);
    const RunResult r = init(args, repo.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Git repository already exists\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Git repository initialized"), std::string::npos);
    EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "1\n");
    // Run in the project folder itself, the steps need no "cd".
    EXPECT_NE(r.out.find(*where ? "\u2502 1. cd sub " : "\u2502 1. Start using slash commands with Claude Code:"),
              std::string::npos)
        << r.out;
  }
  EXPECT_FALSE(fs::exists(repo.path() / "sub" / ".git"));
}

TEST_F(InitProgram, GitWithoutAnIdentityLeavesTheStagedRepository) {
  TempDir work, home;
  // No identity anywhere, and no guessing one from the host.
  home.write(".gitconfig", "[user]\n\tuseConfigOnly = true\n");
  const RunResult r = init({"proj"}, work.path(),
                           {{"HOME", home.path().string()},
                            {"GIT_CONFIG_NOSYSTEM", "1"},
                            {"GIT_CONFIG_GLOBAL", (home / ".gitconfig").string()}},
                           false);
  EXPECT_EQ(r.status, 0);
  const auto at = r.out.find("Git init failed: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Please tell me who you are", at), std::string::npos) << r.out;
  const fs::path proj = work / "proj";
  EXPECT_TRUE(fs::is_directory(proj / ".git"));
  EXPECT_EQ(util::py_splitlines(git(proj, {"ls-files"})), BASE_FILES);
  EXPECT_EQ(git(proj, {"rev-list", "--all"}), "");
}

TEST_F(InitProgram, GitMissingFromThePath) {
  TempDir work, bin;
  const RunResult r = init({"proj"}, work.path(), {{"PATH", bin.path().string()}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Generated .vscode/settings.json with auto-approve patterns\n"
                       "Git not found - skipping repository init\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(work / "proj" / ".git"));
}

// ------------------------------------------------------------------ the user's files

TEST_F(InitProgram, AnExistingGitignoreKeepsItsBytes) {
  struct Case {
    const char* name;
    std::string before;
    std::string kept;  // the text before the appended block
    std::string eol;
  };
  const Case cases[] = {
      {"only node_modules", "node_modules/\n", "node_modules/", "\n"},
      {"no final line feed", "node_modules/", "node_modules/", "\n"},
      {"crlf", "node_modules/\r\ndist/\r\n", "node_modules/\r\ndist/", "\r\n"},
      {"empty", "", "", "\n"},
      {"not utf-8", "caf\xe9/\n\xff\xfe\n", "caf\xe9/\n\xff\xfe", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    work.write("proj/.gitignore", c.before);
    const RunResult r = init({"proj", "--no-git", "--mcp"}, work.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string want = c.kept + c.eol + c.eol + "# Quenz Brolt Advanced";
    std::size_t count = 0;
    for (const auto entry : testing::TEMPLATE_ENTRIES) {
      if (c.before.find(entry) != std::string::npos) continue;
      want += c.eol + std::string(entry);
      ++count;
    }
    want += c.eol;
    EXPECT_EQ(work.read("proj/.gitignore"), want);
    EXPECT_NE(r.out.find("Updated .gitignore with " + std::to_string(count) + " missing entries\n"), std::string::npos);
  }
}

TEST_F(InitProgram, VscodeSettingsAreMergedOrLeftAlone) {
  TempDir work;
  work.write("proj/.vscode/settings.json",
             "{\"editor.tabSize\": 2, \"terminal.integrated.allowChords\": true, "
             "\"terminal.integrated.commandsToSkipShell\": [\"workbench.action.quickOpen\"]}");
  RunResult r = init({"proj", "--no-git"}, work.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(work.read("proj/.vscode/settings.json"), R"({
  "editor.tabSize": 2,
  "terminal.integrated.allowChords": true,
  "terminal.integrated.commandsToSkipShell": [
    "workbench.action.quickOpen"
  ],
  "chat.tools.terminal.autoApprove": {
    "Make": true,
    "git *": true,
    "git status": true,
    "ls": true,
    "make test": true,
    "npm run *": true
  }
})");

  TempDir commented;
  const std::string text = "{\n  // tabs\n  \"editor.tabSize\": 2\n}\n";
  commented.write("proj/.vscode/settings.json", text);
  r = init({"proj", "--no-git"}, commented.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(commented.read("proj/.vscode/settings.json"), text);
  EXPECT_NE(r.out.find("Warning: Could not parse .vscode/settings.json (parse error at line 2, column 3: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(") - left it unchanged; add the auto-approve entries by hand\n"), std::string::npos);
}

TEST_F(InitProgram, AnExistingMcpFileIsMergedOrLeftAlone) {
  TempDir work;
  work.write("proj/.mcp.json", "{\"mcpServers\": {\"db\": {\"command\": \"db-mcp\"}}, \"note\": \"caf\u00e9\"}");
  RunResult r = init({"proj", "--no-git", "--mcp"}, work.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[ok] Added quenz-brolt to Claude Code MCP config: .mcp.json\n"), std::string::npos) << r.out;
  EXPECT_EQ(work.read("proj/.mcp.json"), R"({
  "mcpServers": {
    "db": {
      "command": "db-mcp"
    },
    "quenz-brolt": {
      "command": "quenz-brolt",
      "args": [
        "mcp"
      ]
    }
  },
  "note": "caf\u00e9"
}
)");

  TempDir broken;
  const std::string text = "{\"mcpServers\": {\"db\": {}},}\n";
  broken.write("proj/.mcp.json", text);
  r = init({"proj", "--no-git", "--mcp"}, broken.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(broken.read("proj/.mcp.json"), text);
  EXPECT_NE(r.out.find("[x] Could not update .mcp.json (parse error at line 1, column 27: "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[ok] Created Claude Code instruction file: CLAUDE.md\n"), std::string::npos);
  EXPECT_NE(r.out.find("Project Created"), std::string::npos);
  EXPECT_NE(r.err.find("Could not parse "), std::string::npos) << r.err;

  TempDir empty;
  empty.write("proj/.mcp.json", "");
  r = init({"proj", "--no-git", "--mcp"}, empty.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(empty.read("proj/.mcp.json"), testing::CLAUDE_MCP);
}

TEST_F(InitProgram, TheInstructionFileGetsTheBlockOnce) {
  TempDir work;
  work.write("proj/CLAUDE.md", "# House rules\n\nTabs.\n\n");
  RunResult r = init({"proj", "--no-git", "--mcp"}, work.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[ok] Appended quenz-brolt guidance to Claude Code instructions: CLAUDE.md\n"),
            std::string::npos);
  const std::string once = "# House rules\n\nTabs.\n\n\n" + std::string(testing::GUIDANCE);
  EXPECT_EQ(work.read("proj/CLAUDE.md"), once);
  r = init({"proj", "--no-git", "--mcp"}, work.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(work.read("proj/CLAUDE.md"), once);
}

TEST_F(InitProgram, AnInstructionFileLinkedOutsideIsNotTouched) {
  TempDir work, outside;
  outside.write("shared.md", "# Shared\n");
  fs::create_directories(work / "proj");
  fs::create_symlink(outside / "shared.md", work / "proj" / "CLAUDE.md");
  const RunResult r = init({"proj", "--no-git", "--mcp"}, work.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(outside.read("shared.md"), "# Shared\n");
  EXPECT_TRUE(fs::is_symlink(work / "proj" / "CLAUDE.md"));
  EXPECT_NE(r.out.find("[x] Skipped CLAUDE.md: it is a link that leads outside the project folder\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace quenz_brolt
