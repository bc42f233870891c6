/*
 * Reads, stamps and writes whole files with POSIX calls; reads and writes can give the reason for
 * a failure in an optional string. A read takes its checks and its stamp from the open descriptor,
 * then loops until the end of the file. The plain write truncates the target in place, while the
 * atomic one fills a temporary file and renames it only once writing, setting the mode and closing
 * have succeeded. Both create missing parent folders and share one loop for short writes.
 */
#include "util/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenz_brolt::util {

namespace {

FileStamp stamp_of(const struct stat& st) {
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  constexpr std::int64_t NS = 1'000'000'000;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * NS + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * NS + st.st_ctim.tv_nsec};
}

void set_error(std::string* error, const std::string& what) {
  if (error) *error = what;
}

bool write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  // write() may take only a part: of 10 bytes with 4 taken, 6 are left for the next call. Empty
  // content succeeds without a call.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool make_parents(const fs::path& path, std::string* error) {
  const fs::path parent = path.parent_path();
  // A bare file name has no parent part, so there is nothing to create.
  if (parent.empty()) return true;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    set_error(error, ec.message());
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path) { return read_file(path, nullptr); }

std::optional<FileStamp> file_stamp(const fs::path& path, bool* is_folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (is_folder != nullptr) *is_folder = S_ISDIR(st.st_mode);
  return stamp_of(st);
}

bool is_settled(const FileStamp& stamp, std::chrono::system_clock::time_point moment, std::chrono::nanoseconds window) {
  const std::int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
  // The later of the two times counts and the comparison is strict: with a window of 2 s, a change
  // exactly 2 s before the moment is not settled yet.
  return std::max(stamp.mtime, stamp.ctime) < at - window.count();
}

std::optional<std::string> read_file(const fs::path& path, std::string* error, FileStamp* stamp) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before its type can be
  // checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    set_error(error, std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  // fstat() asks about the opened file, so type, size and stamp cannot come from another file
  // renamed over the path meanwhile.
  if (::fstat(fd, &st) != 0) {
    set_error(error, std::strerror(errno));
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    set_error(error, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    ::close(fd);
    return std::nullopt;
  }
  if (stamp != nullptr) *stamp = stamp_of(st);
  // Read in place: one byte more than the size shows the end in the next
  // read; a file that grows, or reports no size, doubles the room.
  std::string out(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 512), '\0');
  std::size_t used = 0;
  while (true) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error(error, std::strerror(errno));
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  ::close(fd);
  return out;
}

bool is_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool write_file(const fs::path& path, std::string_view content, std::string* error) {
  if (!make_parents(path, error)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    set_error(error, std::strerror(errno));
    return false;
  }
  const bool ok = write_all(fd, content);
  // close() may overwrite errno, so the error of the write is kept for the message.
  const int saved = errno;
  if (::close(fd) != 0 || !ok) {
    set_error(error, std::strerror(ok ? errno : saved));
    return false;
  }
  return true;
}

bool write_file_atomic(const fs::path& path, std::string_view content, std::string* error) {
  fs::path target = path;
  std::error_code ec;
  // rename() would replace the link itself, so the link is resolved first.
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  if (!make_parents(target, error)) return false;
  mode_t mode = 0666;
  struct stat st {};
  bool had_target = ::stat(target.c_str(), &st) == 0;
  if (had_target) mode = st.st_mode & 07777;
  // The rename would replace a file the process may not write as well.
  if (had_target && ::access(target.c_str(), W_OK) != 0) {
    set_error(error, std::strerror(errno));
    return false;
  }

  // The temporary file lies in the target's folder because rename() cannot cross file systems. For
  // a/b.txt the template is a/.b.txt.tmp-XXXXXX, and mkstemp() fills in the last six characters.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    set_error(error, std::strerror(errno));
    return false;
  }
  bool ok = write_all(fd, content);
  int saved = errno;
  if (ok) {
    // mkstemp() creates the file with mode 0600, so the mode has to be set in both cases. A new
    // target gets what a plain create would give: 0644 under a umask of 022.
    if (had_target) {
      ok = ::fchmod(fd, mode) == 0;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ok = ::fchmod(fd, 0666 & ~mask) == 0;
    }
    saved = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(tmpl.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(tmpl.c_str());
    set_error(error, std::strerror(saved));
    return false;
  }
  return true;
}

}  // namespace quenz_brolt::util
