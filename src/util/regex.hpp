// Regular expressions over UTF-8 text (PCRE2 with UTF and Unicode
// properties: \d, \w, \s and case folding are Unicode-aware), with a match
// limit so that no pattern runs away on long input. Offsets are in bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::util {

class Regex {
 public:
  enum Flags : unsigned {
    NONE = 0,
    IGNORECASE = 1u << 0,
    MULTILINE = 1u << 1,
    DOTALL = 1u << 2,
    VERBOSE = 1u << 3,
  };

  struct Group {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool matched = false;
  };

  class Match {
   public:
    // Group text (0 is the whole match); empty for a group that did not take part.
    std::string_view group(std::size_t i = 0) const;
    std::optional<std::string_view> group_if(std::size_t i) const;
    std::size_t begin(std::size_t i = 0) const { return groups_.at(i).begin; }
    std::size_t end(std::size_t i = 0) const { return groups_.at(i).end; }
    bool matched(std::size_t i) const { return i < groups_.size() && groups_[i].matched; }
    std::size_t size() const { return groups_.size(); }

   private:
    friend class Regex;
    std::string_view subject_;
    std::vector<Group> groups_;
  };

  // Throws InvalidValueError when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte offset start (Python's re.search).
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // A match that begins at the start (Python's re.match).
  std::optional<Match> match(std::string_view subject) const;
  // A match of the whole text (Python's re.fullmatch).
  std::optional<Match> fullmatch(std::string_view subject) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }

  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  // Every match replaced by what the function returns (count 0: all).
  std::string sub(std::string_view subject, const std::function<std::string(const Match&)>& repl,
                  std::size_t count = 0) const;
  // Every match replaced by a literal text.
  std::string sub(std::string_view subject, std::string_view literal, std::size_t count = 0) const;
  // Python's re.split without groups.
  std::vector<std::string> split(std::string_view subject) const;

  std::size_t group_count() const;

 private:
  std::optional<Match> run(std::string_view subject, std::size_t start, unsigned options) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenz_brolt::util
