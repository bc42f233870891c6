// Writing into a user's repository: files that may hold the user's own
// content are replaced through a temporary file and a rename, never through
// a link that leads outside the project folder, never when write-protected.
// Texts are handled as bytes where they need not be UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::setup {

namespace fs = std::filesystem;

enum class WriteOutcome {
  Written,
  LeadsOutside,  // nothing written
  Denied,        // permission denied; nothing written
  Failed,        // any other failure; nothing written
};

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Failed;
  std::string error;  // the reason, for Denied and Failed
  bool ok() const { return outcome == WriteOutcome::Written; }
};

// Writes `content` to `path` below `root` (parent folders created).
WriteResult write_user_file(const fs::path& root, const fs::path& path, std::string_view content);

// `path` relative to `root` with forward slashes, for messages; the path
// itself when it lies elsewhere.
std::string shown_path(const fs::path& root, const fs::path& path);

// The line end a text uses: "\r\n" when its first line break is one, else "\n".
std::string_view line_end_of(std::string_view text);
// Every "\n" of `text` written as `eol`.
std::string with_line_end(std::string_view text, std::string_view eol);

// Trailing white space removed: Python's rstrip for UTF-8 text, ASCII white
// space for other bytes (which stay as they are).
std::string rstrip_text(std::string_view text);
// Surrounding white space removed, the same way.
std::string strip_text(std::string_view text);
// The lines of a text (Python's splitlines for UTF-8, else split at "\n").
std::vector<std::string> text_lines(std::string_view text);

}  // namespace quenz_brolt::setup
