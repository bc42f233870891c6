// The files init writes into a fresh project, byte for byte, shared by the
// unit and whole-program tests.
#pragma once

#include <string_view>

namespace quenz_brolt::testing {

// Holds the expected texts as compile-time constants that tests compare whole with what the setup
// code returns or writes. The goldens are raw string literals, so quotes and backslashes stand as
// they are and the line breaks belong to the value. One that closes on a line of its own ends with
// a line feed, while VSCODE_SETTINGS closes right after its last brace and has none. GITIGNORE and
// TEMPLATE_ENTRIES describe the same patterns, so they have to change together. Being inline, the
// constants can be included from several sources without clashing definitions.
inline constexpr std::string_view CONFIG_JSON = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "description": "Quenz Brolt configuration",
  "version": "2.0",
  "project": {
    "type": "personal",
    "guidelineProfile": "personal"
  },
  "workflow": {
    "enableCheckArtifactory": false
  },
  "branching": {
    "pattern": "feature/<num>-<jira>-<shortname>",
    "prefix": "feature/",
    "separator": "-",
    "number_format": {
      "digits": 3,
      "zero_padded": true
    },
    "jira": {
      "required": false,
      "format": "C12345-7890",
      "regex": "^C[0-9]{5}-[0-9]{4}$"
    },
    "directory": {
      "includes_prefix": false,
      "base_path": "specs"
    }
  }
}
)";

// The scaffolder tests expect this text where slash commands were written for the agent, and
// AGENTS_MD_TOOLS for skills, for no launchers and in MCP mode. The two share their opening and
// the project structure part, so an edit there belongs in both. A test also checks that this text
// splits into 24 lines, so adding or dropping a line changes that number too.
inline constexpr std::string_view AGENTS_MD = R"(# AGENTS.md

This file provides instructions for AI agents working on this project.

## Project Structure

- `memory/` - Project artifacts (constitution, specs, plans)
- `.analysis/` - Analysis reports (created by analyze-project)

## Workflow Commands

Use the quenz-brolt slash commands in order:
1. /quenz-brolt.constitution - Establish project principles
2. /quenz-brolt.specify - Create baseline specification
3. /quenz-brolt.plan - Create implementation plan
4. /quenz-brolt.tasks - Generate actionable tasks
5. /quenz-brolt.implement - Execute implementation

## Optional Commands

- /quenz-brolt.clarify - Ask structured questions (before plan)
- /quenz-brolt.analyze - Cross-artifact consistency check
- /quenz-brolt.checklist - Generate quality checklist
- /quenz-brolt.analyze-project - Analyze existing project
)";

// AGENTS.md for an agent whose way in is the tool server (or the command line).
inline constexpr std::string_view AGENTS_MD_TOOLS = R"(# AGENTS.md

This file provides instructions for AI agents working on this project.

## Project Structure

- `memory/` - Project artifacts (constitution, specs, plans)
- `.analysis/` - Analysis reports (created by analyze-project)

## Workflows

Run the quenz-brolt workflows one stage per call, in order:
1. constitution - Establish project principles (`quenz-brolt constitution`, answered in text boxes)
2. specify - Create baseline specification
3. plan - Create implementation plan
4. tasks - Generate actionable tasks
5. implement - Execute implementation

Optional: clarify (ask structured questions, before plan), analyze (cross-artifact consistency check), checklist (generate quality checklist), analyze-project (analyze existing project).

## How a Stage Runs

- Call the MCP tool `quenz_brolt_execute_stage` with `skill` (the workflow) and `stage` (1 for a new run); `quenz_brolt_list_workflows` lists every workflow. Without the MCP tools, run `quenz-brolt <workflow> --json` in the repository root.
- Do what the answer's `prompt` says, run the checks of its `pre_validation` and `post_validation`, and keep to its `guardrails`.
- Record the finished stage with the completion command the answer names, then make the call under `next`.
)";

// Tests also use this text as a complete ignore file, one to which a merge has nothing to add. Its
// 38 plain patterns stand in TEMPLATE_ENTRIES in the same order, without the headings, blank lines
// and the three "!" lines. A pattern added on one side alone breaks the merge tests, which expect
// 37 missing entries when just node_modules/ is present. The "!" lines stay at the end because the
// last matching pattern decides in an ignore file.
inline constexpr std::string_view GITIGNORE = R"(# Quenz Brolt Advanced
.analysis/
*.log

# OS
.DS_Store
Thumbs.db

# IDE
.idea/
.vs/
*.swp

# Build outputs
bin/
obj/
dist/
build/
out/
target/

# Dependencies
node_modules/
vendor/
.venv/
venv/
__pycache__/
*.pyc

# Test cache
.pytest_cache/
.coverage
coverage/
.nyc_output/

# Agent directories
.claude/
.github/prompts/
.vscode/
.cursor/
.windsurf/
.gemini/
.augment/
.roo/
.kilocode/
.amazonq/
.antigravity/

# MCP config
.mcp.json
.github/.mcp.json

# Rapid workflow working files
tmp/

# Memory - ignore generated content
memory/codebase-index/

# Explicitly include project artifacts
!memory/config.json
!memory/constitution.md
!AGENTS.md
)";

// .vscode/settings.json from the patterns of tests/data/init_assets.
inline constexpr std::string_view VSCODE_SETTINGS = R"({
  "chat.tools.terminal.autoApprove": {
    "Make": true,
    "git *": true,
    "git status": true,
    "ls": true,
    "make test": true,
    "npm run *": true
  },
  "terminal.integrated.allowChords": false,
  "terminal.integrated.commandsToSkipShell": []
})";

// The MCP files of a new registration, and the guidance block of a new
// instruction file.
inline constexpr std::string_view CLAUDE_MCP = R"({
  "mcpServers": {
    "quenz-brolt": {
      "command": "quenz-brolt",
      "args": [
        "mcp"
      ]
    }
  }
}
)";

// Differs from CLAUDE_MCP by the "type" member alone, which comes before "command". The comparison
// is of text and not of parsed JSON, so the order of the members counts as well.
inline constexpr std::string_view CODEBUDDY_MCP = R"({
  "mcpServers": {
    "quenz-brolt": {
      "type": "stdio",
      "command": "quenz-brolt",
      "args": [
        "mcp"
      ]
    }
  }
}
)";

// Has the same server entry as CODEBUDDY_MCP but puts it under "servers" instead of "mcpServers".
// An entry under the wrong root key would still be valid JSON, so only a comparison that includes
// the key shows the difference.
inline constexpr std::string_view COPILOT_MCP = R"({
  "servers": {
    "quenz-brolt": {
      "type": "stdio",
      "command": "quenz-brolt",
      "args": [
        "mcp"
      ]
    }
  }
}
)";

// Codex's config.toml of a new registration.
inline constexpr std::string_view CODEX_MCP = R"([mcp_servers.quenz-brolt]
command = "quenz-brolt"
args = ["mcp"]
)";

// The Python sample holds both quotes and closing parentheses, which is fine in this raw literal
// as long as no parenthesis is directly followed by a quote, since that pair ends the string. The
// arrows are not ASCII, so the source has to be read as UTF-8 for the bytes to match.
inline constexpr std::string_view GUIDANCE = R"(## Quenz Brolt Advanced - MCP Integration

This project uses Quenz Brolt Advanced via MCP for structured development workflows.

### Available MCP Tools

| Tool | Purpose |
|------|---------|
| `quenz_brolt_list_workflows` | List all available workflows with stage counts |
| `quenz_brolt_get_stage` | Get stage details including prompt and validation |
| `quenz_brolt_execute_stage` | Execute a stage with user input |

### Workflow Sequence

1. **Specify** → Create baseline specification
2. **Plan** → Create implementation plan
3. **Tasks** → Generate actionable tasks
4. **Implement** → Execute implementation

### Using MCP Tools

```python
# List available workflows
quenz_brolt_list_workflows()

# Get stage 1 of specify workflow
quenz_brolt_get_stage(skill="specify", stage=1)

# Execute with dry-run validation
quenz_brolt_execute_stage(skill="specify", stage=1, dry_run=True)
```

### Response Structure

All tools return structured JSON with:
- `meta`: Status, stage info, timestamps
- `prompt`: Content to present to user
- `pre_validation`: Pre-validation results
- `next`: Next stage command
)";

// The ignore template's entries that a merge into an existing file may add.
inline constexpr std::string_view TEMPLATE_ENTRIES[] = {
    ".analysis/", "*.log", ".DS_Store", "Thumbs.db", ".idea/", ".vs/", "*.swp", "bin/", "obj/", "dist/",
    "build/", "out/", "target/", "node_modules/", "vendor/", ".venv/", "venv/", "__pycache__/", "*.pyc",
    ".pytest_cache/", ".coverage", "coverage/", ".nyc_output/", ".claude/", ".github/prompts/", ".vscode/",
    ".cursor/", ".windsurf/", ".gemini/", ".augment/", ".roo/", ".kilocode/", ".amazonq/", ".antigravity/",
    ".mcp.json", ".github/.mcp.json", "tmp/", "memory/codebase-index/"};

}  // namespace quenz_brolt::testing
