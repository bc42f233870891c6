// Reading folders through their descriptors: listings in large reads
// (getdents64), subfolders opened relative to their parent and never through
// a symbolic link, failures as error numbers rather than exceptions.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::util {

namespace fs = std::filesystem;

// One entry of a listing; "." and ".." are never listed.
struct FolderEntry {
  std::string name;
  // The type the listing gives (DT_DIR, DT_REG, DT_LNK, ...); DT_UNKNOWN
  // where the file system gives none.
  unsigned char type;
};

// An open folder; the descriptor is closed at the end.
class Folder {
 public:
  // The folder at `path` (a link to a folder is followed here only).
  static Folder open(const fs::path& path);
  // The subfolder `name` (a name or a relative path) of this folder; a link
  // in its last component is not followed, so a link to a folder fails.
  Folder open_sub(const std::string& name) const;

  Folder(Folder&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  bool ok() const { return fd_ >= 0; }
  // The errno of a failed open; 0 when open.
  int error() const { return error_; }
  int fd() const { return fd_; }

  // The folder's own status; false with errno in *error on failure.
  bool stat(struct stat& out, int* error = nullptr) const;
  // The status of an entry below the folder (a name or a relative path),
  // a link in its last component not followed.
  bool stat_entry(const std::string& name, struct stat& out, int* error = nullptr) const;

  // A folder itself, not a link to one.
  bool is_folder(const FolderEntry& entry) const;
  // A regular file, or a link to one.
  bool is_file(const FolderEntry& entry) const;

 private:
  Folder(int fd, int error) : fd_(fd), error_(error) {}
  int fd_;
  int error_;
};

// Lists folders through one reusable buffer; one reader per thread.
class FolderReader {
 public:
  static constexpr std::size_t DEFAULT_BUFFER = 64 * 1024;
  // The buffer is left uninitialised: a small listing touches only its
  // first page.
  explicit FolderReader(std::size_t buffer_size = DEFAULT_BUFFER)
      : buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)), size_(buffer_size) {}

  // Appends the entries of the open folder to `out`, in the order the file
  // system gives them. False with errno in *error when the listing fails
  // (entries read before the failure stay in `out`).
  bool entries(const Folder& folder, std::vector<FolderEntry>& out, int* error = nullptr);

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t size_;
};

}  // namespace quenz_brolt::util
