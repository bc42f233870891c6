/*
 * Matches names against shell-style patterns and finds the paths below a folder that fit a pattern
 * with slashes. Names and patterns are decoded to UTF-32 before matching, so "?" takes one code
 * point and not one byte. glob() splits its pattern at the slashes, and expand() works through the
 * parts recursively, testing names with fnmatch() where a part holds wildcards. The ordered set of
 * results sorts them and drops paths reached in more than one way.
 */
#include "util/glob.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace quenz_brolt::util {

namespace fs = std::filesystem;

namespace {

// Matches a "[...]" set at pattern[p]; sets p past it. Returns -1 when the
// set is not closed (then "[" is literal), else 1 for a match and 0 for none.
int match_set(const std::u32string& pat, std::size_t& p, char32_t c) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pat.size() && pat[i] == '!') {
    negate = true;
    ++i;
  }
  const std::size_t first = i;
  bool found = false;
  // A "]" in first place is a member and does not close the set: "[]a]" matches "]" or "a".
  while (i < pat.size() && (pat[i] != ']' || i == first)) {
    // A range needs an end before the "]": "[a-c]" matches "b", while "[a-]" matches "a" or "-".
    if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
      if (pat[i] <= c && c <= pat[i + 2]) found = true;
      i += 3;
    } else {
      if (pat[i] == c) found = true;
      ++i;
    }
  }
  if (i >= pat.size()) return -1;
  p = i + 1;
  return found != negate ? 1 : 0;
}

// Iterative wildcard match: on a mismatch, retry from the last "*" one
// character further (linear in practice, never exponential).
bool match_here(const std::u32string& s, const std::u32string& pat) {
  std::size_t si = 0, pi = 0;
  std::size_t star_p = std::u32string::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < pat.size()) {
      const char32_t pc = pat[pi];
      if (pc == '*') {
        star_p = ++pi;
        star_s = si;
        continue;
      }
      if (pc == '?') {
        ++si;
        ++pi;
        continue;
      }
      if (pc == '[') {
        std::size_t p = pi;
        const int r = match_set(pat, p, s[si]);
        if (r == 1) {
          ++si;
          pi = p;
          continue;
        }
        if (r == -1 && s[si] == '[') {
          ++si;
          ++pi;
          continue;
        }
      } else if (s[si] == pc) {
        ++si;
        ++pi;
        continue;
      }
    }
    if (star_p == std::u32string::npos) return false;
    // Only the last star is retried, each time taking one character more. With "*bc" on "abbc",
    // the mismatch at "a" restarts at index 1, the one at the second "b" restarts at index 2, and
    // there "bc" fits.
    pi = star_p;
    si = ++star_s;
  }
  while (pi < pat.size() && pat[pi] == '*') ++pi;
  // The name is used up, so the pattern must be too: "a*" matches "a", but "a?" does not.
  return pi == pat.size();
}

void expand(const fs::path& dir, const std::vector<std::string>& parts, std::size_t k, std::set<fs::path>& out) {
  std::error_code ec;
  if (k == parts.size()) {
    out.insert(dir);
    return;
  }
  const std::string& part = parts[k];
  if (part == "**") {
    expand(dir, parts, k + 1, out);  // zero folders
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // Passing k unchanged lets "**" take further folders. Skipping links keeps a link to a
      // parent folder from recursing round and round.
      if (it->is_directory(ec) && !it->is_symlink(ec)) expand(it->path(), parts, k, out);
    }
    return;
  }
  const bool wild = part.find_first_of("*?[") != std::string::npos;
  if (!wild) {
    const fs::path next = dir / part;
    // symlink_status() looks at the link itself, so a dangling link still counts as a match for
    // the last part.
    if (fs::exists(fs::symlink_status(next, ec)) || fs::exists(next, ec)) {
      if (k + 1 == parts.size() || fs::is_directory(next, ec)) expand(next, parts, k + 1, out);
    }
    return;
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!fnmatch(name, part)) continue;
    if (k + 1 == parts.size() || it->is_directory(ec)) expand(it->path(), parts, k + 1, out);
  }
}

}  // namespace

bool fnmatch(std::string_view name, std::string_view pattern) {
  return match_here(utf8::to_u32(name), utf8::to_u32(pattern));
}

std::vector<fs::path> glob(const fs::path& root, std::string_view pattern) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= pattern.size()) {
    std::size_t j = pattern.find('/', i);
    if (j == std::string_view::npos) j = pattern.size();
    std::string part(pattern.substr(i, j - i));
    if (!part.empty() && part != ".") {
      // Consecutive "**" are one.
      if (!(part == "**" && !parts.empty() && parts.back() == "**")) parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::set<fs::path> found;
  if (parts.empty()) return {};
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return {};
  // A trailing "**" matches folders only, as pathlib does.
  const bool dirs_only = parts.back() == "**";
  expand(root, parts, 0, found);
  std::vector<fs::path> out;
  for (const auto& p : found) {
    // "**" may stand for zero folders, which puts root itself among the finds.
    if (p == root) continue;
    if (dirs_only && !fs::is_directory(p, ec)) continue;
    out.push_back(p);
  }
  return out;
}

}  // namespace quenz_brolt::util
