// A safe YAML reader on libyaml's event API: mappings, sequences and scalars
// only, never application objects. Plain scalars are typed by the YAML 1.1
// rules (yes/no/on/off booleans, ~ and empty nulls, 0x/0b/leading-zero octal
// and base-60 integers, floats with a dot, .inf/.nan); quoted and block
// scalars are text; timestamps stay text. Anchors are shared while loading,
// `<<` merges mappings, a later duplicate key wins in its first position.
#pragma once

#include "util/errors.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::util {

using Json = nlohmann::ordered_json;

// The text could not be loaded: syntax, a refused tag, a bad value, more than
// one document, nesting too deep, an expansion too large. Line and column are
// 1-based, 0 when unknown.
class YamlError : public InvalidValueError {
 public:
  YamlError(const std::string& message, std::size_t line = 0, std::size_t column = 0)
      : InvalidValueError(message), line_(line), column_(column) {}
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

 private:
  std::size_t line_;
  std::size_t column_;
};

// A key written more than once in one mapping (merged keys do not count):
// the key as it stands in the tree and where the repeated occurrence starts.
struct YamlDuplicate {
  std::string key;
  std::size_t line = 0;  // 1-based
  std::size_t column = 0;  // 1-based
  bool operator==(const YamlDuplicate&) const = default;
};

// One loaded document with aliases still shared, so that its written-out
// size can be measured before any alias is copied.
class YamlDocument {
 public:
  // Deepest nesting of mappings and sequences, aliases expanded.
  static constexpr std::size_t MAX_DEPTH = 400;
  // Written-out size above which counting stops.
  static constexpr std::size_t EXPANSION_LIMIT = 10'000'000;

  // Loads a stream of at most one document (none gives null); throws YamlError.
  explicit YamlDocument(std::string_view text, std::size_t expansion_limit = EXPANSION_LIMIT);
  ~YamlDocument();
  YamlDocument(YamlDocument&&) noexcept;
  YamlDocument& operator=(YamlDocument&&) noexcept;
  YamlDocument(const YamlDocument&) = delete;
  YamlDocument& operator=(const YamlDocument&) = delete;

  bool is_mapping() const;

  // Bytes of the value written out as compact JSON (`{"a": 1, "b": [1, 2]}`,
  // texts counted unescaped) with every alias expanded. Counting stops past
  // the expansion limit: any figure above it only says "more".
  std::size_t expanded_size() const;
  bool exceeds_limit() const;

  // The value as a tree, every alias copied; throws YamlError when the
  // expansion passes the limit.
  Json to_json() const;

  // Repeated keys in document order.
  const std::vector<YamlDuplicate>& duplicates() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {

// The YAML 1.1 float and integer forms of plain scalars, as whole texts:
// "1.5", ".5e+3", "1:30.0", "-.inf", ".nan"; "0b101", "017", "12_000",
// "0x1F", "1:30".
bool is_yaml11_float(std::string_view v);
bool is_yaml11_int(std::string_view v);

}  // namespace detail

// Loads one document into a tree; repeated keys go to `duplicates` when given.
// Throws YamlError, also when the expansion passes YamlDocument::EXPANSION_LIMIT.
Json load_yaml(std::string_view text, std::vector<YamlDuplicate>* duplicates = nullptr);

}  // namespace quenz_brolt::util
