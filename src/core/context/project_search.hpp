// The two searches of a repository's tree behind the guidelines section:
// - .NET project files for the "dotnet" stack: a "*.csproj" or "*.sln" entry
//   in the repository root, else a "*.csproj" entry anywhere below it outside
//   the folders "node_modules", ".git", "vendor" and "dist";
// - the Markdown documents of a feature folder: the regular files (or links
//   to them) named "*.md" at any depth below it, outside hidden folders and
//   hidden names, in path order.
// Links to folders are not followed.
//
// A stage answer runs these searches on every request, so they can remember
// what they read: per folder its time stamps, whether it holds a project
// file, its Markdown names and its subfolders, in a record file in the
// user's cache folder, keyed by the repository's real path. One pass over
// the record answers both searches. A folder is read again only when its
// stamps changed, or when they lay within the racy window of the moment it
// was read (a change in the same clock tick leaves them as they were); an
// unchanged tree costs one stat per folder a pass needs, and folders no
// question of the pass needs are kept as they were. Markdown names that are
// links are followed when answering, since their targets change without
// their folder. A record that cannot be read, fails its checksum, is of
// another version or names another repository is ignored; one that cannot
// be written is left out. The answers are always those of the full searches.
#pragma once

#include "util/paths.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace quenz_brolt::core::context {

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

// The Markdown documents below `folder` by the full walk; each path is
// `folder` joined with the path below it.
std::vector<fs::path> markdown_documents(const fs::path& folder);

// What one pass over a repository's tree answers.
struct TreeAnswers {
  bool has_project_file = false;
  // markdown_documents(documents_of) when a folder was asked for.
  std::vector<fs::path> documents;
};

// The project-file search of `root` and, when `documents_of` names a
// folder, that folder's documents, in one pass through the record of
// `memory`. A folder at or below the root's real path is answered from the
// record; any other by the full walk. `paths`, when given, is `root`
// resolved already (its real path and the folder's are taken from it).
TreeAnswers search_tree(const fs::path& root, const SearchMemory& memory,
                        const std::optional<fs::path>& documents_of = std::nullopt,
                        const util::ResolvedRoot* paths = nullptr);

// The record file of a repository (its real path) in `folder`.
fs::path record_path(const fs::path& folder, const fs::path& real_root);

namespace detail {

// The record format; a record of another version is ignored.
constexpr unsigned RECORD_VERSION = 2;

// What one remembered search did (tests).
struct SearchReport {
  bool answer = false;
  std::vector<fs::path> documents;
  bool documents_from_record = false;  // else by the full walk
  bool record_used = false;     // a valid record was read
  bool record_written = false;  // a new record was written
  std::size_t folders_read = 0;     // listings read
  std::size_t folders_checked = 0;  // folders visited, read or only stat'ed
};

SearchReport remembered_search(const fs::path& root, const SearchMemory& memory,
                               const std::optional<fs::path>& documents_of = std::nullopt,
                               const util::ResolvedRoot* paths = nullptr);

}  // namespace detail

}  // namespace quenz_brolt::core::context
