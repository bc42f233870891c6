/*
 * Splits identifiers into words with one regular expression and counts how often first and last
 * words recur. name_word_patterns feeds each long enough name through name_suffix and name_prefix
 * into two frequency tables, sorts them once, and builds both the word lists and the count objects
 * from the sorted entries. Order carries meaning throughout: ties stay in first-counted order, and
 * the JSON objects keep insertion order.
 */
#include "util/naming.hpp"

#include "util/regex.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quenz_brolt::util {

namespace {

// Digits are Unicode digits; a "non-word" character is neither letter, digit
// nor underscore. Written out because PCRE2 10.43 widened \w (and so \W) to
// combining marks and connector punctuation.
const Regex& word_pattern() {
  // The capital run is greedy and backs off until its lookahead holds: in HTTPClient it first
  // takes HTTPC, fails before "l", and settles on HTTP followed by "Cl".
  static const Regex WORD(R"([A-Z]?[a-z]+|[A-Z]+(?=[A-Z][a-z]|\p{Nd}|[^\p{L}\p{N}_]|$)|\p{Nd}+)");
  return WORD;
}

// Both bounds are inclusive and count code points; without `high` there is no upper bound.
bool within(std::string_view word, std::size_t low, std::optional<std::size_t> high) {
  const std::size_t length = utf8::length(word);
  return length >= low && (!high || length <= *high);
}

Json word_list(const std::vector<FrequencyTable::Entry>& ordered, long long min_occurrences) {
  Json out = Json::array();
  for (const auto& [word, count] : ordered) {
    if (count >= min_occurrences) out.push_back(word);
  }
  return out;
}

Json counts(const std::vector<FrequencyTable::Entry>& ordered, std::size_t limit) {
  Json out = Json::object();
  for (std::size_t i = 0; i < ordered.size() && i < limit; ++i) out[ordered[i].first] = ordered[i].second;
  return out;
}

}  // namespace

std::vector<std::string> split_pascal_case(std::string_view name) {
  std::vector<std::string> words;
  for (const auto& match : word_pattern().find_all(name)) words.emplace_back(match.group());
  return words;
}

void FrequencyTable::add(std::string_view key, long long count) {
  // entries_.size() is the position a new key is about to take. index_ stays valid because
  // entries_ only grows and is never reordered; most_common sorts a copy.
  const auto [it, inserted] = index_.try_emplace(std::string(key), entries_.size());
  if (inserted) {
    entries_.emplace_back(std::string(key), count);
  } else {
    entries_[it->second].second += count;
  }
}

std::vector<FrequencyTable::Entry> FrequencyTable::most_common(std::optional<std::size_t> limit) const {
  std::vector<Entry> ordered = entries_;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Entry& a, const Entry& b) { return a.second > b.second; });
  if (limit && ordered.size() > *limit) ordered.resize(*limit);
  return ordered;
}

std::optional<std::string> name_suffix(std::string_view name, const NameWordLimits& limits) {
  auto words = split_pascal_case(name);
  if (words.size() < 2) return std::nullopt;
  if (!within(words.back(), limits.min_length, limits.max_suffix_length)) return std::nullopt;
  return std::move(words.back());
}

std::optional<std::string> name_prefix(std::string_view name, const NameWordLimits& limits) {
  auto words = split_pascal_case(name);
  if (words.size() < 2) return std::nullopt;
  std::string& first = words.front();
  // The lower bound is 0 here because min_length must not reject a lone capital; it is applied
  // further down to longer words. With min_length 3, IUser gives I, xUser gives none and getUser
  // gives get.
  if (!within(first, 0, limits.max_prefix_length)) return std::nullopt;
  // Words are ASCII letters or digits; a one-character word is a prefix only
  // as a capital letter (the I of interface names).
  if (utf8::length(first) == 1) {
    if (first.size() == 1 && first[0] >= 'A' && first[0] <= 'Z') return std::move(first);
    return std::nullopt;
  }
  if (!within(first, limits.min_length, std::nullopt)) return std::nullopt;
  return std::move(first);
}

Json name_word_patterns(const std::vector<std::string>& names, const NameWordLimits& limits) {
  FrequencyTable suffixes;
  FrequencyTable prefixes;
  long long analysed = 0;
  for (const auto& name : names) {
    if (utf8::length(name) < MIN_ANALYSED_NAME_LENGTH) continue;
    // Counted before any word is sought, so a one-word name still adds to total_analyzed.
    ++analysed;
    if (auto suffix = name_suffix(name, limits)) suffixes.add(*suffix);
    if (auto prefix = name_prefix(name, limits)) prefixes.add(*prefix);
  }
  const auto ordered_suffixes = suffixes.most_common();
  const auto ordered_prefixes = prefixes.most_common();
  Json out = Json::object();
  out["suffixes"] = word_list(ordered_suffixes, limits.min_occurrences);
  out["prefixes"] = word_list(ordered_prefixes, limits.min_occurrences);
  out["suffix_counts"] = counts(ordered_suffixes, limits.suffix_counts_size);
  out["prefix_counts"] = counts(ordered_prefixes, limits.prefix_counts_size);
  out["total_analyzed"] = analysed;
  return out;
}

Json most_common_json(const FrequencyTable& table, std::optional<std::size_t> limit) {
  const auto ordered = table.most_common(limit);
  // most_common has already applied the limit, so the size passed here cuts nothing more.
  return counts(ordered, ordered.size());
}

}  // namespace quenz_brolt::util
