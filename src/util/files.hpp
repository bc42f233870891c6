// Reading and writing whole files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenz_brolt::util {

namespace fs = std::filesystem;

// The whole file, or none when it is missing, not a regular file or unreadable.
std::optional<std::string> read_file(const fs::path& path);
// The same, with the reason for none in *error ("No such file or directory",
// "Is a directory", "not a regular file", ...).
std::optional<std::string> read_file(const fs::path& path, std::string* error);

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
