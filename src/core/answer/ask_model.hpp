// The normalised input of every stage request, from the command line, the
// tool server or the staged runner. A request is validated when it is made;
// an invalid one is never made (util::InvalidValueError with a fixed message).
#pragma once

#include "util/values.hpp"

// cli_args is a JSON object held by value, so the full header is needed here.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quenz_brolt::core::answer {

// A stage number counted from 1, or "current" for the workflow's active stage.
using Stage = std::variant<std::int64_t, std::string>;

// Arguments of the command-line road, by name.
struct CliRequestArgs {
  std::string skill;
  util::Json stage;  // an integer or "current"; null means not given
  std::optional<std::string> feature_dir = std::nullopt;
  std::optional<std::string> user_input = std::nullopt;
  bool text = false;
  bool dry_run = false;
  std::optional<std::string> scope = std::nullopt;
  std::optional<std::int64_t> chunk = std::nullopt;
  // Further named arguments, in order; null values are left out.
  util::Json further = util::Json::object();
};

struct SkillRequest {
  std::string skill;
  Stage stage;
  std::optional<std::string> feature_dir;
  std::optional<std::string> user_input;
  std::string output_format;  // "json" or "text"
  bool dry_run;
  std::optional<std::string> scope;
  std::optional<std::int64_t> chunk;
  std::string source;  // "cli" or "mcp"
  util::Json cli_args;  // workflow arguments (and agent_capabilities on the tool road)

  // Sets the fields in this order, then validates.
  SkillRequest(std::string skill, Stage stage, std::optional<std::string> feature_dir = std::nullopt,
               std::optional<std::string> user_input = std::nullopt, std::string output_format = "json",
               bool dry_run = false, std::optional<std::string> scope = std::nullopt,
               std::optional<std::int64_t> chunk = std::nullopt, std::string source = "cli",
               util::Json cli_args = util::Json::object());

  // Command-line road: source "cli", output "text" when args.text, no range
  // test of the chunk.
  static SkillRequest from_cli_args(const CliRequestArgs& args);

  // Tool road: source "mcp", output "json", chunk 1..1000, non-null
  // parameters outside the standard names moved into cli_args.
  static SkillRequest from_mcp_params(const util::Json& params);

  // All ten fields in declaration order; absent ones as null.
  util::Json to_dict() const;

  bool is_mcp() const { return source == "mcp"; }
  bool is_cli() const { return source == "cli"; }

 private:
  void validate() const;
};

}  // namespace quenz_brolt::core::answer
