// `quenz-brolt init` run as a program in fresh and prepared folders, over a
// small asset tree (tests/data/init_assets).
#include "setup/agent_config.hpp"
#include "setup/init_goldens.hpp"
#include "setup/launcher_parse.hpp"
#include "support/support.hpp"
#include "util/console.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"
#include "util/repo_json.hpp"
#include "util/toml.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace quenz_brolt {
namespace {

using testing::RunResult;
using testing::TempDir;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// How the agent's MCP server is registered.
enum class Mcp {
  File,      // in a project file
  Home,      // only in the user's home folder: the entry is printed
  OpenCode,  // in the project's opencode.json(c), whose form tells OpenCode's version
  None,      // no MCP support
};

// What init writes for one agent.
struct AgentCase {
  // Passed to --agent as it stands and compared by is() where an agent needs its own rule, so it
  // must match the id the program knows.
  const char* id;
  const char* name;
  // The first two path parts become folder nodes in the expected tree, so a template needs at
  // least two slashes. launcher_of() fills in the "{}".
  const char* launcher;      // a command's launcher, "{}" for the command; none: no launchers
  // When true, the launchers are also expected in the first commit. When false, they are expected
  // on disk only.
  bool launchers_committed;  // the launcher folder is not in the ignore template
  const char* settings;      // the agent's settings file, or none
  // The keys leading from the top of the settings document to the pattern array. A dotted string
  // such as "cascade.allowedCommands" is one key, not two steps. It is empty for copilot alone,
  // whose document settings_doc() takes from a ready golden.
  std::vector<std::string> approve_location;
  const char* approve_form;  // "{}" for a pattern's command prefix; none: the patterns themselves
  Mcp mcp;
  const char* mcp_file;  // File: the project file; Home: the message
  // File: the full text of a newly created MCP file, merged instead when the settings share that
  // file. Home: the entry printed after the message.
  std::string_view mcp_text;
  // In MCP mode this file gets the guidance. "AGENTS.md" is a special value, since init writes
  // that file in any case and the guidance is then appended rather than put in a new file.
  const char* instructions;
  // Adds the "Security Note" panel to the expected output, but only in runs that write launchers.
  bool requires_cli;
};

// One row per agent drives the expected output, the file set and the file contents of
// FreshFolderForEveryAgentAndMode. The unknown-agent test spells out the same ids in the same
// order as a literal, so a new row needs a change there too.
const AgentCase AGENTS[] = {
    {"claude", "Claude Code", ".claude/commands/quenz-brolt.{}.md", false, ".claude/settings.json",
     {"permissions", "allow"}, "Bash({}:*)", Mcp::File, ".mcp.json", testing::CLAUDE_MCP, "CLAUDE.md", true},
    {"cursor-agent", "Cursor", ".cursor/commands/quenz-brolt.{}.md", false, ".cursor/settings.json",
     {"terminalCommands", "allowedCommands"}, nullptr, Mcp::File, ".cursor/mcp.json", testing::CLAUDE_MCP,
     ".cursorrules", true},
    {"windsurf", "Windsurf", ".windsurf/workflows/quenz-brolt.{}.md", false, ".windsurf/settings.json",
     {"cascade.allowedCommands"}, nullptr, Mcp::Home,
     "Windsurf reads MCP servers only from ~/.codeium/windsurf/mcp_config.json: add the quenz-brolt server there by "
     "hand",
     testing::CLAUDE_MCP, ".windsurfrules", false},
    {"copilot", "GitHub Copilot", ".github/prompts/quenz-brolt.{}.prompt.md", false, ".vscode/settings.json", {},
     nullptr, Mcp::File, ".vscode/mcp.json", testing::COPILOT_MCP, ".github/copilot-instructions.md", false},
    {"opencode", "OpenCode", ".opencode/commands/quenz-brolt.{}.md", true, nullptr, {}, nullptr, Mcp::OpenCode,
     nullptr, "", "AGENTS.md", true},
    {"kilocode", "Kilo Code", ".kilocode/workflows/quenz-brolt.{}.md", false, ".kilocode/settings.json",
     {"commands", "approved"}, nullptr, Mcp::File, ".kilocode/mcp.json", testing::CLAUDE_MCP, "AGENTS.md", false},
    {"auggie", "Auggie", ".augment/commands/quenz-brolt.{}.md", false, ".augment/settings.json",
     {"cli", "approvedCommands"}, nullptr, Mcp::File, ".augment/mcp.json", testing::CLAUDE_MCP,
     ".augment/rules/quenz-brolt.md", true},
    {"antigravity", "Google Antigravity", ".agent/workflows/quenz-brolt.{}.md", true, ".antigravity/settings.json",
     {"autoApprove", "commands"}, nullptr, Mcp::Home,
     "Google Antigravity reads MCP servers only from ~/.gemini/antigravity/mcp_config.json: add the quenz-brolt "
     "server there by hand",
     testing::CLAUDE_MCP, ".antigravity/instructions.md", false},
    {"gemini", "Gemini CLI", ".gemini/commands/quenz-brolt.{}.toml", false, ".gemini/settings.json",
     {"tools", "allowed"}, "run_shell_command({})", Mcp::File, ".gemini/settings.json", testing::CLAUDE_MCP,
     "GEMINI.md", true},
    {"qwen", "Qwen Code", ".qwen/commands/quenz-brolt.{}.md", true, nullptr, {}, nullptr, Mcp::File,
     ".qwen/settings.json", testing::CLAUDE_MCP, "QWEN.md", true},
    {"codex", "Codex CLI", ".agents/skills/quenz-brolt-{}/SKILL.md", true, nullptr, {}, nullptr, Mcp::File,
     ".codex/config.toml", testing::CODEX_MCP, "AGENTS.md", true},
    {"roo", "Roo Code", ".roo/commands/quenz-brolt.{}.md", false, ".roo/settings.json", {"terminal", "autoApprove"},
     nullptr, Mcp::File, ".roo/mcp.json", testing::CLAUDE_MCP, ".roo/rules/quenz-brolt.md", false},
    {"codebuddy", "CodeBuddy", ".codebuddy/commands/quenz-brolt.{}.md", true, nullptr, {}, nullptr, Mcp::File,
     ".mcp.json", testing::CODEBUDDY_MCP, "CODEBUDDY.md", true},
    {"amp", "Amp", ".agents/commands/quenz-brolt.{}.md", true, nullptr, {}, nullptr, Mcp::None, nullptr, "",
     "AGENTS.md", true},
    {"q", "Amazon Q", nullptr, false, ".amazonq/settings.json", {"shell", "approvedCommands"}, nullptr, Mcp::Home,
     "Amazon Q reads MCP servers only from its agent files in your home folder: add the quenz-brolt server there "
     "by hand",
     testing::CLAUDE_MCP, ".amazonq/rules/quenz-brolt.md", true},
};

// Ascending by byte, so the capital in "Make" comes before the lower-case words, and "git *"
// before "git status" because '*' is below 's'. Agents without an approve_form get this list
// unchanged.
const std::vector<std::string> SORTED_PATTERNS = {"Make", "git *", "git status", "ls", "make test", "npm run *"};
// The command prefixes of the fixture's patterns, in ascending order.
const std::vector<std::string> SORTED_PREFIXES = {"Make", "git", "git status", "ls", "make test", "npm run"};
// Written by init for each agent and in both modes. Keep the list in ascending byte order:
// GitWithoutAnIdentityLeavesTheStagedRepository compares it directly with the output of git
// ls-files, without sorting it first.
const std::vector<std::string> BASE_FILES = {".gitignore", ".guidelines/base/python-base.md",
                                             ".guidelines/profiles/personal/python-overrides.md", "AGENTS.md",
                                             "memory/config.json"};

std::string join_lines(const std::vector<std::string>& lines) { return util::join(lines, "\n"); }

// The width of 80 has to agree with the COLUMNS value that InitProgram::init sets, or the expected
// borders and line wraps would differ from the program's.
std::string panel(const std::string& content, const std::string& title, const std::string& border) {
  return "\n" + util::render_panel(util::Panel{content, title, border}, 80, false);
}

// Every file below the folder (links too) but git's, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == ".git") {
      // Without this the iterator would still descend into .git, whose contents change between
      // runs and would break the comparison of two trees. Only the .git at the top is left out, as
      // the relative path is compared whole.
      it.disable_recursion_pending();
      continue;
    }
    // A file that cannot be read keeps its key and gets a marker as its text, so it shows up as a
    // content mismatch and not as a missing file.
    if (it->is_regular_file()) files[rel] = util::read_file(it->path()).value_or("<unreadable>");
  }
  return files;
}

// The map iterates in ascending key order, so the result can be compared with sorted() lists
// directly.
std::vector<std::string> keys_of(const std::map<std::string, std::string>& files) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : files) keys.push_back(k);
  return keys;
}

// Takes its argument by value, so the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The program is installed once for the whole suite and shared by its tests, while googletest
// builds a new fixture object, and so a new home_, for each test. Runs within one test share that
// home.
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
    // The caller's variables are appended after the fixture's own. With identity false, nothing
    // from git_env is set, so the caller has to supply HOME and the git configuration variables
    // itself.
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

  // Runs git itself, not the program, to inspect a repository afterwards. Only standard output
  // comes back; the exit status is not looked at.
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

std::string launcher_of(const AgentCase& a, std::string_view command) {
  // Needs an agent with a launcher, as the template must not be null. The test calls it only after
  // writes_launchers() has said yes. For gemini and "plan" it gives
  // ".gemini/commands/quenz-brolt.plan.toml".
  return util::replace_all(a.launcher, "{}", command);
}

// The string_view makes this a comparison of characters; == on two char pointers would compare
// addresses.
bool is(const AgentCase& a, std::string_view id) { return std::string_view(a.id) == id; }

// In MCP mode the launchers give way only to a server registered in the project.
bool writes_launchers(const AgentCase& a, bool mcp) { return a.launcher && !(mcp && a.mcp == Mcp::File); }

// How the user calls a command: the slash command, or the skill's name.
std::string call_of(const AgentCase& a, std::string_view command) {
  // For "plan", codex gives "quenz-brolt-plan" and the other agents "/quenz-brolt.plan".
  return is(a, "codex") ? "quenz-brolt-" + std::string(command) : "/quenz-brolt." + std::string(command);
}

// Both forms are printed because a fresh project has no opencode.json to tell the version. They
// differ in the "servers" level between "mcp" and the entry.
const std::string OPENCODE_ENTRIES = R"(OpenCode 1.x:
{
  "mcp": {
    "quenz-brolt": {
      "type": "local",
      "command": [
        "quenz-brolt",
        "mcp"
      ]
    }
  }
}
OpenCode 2:
{
  "mcp": {
    "servers": {
      "quenz-brolt": {
        "type": "local",
        "command": [
          "quenz-brolt",
          "mcp"
        ]
      }
    }
  }
}
)";

// The settings document of a fresh project: the approve entries at the format's place.
Json settings_doc(const AgentCase& a) {
  // This has to come first: copilot's approve_location is empty, and calling back() on it below
  // would be undefined.
  if (is(a, "copilot")) return util::parse_json(testing::VSCODE_SETTINGS);
  std::vector<std::string> entries = SORTED_PATTERNS;
  if (a.approve_form) {
    entries.clear();
    for (const auto& prefix : SORTED_PREFIXES) entries.push_back(util::replace_all(a.approve_form, "{}", prefix));
    // Wrapping a prefix can change the order. Plain "git" sorts before "git status", but
    // "run_shell_command(git status)" sorts before "run_shell_command(git)", as a space is below
    // ')'. Claude's entries are expected in prefix order instead, "Bash(git:*)" before "Bash(git
    // status:*)", so they are not sorted again.
    if (!is(a, "claude")) std::sort(entries.begin(), entries.end());
  }
  Json doc = Json::object();
  Json* at = &doc;
  // Steps through every key but the last; indexing a null JSON value with a key turns it into an
  // object. For {"permissions", "allow"} the loop creates "permissions", and the entries then go
  // under "allow". A location of one key skips the loop and writes at the top level.
  for (std::size_t i = 0; i + 1 < a.approve_location.size(); ++i) at = &(*at)[a.approve_location[i]];
  (*at)[a.approve_location.back()] = entries;
  return doc;
}

// Rebuilds the program's whole standard output in print order: progress lines, MCP and instruction
// results, the project tree, the next steps, then the optional commands and the security note. The
// caller compares for equality, so a changed word, order or line feed in the program has to be
// repeated here.
std::string expected_stdout(const AgentCase& a, bool mcp) {
  const std::string name = a.name;
  const bool launchers = writes_launchers(a, mcp);
  std::string out = "Copied .guidelines/ baseline\n";
  if (a.settings) out += std::string("Generated ") + a.settings + " with auto-approve patterns\n";
  // Copilot's own settings file is .vscode/settings.json, so the line above has already announced
  // it. The same condition guards the tree and the list of paths.
  if (!is(a, "copilot")) out += "Generated .vscode/settings.json with auto-approve patterns\n";
  out += "Git repository initialized\n";
  // AGENTS.md is part of the base files and exists by the time the guidance is written, which is
  // why the message says "Appended" for it and "Created" for other instruction files.
  const bool agents_md = std::string_view(a.instructions) == "AGENTS.md";
  if (mcp) {
    switch (a.mcp) {
      case Mcp::File:
        // Gemini's settings file is its MCP file too, and the settings come first.
        out += a.settings && std::string_view(a.settings) == a.mcp_file
                   ? "[ok] Added quenz-brolt to " + name + " MCP config: " + a.mcp_file + "\n"
                   : "[ok] Created " + name + " MCP config: " + a.mcp_file + "\n";
        break;
      case Mcp::Home:
        // For these agents mcp_file is the warning text, not a path. No line feed is added after
        // the entry, so mcp_text has to bring its own.
        out += std::string("[!] ") + a.mcp_file + "\n" + std::string(a.mcp_text);
        break;
      case Mcp::OpenCode:
        out += "[!] No OpenCode configuration in the project: add the quenz-brolt server to opencode.json by hand, "
               "in the form of your OpenCode version\n" +
               OPENCODE_ENTRIES;
        break;
      // Only the server is missing for such an agent: the instruction file below still gets its
      // guidance.
      case Mcp::None:
        out += "[!] " + name + " does not support MCP yet\n";
        break;
    }
    out += agents_md ? "[ok] Appended quenz-brolt guidance to " + name + " instructions: AGENTS.md\n"
                     : "[ok] Created " + name + " instruction file: " + a.instructions + "\n";
  }

  // The root is the literal folder name, so the expected text holds only for runs started with the
  // argument "proj".
  util::Tree tree{"[cyan]proj/[/cyan]", {}};
  if (launchers) {
    const auto parts = util::py_split(a.launcher, "/");
    util::Tree& branch = tree.add("[cyan]" + parts[0] + "/[/cyan]").add("[cyan]" + parts[1] + "/[/cyan]");
    // Cuts off the two folders and their two slashes. From
    // ".agents/skills/quenz-brolt-{}/SKILL.md" that is 7 + 6 + 2 = 15 characters, which leaves
    // "quenz-brolt-{}/SKILL.md" as a single leaf with its slash.
    const std::string leaf = std::string(a.launcher).substr(parts[0].size() + parts[1].size() + 2);
    for (const auto& c : setup::WORKFLOW_COMMANDS()) branch.add(util::replace_all(leaf, "{}", c.id));
  }
  if (mcp && a.mcp == Mcp::File) tree.add(std::string("[cyan]") + a.mcp_file + "[/cyan] (MCP config)");
  if (mcp) tree.add(std::string("[cyan]") + a.instructions + "[/cyan] (AI instructions)");
  util::Tree& guidelines = tree.add("[cyan].guidelines/[/cyan]");
  guidelines.add("base/");
  guidelines.add("profiles/");
  tree.add("[cyan]memory/[/cyan]").add("config.json");
  // In MCP mode gemini's settings file is already in the tree as the MCP config, so it must not
  // get a second node.
  if (a.settings && !(mcp && a.mcp == Mcp::File && std::string_view(a.settings) == a.mcp_file)) {
    const fs::path settings = a.settings;
    tree.add("[cyan]" + settings.parent_path().string() + "/[/cyan]").add(settings.filename().string());
  }
  if (!is(a, "copilot")) tree.add("[cyan].vscode/[/cyan]").add("settings.json");
  // With AGENTS.md as the instruction file, MCP mode has already listed it with the "(AI
  // instructions)" label.
  if (!(mcp && agents_md)) tree.add("AGENTS.md");
  tree.add(".gitignore");
  out += panel(util::tree_markup(tree), "Project Created", "");

  std::vector<std::string> steps{"1. cd proj"};
  // The number comes from the count of lines so far, which is right only while each line is a
  // numbered step. The indented lines below are pushed directly and would spoil the count, so no
  // step() may follow them.
  auto step = [&](const std::string& text) { steps.push_back(std::to_string(steps.size() + 1) + ". " + text); };
  if (!a.launcher) step(name + " reads saved prompts only from your home folder: no launchers were written");
  if (mcp && a.mcp == Mcp::File) step(name + " will auto-detect MCP tools");
  if (mcp && (a.mcp == Mcp::Home || a.mcp == Mcp::OpenCode)) step("Add the quenz-brolt MCP server by hand, as printed above");
  if (launchers) {
    // Taken before the heading is pushed, so it is the heading's own number. With only "1. cd
    // proj" in the list, n is "2" and the lines below run from 2.1 to 2.7.
    const std::string n = std::to_string(steps.size() + 1);
    step((is(a, "codex") ? "Start using the quenz-brolt skills with " : "Start using slash commands with ") + name + ":");
    const std::pair<const char*, const char*> main[] = {
        {"constitution", "Establish project principles"}, {"specify", "Create baseline specification"},
        {"plan", "Create implementation plan"},           {"tasks", "Generate actionable tasks"},
        {"implement", "Execute implementation"},          {"tests", "Iterative tests (optional)"},
        {"review", "Iterative review (optional)"},
    };
    int k = 1;
    for (const auto& [command, what] : main) {
      steps.push_back("   " + n + "." + std::to_string(k++) + " " + call_of(a, command) + " - " + what);
    }
  } else if (mcp) {
    // Reached in MCP mode by agents whose launchers give way to a project file, and by an agent
    // that has no launchers at all. These lines are bullets and take no numbers.
    step("Use MCP tools in your AI assistant:");
    steps.emplace_back("   - quenz_brolt_list_workflows() - List available workflows");
    steps.emplace_back("   - quenz_brolt_get_stage(skill, stage) - Get stage details");
    steps.emplace_back("   - quenz_brolt_execute_stage(skill, stage) - Execute a stage");
  } else {
    // Reached without --mcp when the agent has no launcher template; in AGENTS that is only "q".
    step("Run the workflows with quenz-brolt <workflow> --json (see AGENTS.md)");
  }
  out += panel(join_lines(steps), "Next Steps", "");
  // The two remaining panels talk about launchers, so a run that writes none ends here.
  if (!launchers) return out;

  // Like the main list above, this is fixed text, whereas the tree leaves come from
  // WORKFLOW_COMMANDS(). A command added there changes the expected tree by itself, but a new
  // panel line must be written here by hand.
  const std::pair<const char*, const char*> optional[] = {
      {"clarify", "Ask structured questions (before plan)"},
      {"analyze", "Cross-artifact consistency check"},
      {"checklist", "Generate quality checklist"},
      {"analyze-project", "Analyze existing project"},
      {"understand", "Build hierarchical codebase understanding for AI cache"},
      {"sync-docs", "Synchronize documentation with codebase"},
      {"wikiforge", "Generate AI-powered wiki documentation"},
      {"rapid", "Rapid prototyping workflow"},
  };
  std::vector<std::string> lines;
  for (const auto& [command, what] : optional) lines.push_back(call_of(a, command) + " - " + what);
  out += panel(join_lines(lines), "Optional Commands", "");
  if (a.requires_cli) {
    // Names only the top folder of the launcher path: ".claude/" for claude, ".agents/" for codex.
    out += panel("Consider adding " + util::py_split(a.launcher, "/")[0] + "/ to .gitignore if it may contain credentials.",
                 "Security Note", "");
  }
  return out;
}

// Every file in its format's own strict reader: JSON strictly, TOML as TOML
// 1.0, launchers with their front matter.
void expect_readable(const std::map<std::string, std::string>& files) {
  // Files with other endings, such as Markdown and .gitignore, match neither branch. The
  // launchers' descriptions are read separately with parse_launcher in the test below.
  for (const auto& [path, text] : files) {
    SCOPED_TRACE(path);
    if (util::ends_with(path, ".json")) {
      EXPECT_NO_THROW(util::parse_repo_json(text));
    } else if (util::ends_with(path, ".toml")) {
      EXPECT_NO_THROW(util::parse_toml(text));
    }
  }
}

// Each agent runs in both modes, each time in a new folder. The first run is checked for its exact
// output, file set, contents and commit; a second run with the same arguments must then leave
// everything as it was.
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
      // Kept in WORKFLOW_COMMANDS() order, because the description check below pairs the two lists
      // by index.
      std::vector<std::string> launchers;
      if (writes_launchers(a, mcp)) {
        for (const auto& c : setup::WORKFLOW_COMMANDS()) launchers.push_back(launcher_of(a, c.id));
        paths.insert(paths.end(), launchers.begin(), launchers.end());
        // Settings, MCP and instruction files are added to paths but not to committed: apart from
        // the base files, only these launchers are expected in the commit.
        if (a.launchers_committed) committed.insert(committed.end(), launchers.begin(), launchers.end());
      }
      if (a.settings) paths.emplace_back(a.settings);
      if (!is(a, "copilot")) paths.emplace_back(".vscode/settings.json");
      // Gemini's file is already in paths as its settings. A duplicate would make the sorted list
      // longer than the keys of the map, which holds each path once.
      if (mcp && a.mcp == Mcp::File && !(a.settings && std::string_view(a.settings) == a.mcp_file)) {
        paths.emplace_back(a.mcp_file);
      }
      const bool agents_md = std::string_view(a.instructions) == "AGENTS.md";
      if (mcp && !agents_md) paths.emplace_back(a.instructions);
      const auto files = tree_of(proj);
      // Equality of the full lists catches a file too many as well as a missing one.
      EXPECT_EQ(keys_of(files), sorted(paths));
      expect_readable(files);

      EXPECT_EQ(files.at("memory/config.json"), testing::CONFIG_JSON);
      // The guide speaks of slash commands only if some were written. Claude gets AGENTS_MD
      // without --mcp and AGENTS_MD_TOOLS with it; windsurf keeps its launchers, and so AGENTS_MD,
      // in both modes. Codex calls skills by name and gets the tools text either way.
      const bool slash = writes_launchers(a, mcp) && !is(a, "codex");
      const std::string guide(slash ? testing::AGENTS_MD : testing::AGENTS_MD_TOOLS);
      // Trailing white space is stripped first, so the three line feeds are the end of the last
      // line and two blank lines before the guidance.
      EXPECT_EQ(files.at("AGENTS.md"),
                mcp && agents_md ? util::py_rstrip(guide) + "\n\n\n" + std::string(testing::GUIDANCE) : guide);
      EXPECT_EQ(files.at(".gitignore"), testing::GITIGNORE);
      EXPECT_EQ(files.at(".vscode/settings.json"), testing::VSCODE_SETTINGS);
      if (mcp && a.mcp == Mcp::File) {
        if (a.settings && std::string_view(a.settings) == a.mcp_file) {
          Json doc = settings_doc(a);
          // The settings are written first and the server entry is merged in afterwards. The
          // ordered document keeps that sequence, so the MCP key follows the approve entries. The
          // merged file ends in a line feed, unlike the plain settings file compared further down.
          doc.update(util::parse_json(a.mcp_text));
          EXPECT_EQ(files.at(a.mcp_file), util::to_json(doc) + "\n");
        } else {
          EXPECT_EQ(files.at(a.mcp_file), a.mcp_text);
        }
      } else if (a.settings) {
        EXPECT_EQ(files.at(a.settings), util::to_json(settings_doc(a)));
      }
      if (mcp && !agents_md) {
        EXPECT_EQ(files.at(a.instructions), testing::GUIDANCE);
      }

      for (std::size_t i = 0; i < launchers.size(); ++i) {
        // The flag tells the TOML launchers from the Markdown ones, going by the file ending.
        const auto parsed = testing::parse_launcher(files.at(launchers[i]), util::ends_with(launchers[i], ".toml"));
        EXPECT_EQ(parsed.description, setup::WORKFLOW_COMMANDS()[i].description) << launchers[i];
      }

      // The log lists each commit's subject, so matching this one line also shows that there is
      // only one commit.
      EXPECT_EQ(git(proj, {"log", "--format=%s"}), "Initial commit from quenz-brolt\n");
      // ls-tree prints the paths in byte order, which is the order sorted() gives.
      EXPECT_EQ(util::py_splitlines(git(proj, {"ls-tree", "-r", "--name-only", "HEAD"})), sorted(committed));

      // A second run changes no byte.
      const RunResult again = init(args, work.path());
      EXPECT_EQ(again.status, 0);
      // Compares paths and bytes at once. Git's folder is not in either map, so the commit count
      // is checked separately at the end.
      EXPECT_EQ(tree_of(proj), files);
      std::size_t skipped = 0;
      // rfind with position 0 tests only the start of the line; the boolean result adds 0 or 1.
      for (const auto& line : util::py_splitlines(again.out)) skipped += line.rfind("Skipping existing: quenz-brolt", 0) == 0;
      // The 16 is written out and not taken from WORKFLOW_COMMANDS(), so it has to be changed by
      // hand when the number of skip lines changes.
      EXPECT_EQ(skipped, writes_launchers(a, mcp) ? 16u : 0u);
      EXPECT_NE(again.out.find("Git repository already exists\n"), std::string::npos);
      if (mcp) {
        // The other kinds leave no MCP file in a fresh project, so there is nothing a second run
        // could find configured.
        if (a.mcp == Mcp::File) {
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

// The agent name has to be checked before the project folder is made: the working folder must
// still be empty afterwards. The error is expected on standard output, with nothing on standard
// error.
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
  // The empty string means no folder argument, so init works in the repository root itself. The
  // second round runs in the same repository, which by then holds the files of the first.
  for (const char* where : {"", "sub"}) {
    SCOPED_TRACE(where);
    std::vector<std::string> args;
    if (*where) args.emplace_back(where);
    const RunResult r = init(args, repo.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Git repository already exists\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Git repository initialized"), std::string::npos);
    // The one commit is the test's own: in a repository that already exists, init adds files but
    // does not commit them.
    EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "1\n");
    // Run in the project folder itself, the steps need no "cd".
    EXPECT_NE(r.out.find(*where ? "\u2502 1. cd sub " : "\u2502 1. Start using slash commands with Claude Code:"),
              std::string::npos)
        << r.out;
  }
  // Git finds the enclosing repository from the subfolder, so no second one may be nested inside
  // it.
  EXPECT_FALSE(fs::exists(repo.path() / "sub" / ".git"));
}

TEST_F(InitProgram, GitWithoutAnIdentityLeavesTheStagedRepository) {
  TempDir work, home;
  // No identity anywhere, and no guessing one from the host.
  home.write(".gitconfig", "[user]\n\tuseConfigOnly = true\n");
  // The last argument turns off the fixture's git environment, whose fixed identity would let the
  // commit succeed. The variables shut out the system configuration and point git at the file
  // written above.
  const RunResult r = init({"proj"}, work.path(),
                           {{"HOME", home.path().string()},
                            {"GIT_CONFIG_NOSYSTEM", "1"},
                            {"GIT_CONFIG_GLOBAL", (home / ".gitconfig").string()}},
                           false);
  EXPECT_EQ(r.status, 0);
  const auto at = r.out.find("Git init failed: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Searching from the failure line on makes sure git's own message comes after it. The exit
  // status stays 0, so a failed commit does not fail init.
  EXPECT_NE(r.out.find("Please tell me who you are", at), std::string::npos) << r.out;
  const fs::path proj = work / "proj";
  EXPECT_TRUE(fs::is_directory(proj / ".git"));
  EXPECT_EQ(util::py_splitlines(git(proj, {"ls-files"})), BASE_FILES);
  // No ref has a commit, so the list is empty. Together with the ls-files check above, this shows
  // that init stopped after staging and before the commit.
  EXPECT_EQ(git(proj, {"rev-list", "--all"}), "");
}

TEST_F(InitProgram, GitMissingFromThePath) {
  TempDir work, bin;
  // PATH holds only an empty folder, so no git can be found through it. The settings line and the
  // skip line are searched as one string, which also fixes their order.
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
    // The line ending expected in the added block, which follows the one the file already uses;
    // "\n" if the file has none.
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
    // Kept has lost its final line ending, so the first eol ends the last line and the second
    // makes a blank one. "node_modules/\n" becomes "node_modules/", a blank line and then the
    // heading; an empty file starts with two line ends.
    std::string want = c.kept + c.eol + c.eol + "# Quenz Brolt Advanced";
    std::size_t count = 0;
    for (const auto entry : testing::TEMPLATE_ENTRIES) {
      // An entry counts as present if it occurs anywhere in the old text, even inside a longer
      // line, and is then neither added nor counted in the message.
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
  // The user's keys keep their values and their order; only the approve map is added, at the end.
  // The text ends without a line feed, as the settings files do in the fresh project.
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
  // The comma before the last brace makes this invalid. That brace is the 27th character, the
  // column in the message.
  const std::string text = "{\"mcpServers\": {\"db\": {}},}\n";
  broken.write("proj/.mcp.json", text);
  r = init({"proj", "--no-git", "--mcp"}, broken.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(broken.read("proj/.mcp.json"), text);
  EXPECT_NE(r.out.find("[x] Could not update .mcp.json (parse error at line 1, column 27: "), std::string::npos)
      << r.out;
  // The entry to add by hand follows its line.
  EXPECT_NE(r.out.find("left it unchanged - add the quenz-brolt server by hand\n" + std::string(testing::CLAUDE_MCP)),
            std::string::npos)
      << r.out;
  // The failed MCP file does not stop the run: the instruction file and the project summary still
  // follow, and only the exit status tells of the failure.
  EXPECT_NE(r.out.find("[ok] Created Claude Code instruction file: CLAUDE.md\n"), std::string::npos);
  EXPECT_NE(r.out.find("Project Created"), std::string::npos);
  EXPECT_NE(r.err.find("Could not parse "), std::string::npos) << r.err;

  // An empty file is treated like a missing one: it gets the same text as a new file, and the
  // status is 0.
  TempDir empty;
  empty.write("proj/.mcp.json", "");
  r = init({"proj", "--no-git", "--mcp"}, empty.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(empty.read("proj/.mcp.json"), testing::CLAUDE_MCP);
}

// The user's own content survives in every format: merged where a rewrite
// keeps every value, appended to as text in TOML, else left byte for byte
// with the entry to add by hand.
TEST_F(InitProgram, TheUsersContentSurvivesInEveryFormat) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* file;
    std::string before;
    std::string after;  // empty: byte for byte as before
    int status;
    // Each fragment has to occur somewhere in the output; their order is not checked.
    std::vector<std::string> printed;
  };
  // The comments and the spacing would be lost if the file were parsed and written back, so the
  // expected result is this exact text, a blank line and the new table.
  const std::string toml = "# my settings\nmodel = \"o3\"  # the default\n\n[mcp_servers.db]\ncommand = \"db\"\n";
  // The status is 1 when the MCP server could not be added and 0 when only the approve entries
  // were left out, as in the claude case. With the commented gemini file both writes fail on the
  // same file, so both messages and both entries are printed. In the merged gemini file, the
  // user's "read_file" stays first and the new patterns follow in sorted order.
  const Case cases[] = {
      {"codex toml with comments", {"-a", "codex", "--mcp"}, ".codex/config.toml", toml,
       toml + "\n" + std::string(testing::CODEX_MCP), 0,
       {"[ok] Added quenz-brolt to Codex CLI MCP config: .codex/config.toml\n"}},
      {"codex toml that does not parse", {"-a", "codex", "--mcp"}, ".codex/config.toml", "model = \"o3\n", "", 1,
       {"[x] Could not update .codex/config.toml (", std::string(testing::CODEX_MCP)}},
      {"gemini settings with the user's keys", {"-a", "gemini", "--mcp"}, ".gemini/settings.json",
       R"({"theme": "dark", "tools": {"allowed": ["read_file"], "sandbox": true}})",
       R"j({
  "theme": "dark",
  "tools": {
    "allowed": [
      "read_file",
      "run_shell_command(Make)",
      "run_shell_command(git status)",
      "run_shell_command(git)",
      "run_shell_command(ls)",
      "run_shell_command(make test)",
      "run_shell_command(npm run)"
    ],
    "sandbox": true
  },
  "mcpServers": {
    "quenz-brolt": {
      "command": "quenz-brolt",
      "args": [
        "mcp"
      ]
    }
  }
}
)j",
       0, {"Merging with existing .gemini/settings.json (1 patterns)\n"}},
      {"gemini settings with a comment", {"-a", "gemini", "--mcp"}, ".gemini/settings.json",
       "{\n  // mine\n  \"theme\": \"dark\"\n}\n", "", 1,
       {"Warning: Could not parse .gemini/settings.json (", "\"run_shell_command(git status)\"",
        "[x] Could not update .gemini/settings.json (", std::string(testing::CLAUDE_MCP)}},
      {"claude settings with a number beyond 64 bits", {"-a", "claude"}, ".claude/settings.json",
       R"({"hooks": {}, "seed": 123456789012345678901234567890})", "", 0,
       {"Warning: Could not update .claude/settings.json (the number 123456789012345678901234567890 would change "
        "when the file is written back) - left it unchanged; add the auto-approve entries by hand\n",
        "\"Bash(git status:*)\""}},
      {"opencode 2", {"-a", "opencode", "--mcp"}, "opencode.json", R"({"mcp": {"servers": {"db": {"type": "local"}}}})",
       R"({
  "mcp": {
    "servers": {
      "db": {
        "type": "local"
      },
      "quenz-brolt": {
        "type": "local",
        "command": [
          "quenz-brolt",
          "mcp"
        ]
      }
    }
  }
}
)",
       0, {"[ok] Added quenz-brolt to OpenCode MCP config: opencode.json\n", "2. OpenCode will auto-detect MCP tools"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    work.write(std::string("proj/") + c.file, c.before);
    std::vector<std::string> args{"proj", "--no-git"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = init(args, work.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    const std::string after = c.after.empty() ? c.before : c.after;
    EXPECT_EQ(work.read(std::string("proj/") + c.file), after);
    for (const auto& text : c.printed) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    // Only the bytes matter here. The second run's status and output are ignored, since a file
    // that could not be updated the first time fails again.
    init(args, work.path());
    EXPECT_EQ(work.read(std::string("proj/") + c.file), after) << "second run";
  }
}

TEST_F(InitProgram, TheInstructionFileGetsTheBlockOnce) {
  TempDir work;
  work.write("proj/CLAUDE.md", "# House rules\n\nTabs.\n\n");
  RunResult r = init({"proj", "--no-git", "--mcp"}, work.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[ok] Appended quenz-brolt guidance to Claude Code instructions: CLAUDE.md\n"),
            std::string::npos);
  // The file ended in two line feeds and now has three before the guidance: the old trailing ones
  // are replaced, not added to. AGENTS.md is spaced in the same way.
  const std::string once = "# House rules\n\nTabs.\n\n\n" + std::string(testing::GUIDANCE);
  EXPECT_EQ(work.read("proj/CLAUDE.md"), once);
  r = init({"proj", "--no-git", "--mcp"}, work.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(work.read("proj/CLAUDE.md"), once);
}

// Writing through the link would change a file that is not part of the project, so init has to
// refuse and report status 1. The checks cover both ends: the target keeps its text, and the link
// is not replaced by a regular file.
TEST_F(InitProgram, AnInstructionFileLinkedOutsideIsNotTouched) {
  TempDir work, outside;
  outside.write("shared.md", "# Shared\n");
  // create_symlink does not make parent folders, so the project folder has to exist first.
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
