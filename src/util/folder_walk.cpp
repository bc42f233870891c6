/*
 * Opens folders as descriptors and lists them with getdents64, leaving failures as errno values. A
 * Folder owns its descriptor and hands it over when moved; subfolders and entries are looked up
 * relative to it, so they still belong to the opened folder after a rename of its path. A
 * FolderReader borrows the descriptor and appends to the caller's list, whose entries is_folder()
 * and is_file() then classify.
 */
#include "util/folder_walk.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace quenz_brolt::util {

namespace {

constexpr int OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool stat_result(int rc, int* error) {
  if (rc == 0) return true;
  if (error) *error = errno;
  return false;
}

}  // namespace

Folder Folder::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), OPEN_FLAGS);
  return Folder(fd, fd < 0 ? errno : 0);
}

Folder Folder::open_sub(const std::string& name) const {
  if (fd_ < 0) return Folder(-1, EBADF);
  const int fd = ::openat(fd_, name.c_str(), OPEN_FLAGS | O_NOFOLLOW);
  return Folder(fd, fd < 0 ? errno : 0);
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    error_ = other.error_;
    // Otherwise both objects would close the same descriptor.
    other.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

bool Folder::stat(struct stat& out, int* error) const { return stat_result(::fstat(fd_, &out), error); }

bool Folder::stat_entry(const std::string& name, struct stat& out, int* error) const {
  return stat_result(::fstatat(fd_, name.c_str(), &out, AT_SYMLINK_NOFOLLOW), error);
}

bool Folder::is_folder(const FolderEntry& entry) const {
  // The listed type saves a stat call; one is needed only where the type is unknown.
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  struct stat st {};
  return stat_entry(entry.name, st) && S_ISDIR(st.st_mode);
}

bool Folder::is_file(const FolderEntry& entry) const {
  if (entry.type == DT_REG) return true;
  if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
  struct stat st {};
  // Flag 0 follows the link, unlike stat_entry(), so a dangling link is not a file.
  return ::fstatat(fd_, entry.name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool FolderReader::entries(const Folder& folder, std::vector<FolderEntry>& out, int* error) {
  // The descriptor keeps the position, so each call goes on where the last one stopped.
  while (true) {
    const ssize_t n = ::getdents64(folder.fd(), buffer_.get(), size_);
    if (n == 0) return true;
    if (n < 0) {
      if (error) *error = errno;
      return false;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.get() + at);
      at += d->d_reclen;
      const std::string_view name(d->d_name);
      if (name != "." && name != "..") out.push_back({std::string(name), d->d_type});
    }
  }
}

}  // namespace quenz_brolt::util
