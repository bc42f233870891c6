// Reading and writing whole files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenz_brolt::util {

namespace fs = std::filesystem;

// What tells one version of a file from another: its device and inode, its
// size and its modification and change times in nanoseconds.
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file a path names, links followed; none when it cannot be
// stat'ed. *is_folder tells whether it is a folder.
std::optional<FileStamp> file_stamp(const fs::path& path, bool* is_folder = nullptr);
// Whether a stamp can be trusted to change with the file's next change: its
// times lie more than `window` before `moment`, the time just before it was
// taken. A change within the same clock tick as the last one leaves the
// times as they were, so a stamp that recent is no proof of an unchanged file.
bool is_settled(const FileStamp& stamp, std::chrono::system_clock::time_point moment,
                std::chrono::nanoseconds window = std::chrono::seconds(2));

// The whole file, or none when it is missing, not a regular file or unreadable.
std::optional<std::string> read_file(const fs::path& path);
// The same, with the reason for none in *error ("No such file or directory",
// "Is a directory", "not a regular file", ...), and the stamp of what was
// read (taken before reading) in *stamp.
std::optional<std::string> read_file(const fs::path& path, std::string* error, FileStamp* stamp = nullptr);

bool is_regular_file(const fs::path& path);
bool is_directory(const fs::path& path);
bool path_exists(const fs::path& path);

// Writes straight to the target, creating parent folders. False with the
// reason in *error on failure.
bool write_file(const fs::path& path, std::string_view content, std::string* error = nullptr);

// Writes a temporary file beside the target and renames it over the target,
// so a crash or a full disk never leaves a truncated file. Creates parent
// folders; keeps the permission bits of an existing target; writes through
// a symbolic link to its target. An existing target the process may not
// write is refused ("Permission denied"), as a write in place would be.
bool write_file_atomic(const fs::path& path, std::string_view content, std::string* error = nullptr);

}  // namespace quenz_brolt::util
