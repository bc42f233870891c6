// constitution: the three-stage principles workflow. Each call prints the
// rendered prompt of one stage in a box for the agent; whether the workflow
// is finished is decided by the constitution document itself.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenz_brolt::util {
class Console;
}

namespace quenz_brolt::commands::constitution {

struct Principle {
  std::string_view name;
  std::string_view text;
};

struct PrincipleCategory {
  std::string_view name;
  std::span<const Principle> principles;
};

// The built-in principles: 6 categories, 16 principles, in order.
std::span<const PrincipleCategory> DEFAULT_PRINCIPLES();

struct ConstitutionArgs {
  long long stage = 1;
  std::optional<std::string> principles{};  // stage 2 only
  bool defaults = false;                    // stage 2 only
  std::optional<std::string> path{};        // project folder; empty: the working folder
};

// Runs one stage: the completeness note, an error box, or the stage box, on
// `console` (boxes plainly on its stream). False after an error box.
bool run_constitution(const ConstitutionArgs& args, util::Console& console);
inline bool constitution(const ConstitutionArgs& args, util::Console& console) { return run_constitution(args, console); }

namespace detail {

// Prints DEFAULT_PRINCIPLES for the user.
void display_defaults(util::Console& console);

// Principles as prompt text: per category an empty line, "Category:", and
// "- Name: text" lines; a plain list gives only the "- " lines.
std::string format_principles_for_prompt(std::span<const PrincipleCategory> principles);
std::string format_principles_for_prompt(std::span<const Principle> principles);

// The first "# " heading of the text, else the fragment id's words after
// its number, title-cased.
std::string extract_title(std::string_view content, std::string_view fallback);

}  // namespace detail

}  // namespace quenz_brolt::commands::constitution
