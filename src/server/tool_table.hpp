// The 28 tools of the tool server, in the order of the tool description
// table: each with its title, behaviour hints, input and output schemas and
// the operation it runs.
//
// Every call runs in the repository around the working folder with the
// process-wide state a command may change (the working folder,
// TALLWEN_ANALYSIS_BRANCH, SPECIFY_FEATURE) restored afterwards. An
// operation that refuses (an invalid value, a validator's exit request) is an
// isError result; paths taken from arguments must resolve inside the
// repository.
#pragma once

#include "server/mcp_protocol.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenz_brolt::server {

struct ToolHints {
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
};

struct ToolSpec {
  std::string_view name;
  std::string_view title;
  ToolHints hints;
  std::string_view input_schema;   // JSON text
  std::string_view output_schema;  // JSON text
  // The operation checks the arguments itself (the stage tools, whose
  // request record has its own fixed messages): the schema is not applied.
  bool checks_own_arguments = false;
  ToolOutcome (*run)(const Json& arguments) = nullptr;
};

// The 28 tools, in the order of the description table.
std::span<const ToolSpec> TOOL_SPECS();
const ToolSpec* find_tool(std::string_view name);

// The parsed schemas of a tool (built once).
const Json& input_schema(const ToolSpec& tool);
const Json& output_schema(const ToolSpec& tool);

// A tool's definition as a revision shows it.
Json tool_definition(const ToolSpec& tool, const Revision& revision);
Json list_tools(const Revision& revision);

// Runs one call: argument check, the operation, state restored.
ToolOutcome call_tool(const std::string& name, const Json& arguments);

ToolCatalog tool_catalog();

// Why the arguments do not fit the schema, none when they do. Checks
// `required`, `additionalProperties: false`, each property's `type` (with
// one level of array `items`) and `enum`, and integer `minimum`/`maximum`;
// a null value counts as absent.
std::optional<std::string> check_arguments(const Json& schema, const Json& arguments);

}  // namespace quenz_brolt::server
