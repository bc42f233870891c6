// The search for .NET project files behind the "dotnet" stack: a "*.csproj"
// or "*.sln" entry in the repository root, else a "*.csproj" entry anywhere
// below it outside the folders "node_modules", ".git", "vendor" and "dist".
// Links to folders are not followed.
//
// A stage answer runs this search in every repository that is not a .NET
// one, so it can remember what it read: per folder its time stamps, whether
// it holds a project file and which subfolders it has, in a record file in
// the user's cache folder, keyed by the repository's real path. A folder is
// read again only when its stamps changed, or when they lay within the
// racy window of the moment it was read (a change in the same clock tick
// leaves them as they were); an unchanged tree costs one stat per folder.
// A record that cannot be read, fails its checksum, is of another version
// or names another repository is ignored; one that cannot be written is
// left out. The answer is always that of the full search.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

namespace quenz_brolt::core {

namespace fs = std::filesystem;

// Where and how the search remembers folders between requests.
struct SearchMemory {
  // The folder of the record files; none: nothing is remembered.
  std::optional<fs::path> folder;
  // A folder whose time stamps lie within this span of the moment it was
  // read is read again next time.
  std::chrono::nanoseconds racy_window = std::chrono::seconds(2);
  // A new record is written once a search reads at least this many folders;
  // a smaller tree is read faster than a record (an existing record is kept
  // up to date whatever the size).
  std::size_t min_folders = 16;
};

// The user's cache folder for records: $XDG_CACHE_HOME/quenz-brolt when that
// is an absolute path, else ~/.cache/quenz-brolt; none without a home.
std::optional<fs::path> default_cache_folder();
// A SearchMemory in default_cache_folder().
SearchMemory default_search_memory();

// The full search, reading every folder it visits.
bool has_project_file(const fs::path& root);
// The same answer through the record of `memory` (the full search when it
// names no folder).
bool has_project_file(const fs::path& root, const SearchMemory& memory);

namespace detail {

// The record format; a record of another version is ignored.
constexpr unsigned RECORD_VERSION = 1;

// What one remembered search did (tests).
struct SearchReport {
  bool answer = false;
  bool record_used = false;     // a valid record was read
  bool record_written = false;  // a new record was written
  std::size_t folders_read = 0;     // listings read
  std::size_t folders_checked = 0;  // folders visited, read or only stat'ed
};

SearchReport remembered_search(const fs::path& root, const SearchMemory& memory);

// The record file of a repository (its real path) in `folder`.
fs::path record_path(const fs::path& folder, const fs::path& real_root);

}  // namespace detail

}  // namespace quenz_brolt::core
