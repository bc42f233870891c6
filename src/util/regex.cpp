/*
 * Compiles a pattern once with PCRE2 and matches it against byte views. Every search goes through
 * run, which copies PCRE2's offsets into a Match and frees the match data before returning.
 * find_all repeats run from where the last match ended, and sub and split cut the subject at the
 * matches it gives. A Match holds a view of the subject, not a copy, so the subject's bytes must
 * outlive it.
 */
#include "util/regex.hpp"

#include "util/errors.hpp"

#include <pcre2.h>

namespace quenz_brolt::util {

namespace {

// Passing either limit makes pcre2_match return a negative code, so callers cannot tell a search
// that gave up from text that does not match.
constexpr uint32_t MATCH_LIMIT = 10'000'000;
constexpr uint32_t DEPTH_LIMIT = 100'000;

}  // namespace

// When the Regex constructor throws, impl_ is already built and gets destroyed with a null code
// and context, hence the checks.
struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Impl() {
    if (context) pcre2_match_context_free(context);
    if (code) pcre2_code_free(code);
  }
};

std::string_view Regex::Match::group(std::size_t i) const {
  if (i >= groups_.size() || !groups_[i].matched) return {};
  return subject_.substr(groups_[i].begin, groups_[i].end - groups_[i].begin);
}

// Tells a group that matched empty text from one that took no part; group returns an empty view
// for both.
std::optional<std::string_view> Regex::Match::group_if(std::size_t i) const {
  if (i >= groups_.size() || !groups_[i].matched) return std::nullopt;
  return group(i);
}

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  // PCRE2_MATCH_INVALID_UTF lets the subject hold broken UTF-8, which no match crosses; a pattern
  // that is not valid UTF-8 still fails to compile.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & IGNORECASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  if (flags & VERBOSE) options |= PCRE2_EXTENDED;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                              &offset, nullptr);
  if (!impl_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(error, buf, sizeof buf);
    throw InvalidValueError("invalid regular expression at offset " + std::to_string(offset) + ": " +
                            reinterpret_cast<const char*>(buf));
  }
  impl_->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(impl_->context, MATCH_LIMIT);
  pcre2_set_depth_limit(impl_->context, DEPTH_LIMIT);
}

// Defined here because unique_ptr needs the complete Impl to delete it. A moved-from Regex has a
// null impl_ and must not be matched with.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::group_count() const {
  uint32_t n = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

std::optional<Regex::Match> Regex::run(std::string_view subject, std::size_t start, unsigned options) const {
  // A start equal to the size is allowed, since an empty match can still sit at the end.
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  // The whole subject is passed with an offset, not a cut view, so lookbehind, \b and ^ still see
  // the text before start.
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                             options, md, impl_->context);
  if (rc < 0) {
    pcre2_match_data_free(md);
    return std::nullopt;  // no match, or a limit reached: both count as no match
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  // On broken UTF-8 the library matches each valid stretch on its own, so an
  // anchored match may begin after a broken byte, or end before one.
  if (((options & PCRE2_ANCHORED) && ov[0] != start) || ((options & PCRE2_ENDANCHORED) && ov[1] != subject.size())) {
    pcre2_match_data_free(md);
    return std::nullopt;
  }
  const std::size_t n = group_count() + 1;
  Match m;
  m.subject_ = subject;
  m.groups_.resize(n);
  // rc is one more than the highest group that matched. For (a)|(b) on "a" it is 2 while n is 3,
  // so group 2 keeps its default of not matched.
  for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(rc == 0 ? n : static_cast<std::size_t>(rc)); ++i) {
    // A skipped group below a matched one is unset: group 1 of (a)|(b) on "b".
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups_[i] = Group{ov[2 * i], ov[2 * i + 1], true};
  }
  pcre2_match_data_free(md);
  return m;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t start) const {
  return run(subject, start, 0);
}

std::optional<Regex::Match> Regex::match(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED);
}

std::optional<Regex::Match> Regex::fullmatch(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = run(subject, pos, 0);
    if (!m) break;
    // Read before the move below, which empties m's groups.
    const std::size_t b = m->begin(), e = m->end();
    out.push_back(std::move(*m));
    if (e == b) {
      // Empty match: step one code point forward.
      pos = e + 1;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
    } else {
      pos = e;
    }
  }
  return out;
}

std::string Regex::sub(std::string_view subject, const std::function<std::string(const Match&)>& repl,
                       std::size_t count) const {
  std::string out;
  std::size_t last = 0, done = 0;
  for (const auto& m : find_all(subject)) {
    if (count && done == count) break;
    out.append(subject.substr(last, m.begin() - last));
    out += repl(m);
    last = m.end();
    ++done;
  }
  out.append(subject.substr(last));
  return out;
}

// The literal goes in as it is: "\1" or "$1" is not expanded to a group.
std::string Regex::sub(std::string_view subject, std::string_view literal, std::size_t count) const {
  return sub(subject, [&](const Match&) { return std::string(literal); }, count);
}

// Touching matches and a match at either end leave empty parts: "," on ",a" gives "" and "a".
// Without a match the whole subject is the one part.
std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> out;
  std::size_t last = 0;
  for (const auto& m : find_all(subject)) {
    if (m.end() == m.begin() && (m.begin() == 0 || m.begin() == subject.size())) continue;
    out.emplace_back(subject.substr(last, m.begin() - last));
    last = m.end();
  }
  out.emplace_back(subject.substr(last));
  return out;
}

}  // namespace quenz_brolt::util
