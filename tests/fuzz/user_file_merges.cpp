// One text as a user's existing file for each merge init and the MCP
// registration make: the agent settings, the MCP file, the instruction file
// and the ignore file. Afterwards the file is unchanged, or everything the
// user had is still in it.
#include "fuzz/fuzz_support.hpp"
#include "fuzz/targets.hpp"

#include "setup/scaffolder.hpp"
#include "setup/toolserver_wiring.hpp"
#include "setup/user_files.hpp"
#include "support/support.hpp"
#include "util/console.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include <sstream>

namespace quenz_brolt::fuzz {

namespace {

namespace fs = std::filesystem;
using util::Json;

// The operation may refuse with the errors of a file it cannot use.
template <typename Merge>
void merge_or_refuse(const std::string& what, Merge merge) {
  try {
    merge();
  } catch (const util::InvalidValueError&) {
  } catch (const util::OsError&) {
  } catch (const std::exception& e) {
    broken(what + " raised " + e.what());
  }
}

// The user's document, when a rewrite was allowed to read one.
Json user_document(const std::string& what, const std::string& before) {
  try {
    const Json doc = util::parse_json_unique(before);
    check(doc.is_object(), what + ": only an object is merged");
    return doc;
  } catch (const util::JsonParseError& e) {
    broken(what + ": a file the reader refuses was rewritten (" + e.what() + ")");
  }
}

// Every member of the user's object is in the merged one with its value;
// the members named in `merged_maps` may have gained members, never lost or
// changed one.
void keeps_members(const std::string& what, const Json& before, const Json& after,
                   std::initializer_list<std::string_view> merged_maps) {
  for (const auto& [key, value] : before.items()) {
    check(after.contains(key), what + " keeps the member " + key);
    const bool map = std::find(merged_maps.begin(), merged_maps.end(), key) != merged_maps.end();
    if (!map || !value.is_object()) {
      check(after.at(key) == value, what + " keeps the value of " + key);
      continue;
    }
    for (const auto& [inner, inner_value] : value.items()) {
      check(after.at(key).contains(inner) && after.at(key).at(inner) == inner_value,
            what + " keeps " + key + " -> " + inner);
    }
  }
}

void settings_merge(const std::string& text, std::string_view agent, bool force) {
  testing::TempDir project;
  const setup::AgentSettingsRow* row = setup::find_agent_settings(agent);
  const std::string rel = std::string(row->dir) + "/" + std::string(row->file);
  project.write(rel, text);
  std::ostringstream sink;
  util::Console console(sink, false);
  const std::string what = "settings of " + std::string(agent) + (force ? " (force)" : "");
  merge_or_refuse(what, [&] { setup::create_agent_settings(project.path(), agent, force, console); });
  const std::string after = project.read(rel);
  if (after == text || util::is_blank(text)) return;
  const Json before_doc = user_document(what, text);
  const Json after_doc = util::parse_json(after);
  // Approve entries the user had stay approved (unless force regenerates them).
  const auto kept = setup::extract_existing_permissions(after, row->format);
  if (!force) {
    for (const auto& entry : setup::extract_existing_permissions(text, row->format)) {
      check(std::find(kept.begin(), kept.end(), entry) != kept.end(), what + " keeps the approved " + entry);
    }
  }
  // The other members stay as they were.
  Json others = before_doc;
  for (const auto& key : {"chat.tools.terminal.autoApprove", "terminalCommands", "allowedShellCommands"}) {
    if (row->format == "vscode" && std::string_view(key) == "chat.tools.terminal.autoApprove") others.erase(key);
    if (row->format == "cursor" && std::string_view(key) == "terminalCommands") others.erase(key);
    if (row->format == "gemini" && std::string_view(key) == "allowedShellCommands") others.erase(key);
  }
  keeps_members(what, others, after_doc, {});
}

void mcp_merge(const std::string& text, std::string_view agent, const std::string& rel, std::string_view map) {
  testing::TempDir project;
  project.write(rel, text);
  const std::string what = "MCP file of " + std::string(agent);
  merge_or_refuse(what, [&] { setup::configure_mcp_json(project.path(), agent); });
  const std::string after = project.read(rel);
  if (after == text || util::is_blank(text)) return;
  const Json before_doc = user_document(what, text);
  const Json after_doc = util::parse_json(after);
  keeps_members(what, before_doc, after_doc, {map});
  check(after_doc.at(std::string(map)).contains("quenz-brolt"), what + " holds the server");
}

// A text file the merge may only extend: its text, less trailing white
// space, begins the new text.
void text_merge(const std::string& what, const std::string& text, const std::string& rel,
                const std::function<void(const fs::path&)>& merge) {
  testing::TempDir project;
  project.write(rel, text);
  merge_or_refuse(what, [&] { merge(project.path()); });
  const std::string after = project.read(rel);
  if (after == text) return;
  const std::string kept = setup::rstrip_text(text);
  check(after.compare(0, kept.size(), kept) == 0, what + " keeps the user's text");
}

}  // namespace

void user_file_merges(std::string_view input) {
  prepare_process();
  const std::string text(input);
  for (const bool force : {false, true}) {
    for (const char* agent : {"copilot", "cursor-agent", "gemini"}) settings_merge(text, agent, force);
  }
  mcp_merge(text, "claude", ".mcp.json", "mcpServers");
  mcp_merge(text, "copilot", ".vscode/mcp.json", "servers");
  text_merge("instruction file", text, "CLAUDE.md",
             [](const fs::path& p) { setup::configure_instruction_file(p, "claude"); });
  text_merge("MCP ignore entry", text, ".gitignore", [](const fs::path& p) { setup::configure_mcp_gitignore(p); });
  std::ostringstream sink;
  util::Console console(sink, false);
  text_merge("ignore template", text, ".gitignore", [&](const fs::path& p) {
    setup::ensure_gitignore_entries(p / ".gitignore", setup::gitignore_template(), console);
  });
  text_merge("agent ignore rules", text, ".gitignore",
             [&](const fs::path& p) { setup::ensure_gitignore_rules(p, "claude", console); });
}

}  // namespace quenz_brolt::fuzz
