/*
 * Replaces files below a project root and supplies the text helpers that merging into them needs.
 * The trimming and splitting helpers follow Python's rules for valid UTF-8 and fall back to plain
 * bytes otherwise, so other encodings pass through undecoded.
 */
#include "setup/user_files.hpp"

#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"

#include <cerrno>
#include <cstring>

namespace quenz_brolt::setup {

namespace {

bool is_ascii_space(char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// The writer reports its failure only as text, so the cause is recovered by comparing that text
// with the system's messages for the three error codes.
bool denied_text(const std::string& error) {
  return error == std::strerror(EACCES) || error == std::strerror(EPERM) || error == std::strerror(EROFS);
}

}  // namespace

WriteResult write_user_file(const fs::path& root, const fs::path& path, std::string_view content) {
  if (!util::write_stays_inside(path, root)) return {WriteOutcome::LeadsOutside, ""};
  std::string error;
  if (util::write_file_atomic(path, content, &error)) return {WriteOutcome::Written, ""};
  return {denied_text(error) ? WriteOutcome::Denied : WriteOutcome::Failed, error};
}

std::string shown_path(const fs::path& root, const fs::path& path) {
  if (auto rel = util::relative_to(path, root)) return *rel;
  return path.string();
}

std::string_view line_end_of(std::string_view text) {
  const auto lf = text.find('\n');
  // The test lf > 0 guards the look at the byte before. Only the first break counts: "a\r\nb\n"
  // gives "\r\n".
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string with_line_end(std::string_view text, std::string_view eol) {
  return eol == "\n" ? std::string(text) : util::replace_all(text, "\n", eol);
}

std::string rstrip_text(std::string_view text) {
  if (util::utf8::is_valid(text)) return util::py_rstrip(text);
  std::size_t end = text.size();
  while (end > 0 && is_ascii_space(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string strip_text(std::string_view text) {
  if (util::utf8::is_valid(text)) return util::py_strip(text);
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_ascii_space(text[begin])) ++begin;
  while (end > begin && is_ascii_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> text_lines(std::string_view text) {
  if (util::utf8::is_valid(text)) return util::py_splitlines(text);
  std::vector<std::string> lines;
  for (auto& line : util::py_split(text, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  // A final "\n" leaves an empty piece after the split: "a\nb\n" gives "a", "b" and "", and the
  // last is dropped to match splitlines.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace quenz_brolt::setup
