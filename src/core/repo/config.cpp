/*
 * Fills a settings record from a JSON document, starting from the defaults of its members. The
 * path constructors go through read, which parses the file, and from_document skips it; both end
 * in apply, which overwrites a member only when its helper returns a value.
 */
#include "core/repo/config.hpp"

#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace quenz_brolt::core::repo {

namespace {

using util::Json;
using util::member;

// A whole number: a JSON integer, or a float without a fraction, in range.
std::optional<long long> whole_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Unsigned values go first because is_number_integer is true for them too, and reading one above
  // the signed 64-bit maximum as signed would change its value.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<long long>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // The bound 9.0e18 lies below 2^63, about 9.22e18, so the cast below stays in range; 12.0
    // gives 12, while 12.5 gives nothing.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<long long>(d);
  }
  return std::nullopt;
}

std::optional<double> positive_seconds(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double d = value->get<double>();
  if (!std::isfinite(d) || d <= 0) return std::nullopt;
  return d;
}

std::optional<TierMapping> read_tier_mapping(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  TierMapping mapping;
  for (const auto& [tier, model] : value->items()) {
    // One value that is not text rejects the whole mapping, so no partial one is returned; an
    // empty object gives an empty mapping, which replaces the defaults.
    if (!model.is_string()) return std::nullopt;
    mapping.emplace_back(tier, model.get<std::string>());
  }
  return mapping;
}

}  // namespace

Config::Config() { read(CONFIG_PATH); }

Config::Config(const std::filesystem::path& root) { read(root / CONFIG_PATH); }

Config Config::from_document(const Json& document) {
  // The Unread tag selects the constructor that touches no file.
  Config config{Unread{}};
  config.apply(document);
  return config;
}

void Config::read(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text) return;
  Json document;
  try {
    document = util::parse_json(*text);
  } catch (const util::InvalidValueError&) {
    return;
  }
  apply(document);
}

void Config::apply(const Json& document) {
  if (!document.is_object()) return;
  // Each setting stands alone: a checkTimeout of 0 keeps 5 while a listTimeout of 90 beside it
  // still applies.
  if (auto n = whole_number(member(document, "workflows", "max_iterations"))) max_iterations = *n;
  if (auto m = read_tier_mapping(member(document, "swarm", "tier_mapping"))) tier_mapping = std::move(*m);
  if (auto s = positive_seconds(member(document, "git", "checkTimeout"))) git_check_timeout = *s;
  if (auto s = positive_seconds(member(document, "git", "listTimeout"))) git_list_timeout = *s;
}

}  // namespace quenz_brolt::core::repo
