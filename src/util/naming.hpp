// Naming conventions of identifiers: the words of a PascalCase or camelCase
// name, its first and last words as prefix and suffix, and how often each
// prefix and suffix recurs over a list of names. Lengths count code points.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quenz_brolt::util {

using Json = nlohmann::ordered_json;

// The words of a name, left to right: a capital followed by lower-case
// letters (User, get), a run of capitals that ends before a capital and a
// lower-case letter, a digit, a non-word character or the end (HTTP in
// HTTPClient, DTO in UserDTO), or a run of digits. Letters are ASCII, digits
// and word characters Unicode; everything else is skipped, so capitals
// directly before an underscore make no word (MAX_VALUE gives VALUE).
std::vector<std::string> split_pascal_case(std::string_view name);

// Counts of keys that remember the order in which each key was first counted.
class FrequencyTable {
 public:
  using Entry = std::pair<std::string, long long>;

  void add(std::string_view key, long long count = 1);
  // Every key with its count, highest count first; equal counts keep the
  // first-counted order. At most `limit` entries when one is given.
  std::vector<Entry> most_common(std::optional<std::size_t> limit = std::nullopt) const;
  // Every key with its count in first-counted order.
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The limits of one naming-pattern discovery.
struct NameWordLimits {
  long long min_occurrences;               // a word is a pattern from this many names on
  std::size_t min_length;                  // shortest suffix, and shortest prefix of more than one character
  std::size_t max_suffix_length;           // longest suffix
  std::optional<std::size_t> max_prefix_length;  // longest prefix; none: no limit
  std::size_t suffix_counts_size;          // entries of `suffix_counts`
  std::size_t prefix_counts_size;          // entries of `prefix_counts`
};

// The last word of a name of at least two words, when its length lies
// within [min_length, max_suffix_length].
std::optional<std::string> name_suffix(std::string_view name, const NameWordLimits& limits);
// The first word of a name of at least two words, when it is not longer than
// max_prefix_length and is either one capital letter or at least min_length long.
std::optional<std::string> name_prefix(std::string_view name, const NameWordLimits& limits);

// Names shorter than this many code points are not analysed.
inline constexpr std::size_t MIN_ANALYSED_NAME_LENGTH = 3;

// Over the names, in order: {"suffixes", "prefixes"} the words carried by at
// least min_occurrences names, most frequent first; {"suffix_counts",
// "prefix_counts"} the most frequent words with their counts, whatever the
// count; "total_analyzed" the names of at least three code points.
Json name_word_patterns(const std::vector<std::string>& names, const NameWordLimits& limits);

// A frequency table as a mapping, highest count first, at most `limit` entries.
Json most_common_json(const FrequencyTable& table, std::optional<std::size_t> limit = std::nullopt);

}  // namespace quenz_brolt::util
