// The settings that several modules read from memory/config.json of a
// repository (the working folder's unless a root is given). Reading is lenient: a missing or unparsable file, a missing
// section, or a key that is missing or not allowed gives its built-in default.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quenz_brolt::core::repo {

inline constexpr const char* CONFIG_PATH = "memory/config.json";

// Model tier ("fast", "balanced", "powerful") to model name, in file order.
using TierMapping = std::vector<std::pair<std::string, std::string>>;

struct Config {
  // Reads CONFIG_PATH relative to the working folder once; never throws for
  // the file's content.
  Config();
  // Reads memory/config.json under `root` once.
  explicit Config(const std::filesystem::path& root);
  // The settings of an already parsed memory/config.json (any value: what is
  // not an object gives the defaults).
  static Config from_document(const nlohmann::ordered_json& document);

  // workflows.max_iterations: a whole number (10).
  long long max_iterations = 10;
  // swarm.tier_mapping: an object of texts (every tier "inherited").
  TierMapping tier_mapping{{"fast", "inherited"}, {"balanced", "inherited"}, {"powerful", "inherited"}};
  // git.checkTimeout and git.listTimeout: positive seconds (5 and 60).
  double git_check_timeout = 5;
  double git_list_timeout = 60;

 private:
  struct Unread {};
  explicit Config(Unread) {}
  void read(const std::filesystem::path& path);
  void apply(const nlohmann::ordered_json& document);
};

}  // namespace quenz_brolt::core::repo
