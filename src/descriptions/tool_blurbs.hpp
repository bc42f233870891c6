// Short guidance for each MCP tool: what it does, its guardrail, its key
// parameters, what it returns and an example call. The tool server builds its
// tool definitions from these; the records are constants of the program image.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenz_brolt::descriptions {

// One tool's description. Immutable; the texts must outlive the record (the
// table holds string literals).
struct ToolDescription {
  const std::string_view description;
  const std::string_view returns;
  const std::string_view example;
  const std::optional<std::string_view> constraint = std::nullopt;
  const std::optional<std::string_view> params = std::nullopt;

  // description, constraint, params, "Returns: ...", "Ex: ..." joined by line
  // feeds; an empty or absent constraint or params line is left out.
  std::string full() const;

  // {"constraint"?, "params"?}: each only when set and not empty.
  nlohmann::ordered_json annotations() const;
};

struct ToolBlurb {
  std::string_view name;
  const ToolDescription& description;
};

// The 28 tools, in their fixed order.
std::span<const ToolBlurb> TOOL_BLURBS();

// The description stored under exactly this name, or nullptr.
const ToolDescription* get_tool_description(std::string_view tool_name);

// The full text of the named tool, or "Execute " and the name for an unknown one.
std::string get_full_description(std::string_view tool_name);

extern const ToolDescription LIST_WORKFLOWS;
extern const ToolDescription GET_STAGE;
extern const ToolDescription EXECUTE_STAGE;
extern const ToolDescription UPDATE_STAGE;
extern const ToolDescription WRITE_DATA;
extern const ToolDescription WRITE_REPORT;
extern const ToolDescription GET_CONTEXT;
extern const ToolDescription UPDATE_PREFERENCES;
extern const ToolDescription WIKIFORGE_UPDATE_STATE;
extern const ToolDescription LIST_FILES;
extern const ToolDescription FILE_STATS;
extern const ToolDescription ENUMERATE_PROJECT;
extern const ToolDescription VERIFY_REPORT;
extern const ToolDescription INIT;
extern const ToolDescription CHECK;
extern const ToolDescription CREATE_FEATURE;
extern const ToolDescription CATEGORY_SCAN;
extern const ToolDescription VEKTAN_SCAN;
extern const ToolDescription CATEGORY_PATTERNS;
extern const ToolDescription DEEP_DIVE_SCAN;
extern const ToolDescription CONFIG_SCAN;
extern const ToolDescription TEST_SCAN;
extern const ToolDescription QUALITY_SCAN;
extern const ToolDescription CHECK_ARTIFACTORY;
extern const ToolDescription SEARCH_LIB;
extern const ToolDescription SHOW_FRAGMENT;
extern const ToolDescription SETUP_PLAN;
extern const ToolDescription UPDATE_AGENT_CONTEXT;

}  // namespace quenz_brolt::descriptions
