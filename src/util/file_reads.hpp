// A cache of whole-file reads: a path read a second time answers the first
// read, so that a piece of work that looks at one file from several places
// reads it from disk once.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenz_brolt::util {

namespace fs = std::filesystem;

class FileReads {
 public:
  // The file's bytes; none when it is missing, not a regular file or
  // unreadable, with the reason in *error.
  const std::optional<std::string>& read(const fs::path& path, std::string* error = nullptr);
  // Forgets a path, so that the next read goes to disk again.
  void forget(const fs::path& path);
  // Answers later reads of the path with `text`: a file this piece of work
  // has just read or written itself.
  void remember(const fs::path& path, std::string text);
  // Every read that went to disk, in order (one entry per read).
  const std::vector<std::string>& disk_reads() const { return disk_reads_; }

 private:
  struct Entry {
    std::string path;
    std::optional<std::string> text;
    std::string error;
  };
  std::deque<Entry> entries_;  // a handful per piece of work: a linear search is enough
  std::vector<std::string> disk_reads_;
};

}  // namespace quenz_brolt::util
