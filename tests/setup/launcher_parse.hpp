// Reading a launcher back with real YAML and TOML readers: its description
// (and a skill's name) and the text the agent is given.
#pragma once

#include <string>
#include <string_view>

namespace quenz_brolt::testing {

struct ParsedLauncher {
  std::string name;  // a skill's name
  std::string description;
  std::string body;  // Markdown body, or the TOML `prompt`
};

// Parses a Markdown launcher (YAML front matter) or, with toml, a TOML one;
// fails the running test and returns empty texts when it does not parse.
ParsedLauncher parse_launcher(std::string_view text, bool toml);

}  // namespace quenz_brolt::testing
