// The settings that several modules read from memory/config.json under the
// working folder. Reading is lenient: a missing or unparsable file, a missing
// section, or a key that is missing or not allowed gives its built-in default.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quenz_brolt::core {

inline constexpr const char* CONFIG_PATH = "memory/config.json";

// Model tier ("fast", "balanced", "powerful") to model name, in file order.
using TierMapping = std::vector<std::pair<std::string, std::string>>;

struct Config {
  // Reads CONFIG_PATH relative to the working folder once; never throws for
  // the file's content.
  Config();

  // workflows.max_iterations: a whole number (10).
  long long max_iterations = 10;
  // swarm.tier_mapping: an object of texts (every tier "inherited").
  TierMapping tier_mapping{{"fast", "inherited"}, {"balanced", "inherited"}, {"powerful", "inherited"}};
  // git.checkTimeout and git.listTimeout: positive seconds (5 and 60).
  double git_check_timeout = 5;
  double git_list_timeout = 60;
};

}  // namespace quenz_brolt::core
