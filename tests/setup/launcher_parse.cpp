/*
 * Splits a launcher into name, description and body, and reports malformed input as a failure of
 * the running test instead of throwing, so callers can compare the fields directly.
 */
#include "setup/launcher_parse.hpp"

#include "util/errors.hpp"
#include "util/toml.hpp"
#include "util/yaml.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::testing {

ParsedLauncher parse_launcher(std::string_view text, bool toml) {
  ParsedLauncher out;
  if (toml) {
    try {
      const util::Json table = util::parse_toml(text);
      EXPECT_EQ(table.size(), 2u) << text;
      if (const auto it = table.find("description"); it != table.end() && it->is_string()) out.description = it->get<std::string>();
      if (const auto it = table.find("prompt"); it != table.end() && it->is_string()) out.body = it->get<std::string>();
    } catch (const util::InvalidValueError& e) {
      ADD_FAILURE() << "not TOML: " << e.what() << "\n" << text;
    }
    return out;
  }
  if (text.substr(0, 4) != "---\n") {
    ADD_FAILURE() << "no front matter:\n" << text;
    return out;
  }
  // The search starts at the line feed of the opening marker, so an empty front matter is found
  // too. In "---\nname: x\n---\nbody" end is 11, and the YAML passed on is the 8 characters "name:
  // x\n".
  const auto end = text.find("\n---\n", 3);
  if (end == std::string_view::npos) {
    ADD_FAILURE() << "front matter not closed:\n" << text;
    return out;
  }
  try {
    const auto front = util::load_yaml(text.substr(4, end - 3));
    EXPECT_TRUE(front.is_object()) << front.dump();
    for (const auto& [key, value] : front.items()) {
      EXPECT_TRUE(key == "description" || key == "name") << front.dump();
      if (!value.is_string()) continue;
      (key == "name" ? out.name : out.description) = value.get<std::string>();
    }
  } catch (const util::YamlError& e) {
    ADD_FAILURE() << "not YAML: " << e.what() << "\n" << text;
  }
  // Skips the five characters of "\n---\n"; in the example above the body starts at 16.
  out.body = std::string(text.substr(end + 5));
  return out;
}

}  // namespace quenz_brolt::testing
