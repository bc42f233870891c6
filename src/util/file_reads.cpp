/*
 * Keeps each answer in a list that read() searches from the front, a failed read with its reason
 * as much as a text. Entries are appended and never erased, so a reference that read() returned
 * outlives later calls.
 */
#include "util/file_reads.hpp"

#include "util/files.hpp"

#include <utility>

namespace quenz_brolt::util {

const std::optional<std::string>& FileReads::read(const fs::path& path, std::string* error) {
  const std::string& key = path.native();
  for (const Entry& entry : entries_) {
    if (entry.path == key) {
      if (error && !entry.text) *error = entry.error;
      return entry.text;
    }
  }
  Entry& entry = entries_.emplace_back();
  entry.path = key;
  entry.text = read_file(path, &entry.error);
  disk_reads_.push_back(key);
  if (error && !entry.text) *error = entry.error;
  return entry.text;
}

void FileReads::remember(const fs::path& path, std::string text) {
  // The search stops at the first match, so an older entry would hide the new text.
  forget(path);
  Entry& entry = entries_.emplace_back();
  entry.path = path.native();
  entry.text = std::move(text);
}

void FileReads::forget(const fs::path& path) {
  for (Entry& entry : entries_) {
    if (entry.path == path.native()) entry.path.clear();  // never matches again; references stay valid
  }
}

}  // namespace quenz_brolt::util
