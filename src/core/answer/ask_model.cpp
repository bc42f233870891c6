/*
 * Turns the arguments of a skill call into one checked request, from either command-line arguments
 * or a JSON parameter object. Each factory tests the types of its own input, reads the stage as a
 * number or text and gathers further non-null values into cli_args. Both then go through the
 * constructor, which applies the shared rules, so a request that breaks one throws before the
 * caller gets an object. The finished request can be written back out as JSON.
 */
#include "core/answer/ask_model.hpp"

#include "util/errors.hpp"

#include <array>
#include <limits>
#include <string_view>
#include <utility>

namespace quenz_brolt::core::answer {

namespace {

using util::InvalidValueError;
using util::Json;

// Names that from_mcp_params keeps out of cli_args. Being listed does not mean being read: that
// factory sets the output format and source itself, whatever the parameters say.
constexpr std::array<std::string_view, 10> STANDARD_PARAMS = {
    "skill", "stage", "feature_dir", "user_input", "output_format", "dry_run", "scope", "chunk", "source", "prompt"};

bool is_standard_param(std::string_view key) {
  for (std::string_view name : STANDARD_PARAMS) {
    if (name == key) return true;
  }
  return false;
}

// A JSON integer or boolean as a number (a boolean counts as 0 or 1);
// unsigned values beyond the signed range saturate.
std::int64_t int_value(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    // Without the cap, 9223372036854775808 would turn negative in the cast; here it becomes
    // 9223372036854775807.
    auto number = value.get<std::uint64_t>();
    constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(number > MAX ? MAX : number);
  }
  // Callers have already tested that the value is integer-like, so no text or object gets this
  // far.
  return value.get<std::int64_t>();
}

// A text parameter of the tool road; any other value reads as absent.
std::optional<std::string> text_param(const Json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Gives a missing key and an explicit null the same answer. The shared null is static because a
// reference is returned; otherwise the result refers into params and is valid only as long as that
// is.
const Json& param(const Json& params, const char* key) {
  static const Json NONE;
  auto it = params.find(key);
  return it == params.end() ? NONE : *it;
}

}  // namespace

SkillRequest::SkillRequest(std::string skill_, Stage stage_, std::optional<std::string> feature_dir_,
                           std::optional<std::string> user_input_, std::string output_format_, bool dry_run_,
                           std::optional<std::string> scope_, std::optional<std::int64_t> chunk_,
                           std::string source_, Json cli_args_)
    : skill(std::move(skill_)),
      stage(std::move(stage_)),
      feature_dir(std::move(feature_dir_)),
      user_input(std::move(user_input_)),
      output_format(std::move(output_format_)),
      dry_run(dry_run_),
      scope(std::move(scope_)),
      chunk(chunk_),
      source(std::move(source_)),
      cli_args(std::move(cli_args_)) {
  // Runs after the moves, so it must read the members, not the emptied parameters.
  validate();
}

void SkillRequest::validate() const {
  if (skill.empty()) throw InvalidValueError("skill is required");
  // Text is never parsed as a number: "3" is rejected here, while the integer 3 passes the other
  // branch.
  if (const auto* text = std::get_if<std::string>(&stage)) {
    if (*text != "current") throw InvalidValueError("stage must be a positive integer or 'current'");
  } else if (std::get<std::int64_t>(stage) < 1) {
    throw InvalidValueError("stage must be a positive integer");
  }
  if (output_format != "json" && output_format != "text") {
    throw InvalidValueError("output_format must be 'json' or 'text'");
  }
}

SkillRequest SkillRequest::from_cli_args(const CliRequestArgs& args) {
  // The skill is checked before the stage is read, as validation would.
  if (args.skill.empty()) throw InvalidValueError("skill is required");
  Stage stage;
  if (args.stage.is_null()) {
    throw InvalidValueError("stage is required");
  } else if (args.stage.is_string()) {
    // Any text is accepted for now; the constructor's validation rejects everything but "current".
    stage = args.stage.get<std::string>();
  } else if (util::is_int_like(args.stage)) {
    stage = int_value(args.stage);
  } else {
    throw InvalidValueError("stage must be a positive integer or 'current'");
  }

  // Starts as an empty object, so a request without further arguments carries {} and not null.
  Json cli_args = Json::object();
  if (!args.further.is_null() && !args.further.is_object()) {
    throw util::TypeError("further arguments must be a JSON object");
  }
  if (args.further.is_object()) {
    for (const auto& [key, value] : args.further.items()) {
      // A null argument counts as not given, so its key is left out altogether.
      if (!value.is_null()) cli_args[key] = value;
    }
  }
  return SkillRequest(args.skill, std::move(stage), args.feature_dir, args.user_input,
                      args.text ? "text" : "json", args.dry_run, args.scope, args.chunk, "cli",
                      std::move(cli_args));
}

SkillRequest SkillRequest::from_mcp_params(const Json& params) {
  // Null stands for a call without arguments.
  if (!params.is_object() && !params.is_null()) throw util::TypeError("params must be a JSON object");

  // Only the type is tested here. An absent skill fails at once, while an empty string goes on to
  // validation and fails there as "skill is required".
  const Json& skill = param(params, "skill");
  if (!skill.is_string()) throw InvalidValueError("skill must be a string");

  const Json& stage_value = param(params, "stage");
  if (stage_value.is_null()) throw InvalidValueError("stage is required");
  // A boolean gets its own message; it must be tested before the general type check below, which
  // would report it less precisely.
  if (stage_value.is_boolean()) {
    throw InvalidValueError("stage must be an integer or 'current', not a boolean");
  }
  Stage stage;
  if (stage_value.is_string()) {
    stage = stage_value.get<std::string>();
  } else if (stage_value.is_number_integer()) {
    stage = int_value(stage_value);
  } else {
    throw InvalidValueError("stage must be an integer or string");
  }

  std::optional<std::int64_t> chunk;
  if (const Json& value = param(params, "chunk"); !value.is_null()) {
    if (!util::is_int_like(value)) throw InvalidValueError("chunk must be an integer");
    std::int64_t number = int_value(value);
    // Both ends are allowed: 1 and 1000 pass, 0 and 1001 throw.
    if (number < 1 || number > 1000) throw InvalidValueError("chunk must be between 1 and 1000");
    chunk = number;
  }

  Json cli_args = Json::object();
  // With skill, stage, "depth": 2 and "note": null given, cli_args ends up as {"depth": 2}.
  for (const auto& [key, value] : params.items()) {
    if (!is_standard_param(key) && !value.is_null()) cli_args[key] = value;
  }

  // These optional values are read leniently, unlike chunk: a scope of 5 is dropped as absent
  // instead of rejected, and dry_run goes by truthiness, so it need not be a boolean.
  return SkillRequest(skill.get<std::string>(), std::move(stage), text_param(params, "feature_dir"),
                      text_param(params, "user_input"), "json", util::truthy(param(params, "dry_run")),
                      text_param(params, "scope"), chunk, "mcp", std::move(cli_args));
}

Json SkillRequest::to_dict() const {
  auto optional_text = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  Json dict = Json::object();
  dict["skill"] = skill;
  // Keeps the kind the stage was given in: 3 is written as a number, "current" as text.
  dict["stage"] = std::visit([](const auto& value) { return Json(value); }, stage);
  dict["feature_dir"] = optional_text(feature_dir);
  dict["user_input"] = optional_text(user_input);
  dict["output_format"] = output_format;
  dict["dry_run"] = dry_run;
  dict["scope"] = optional_text(scope);
  // Absent optional values are written as null, so the dictionary has the same keys for every
  // request.
  dict["chunk"] = chunk ? Json(*chunk) : Json(nullptr);
  dict["source"] = source;
  dict["cli_args"] = cli_args;
  return dict;
}

}  // namespace quenz_brolt::core::answer
