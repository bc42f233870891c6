/*
 * Turns a project folder into a manifest of its files with totals. scan_project takes a list of
 * relative paths from git or, failing that, from a folder walk, then has up to four threads stat
 * each path and, where needed, probe its first bytes. The calling thread takes the results
 * strictly in listing order, so counts, ties among the largest files and the order of the manifest
 * do not depend on thread timing. Paths that no longer exist are dropped at that point. The
 * finished records pass through shared field lists, which feed either a JSON value or JSON text.
 */
#include "commands/project/project.hpp"

#include "core/repo/config.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/folder_walk.hpp"
#include "util/git_run.hpp"
#include "util/paths.hpp"
#include "util/progress.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace quenz_brolt::commands::project {

using util::Json;

namespace {

constexpr std::size_t LARGEST_FILES = 10;
constexpr std::size_t PROGRESS_EVERY = 100;

bool one_of(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_binary_category(std::string_view category) { return one_of(BINARY_CATEGORIES, category); }

// Takes the plain ASCII path unless a byte of 0x80 or above shows that the extension holds
// non-ASCII text.
std::string lower_extension(std::string_view extension) {
  for (const char c : extension) {
    if (static_cast<unsigned char>(c) >= 0x80) return util::py_lower(extension);
  }
  return util::ascii_lower(extension);
}

// Reads up to BINARY_PROBE_BYTES of an open file; whether a zero byte is
// among them. `known_size` (the size stat reported) saves the read that
// would only find the end; a file that grew since is read on.
bool zero_byte_in(int fd, long long known_size = -1) {
  // Left uninitialised on purpose: only the first `have` bytes are ever searched.
  char buffer[BINARY_PROBE_BYTES];
  std::size_t have = 0;
  // One read may return less than asked, so reading goes on until the buffer is full, the known
  // size is reached or the file ends. With a known size of 0 nothing is read; the default of -1
  // never matches, so the end is found by a read that returns 0.
  while (have < sizeof buffer && static_cast<long long>(have) != known_size) {
    const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
    if (n < 0) {
      // A signal interrupted the read before any data came; the same read is tried again. Any
      // other error answers false, so the file counts as text.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return std::memchr(buffer, 0, have) != nullptr;
}

int open_for_reading(int dir_fd, const char* path) { return ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY); }

bool zero_byte_at(int dir_fd, const char* path) {
  const int fd = open_for_reading(dir_fd, path);
  if (fd < 0) return false;
  const bool found = zero_byte_in(fd);
  ::close(fd);
  return found;
}

// Where listed paths are looked up: the project folder's descriptor and the
// relative path, or (when the folder cannot be opened) the absolute path.
struct Lookup {
  // AT_FDCWD when the folder could not be opened; the absolute paths used then make the system
  // calls ignore it.
  int dir_fd;
  bool relative;
};

// The entry of one listed path; none when nothing exists there.
std::optional<FileEntry> describe(const Lookup& at, const std::string& folder, const std::string& rel,
                                  long long max_file_size) {
  FileEntry e;
  e.path = rel;
  e.absolute_path = folder;
  // A folder of "/" already ends in the separator, so "/" and "etc/hosts" join to "/etc/hosts"
  // without a doubled slash.
  if (e.absolute_path.empty() || e.absolute_path.back() != '/') e.absolute_path.push_back('/');
  e.absolute_path += rel;
  const char* name = at.relative ? rel.c_str() : e.absolute_path.c_str();

  struct stat st {};
  const bool stat_ok = ::fstatat(at.dir_fd, name, &st, 0) == 0;
  // Only a path with nothing behind it is dropped. A stat that fails for another reason, such as a
  // denied parent folder, keeps its entry with size 0 and ends up as "permission_denied".
  if (!stat_ok && detail::is_missing_error(errno)) return std::nullopt;

  e.size_bytes = stat_ok ? static_cast<long long>(st.st_size) : 0;
  e.extension = get_file_extension(rel);
  e.category = get_file_category(e.extension);
  const bool regular = stat_ok && S_ISREG(st.st_mode);
  const auto may_read = [&] { return ::faccessat(at.dir_fd, name, R_OK, 0) == 0; };
  bool zero_byte = false;
  // Folders, pipes, sockets and devices stop here and are never opened, since opening a pipe could
  // block the thread. They too are reported as "permission_denied".
  if (!regular) {
    e.readable = false;
  } else if (e.size_bytes > max_file_size || is_binary_category(e.category)) {
    e.readable = may_read();  // never opened
  } else if (const int fd = open_for_reading(at.dir_fd, name); fd >= 0) {
    // Opened, so readable: one path lookup less than asking first.
    e.readable = true;
    zero_byte = zero_byte_in(fd, e.size_bytes);
    ::close(fd);
  } else {
    e.readable = may_read();  // a readable file that fails to open counts as text
  }

  // The order of these tests decides which label wins. A readable 20 MiB .png under the default
  // limit is "oversized" and keeps is_binary false, because the size test comes before the binary
  // one.
  if (!e.readable) {
    e.skip_reason = "permission_denied";
    e.size_category = "normal";
  } else if (e.size_bytes > max_file_size) {
    e.skip_reason = "exceeds_max_size";
    e.size_category = "oversized";
  } else if (is_binary_category(e.category) || zero_byte) {
    e.is_binary = true;
    e.size_category = "normal";
  } else {
    // The bounds are exclusive: 10239 bytes is "tiny", 10240 is "small", 1048576 is "large". An
    // empty file is "tiny".
    e.size_category = e.size_bytes < SIZE_TINY     ? "tiny"
                      : e.size_bytes < SIZE_SMALL  ? "small"
                      : e.size_bytes < SIZE_MEDIUM ? "medium"
                                                   : "large";
  }
  return e;
}

// Counts per key in first-appearance order.
class OrderedCounts {
 public:
  // Writes straight into the caller's vector, which must outlive this object and must not be
  // changed by anyone else meanwhile, as the index holds positions in it.
  explicit OrderedCounts(std::vector<std::pair<std::string, long long>>& counts) : counts_(counts) {}
  void add(std::string_view key) {
    // The current length is the position a new key will get. Adding "code", "style", "code" gives
    // positions 0 and 1 and the counts code 2, style 1.
    const auto [it, fresh] = index_.try_emplace(std::string(key), counts_.size());
    if (fresh) counts_.emplace_back(key, 0);
    ++counts_[it->second].second;
  }

 private:
  std::vector<std::pair<std::string, long long>>& counts_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The ten largest, kept as the list of at most ten pairs: a newcomer enters
// while there is room, or when it is strictly larger than the smallest held;
// the stable sort keeps earlier pairs ahead of later ones of equal size.
void update_largest(std::vector<SizedPath>& largest, const FileEntry& e) {
  const auto by_size = [](const SizedPath& a, const SizedPath& b) { return a.size_bytes > b.size_bytes; };
  // The list is sorted after each change, so back() is the smallest held. With ten held and 500
  // bytes the smallest, a file of 500 is refused and one of 501 replaces it, then moves up to its
  // place.
  if (largest.size() < LARGEST_FILES) {
    largest.push_back({e.path, e.size_bytes});
  } else if (e.size_bytes > largest.back().size_bytes) {
    largest.back() = {e.path, e.size_bytes};
  } else {
    return;
  }
  std::stable_sort(largest.begin(), largest.end(), by_size);
}

// Describes the listed paths on worker threads in blocks; the caller takes
// the blocks in listing order as they complete.
class ParallelDescribe {
 public:
  // Paths handed out at a time: a thread touches the shared counter and a flag once per block
  // instead of once per path.
  static constexpr std::size_t BLOCK = 256;

  ParallelDescribe(const Lookup& at, const std::string& folder, const std::vector<std::string>& paths,
                   long long max_file_size)
      : at_(at),
        folder_(folder),
        paths_(paths),
        max_file_size_(max_file_size),
        entries_(paths.size()),
        done_((paths.size() + BLOCK - 1) / BLOCK) {
    // Four threads in all: more gain little, as the kernel's file table is shared.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    // Counts the caller's thread, hence the loop from 1. 600 paths make (600 + 255) / 256 = 3
    // blocks, so eight cores give min(8, 4, 3) = 3 threads, two of them helpers. Up to 256 paths
    // start no helper, and an empty listing gives 0.
    const std::size_t wanted = std::min<std::size_t>({hardware, 4, done_.size()});
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; the caller's thread works too
      }
    }
  }
  ~ParallelDescribe() {
    // Moves the counter past the last block so that helpers finish the block in hand and take no
    // other. This matters when the caller leaves early through an exception; the threads must be
    // joined before the members they use go away.
    next_.store(done_.size());
    for (auto& w : workers_) w.join();
  }
  ParallelDescribe(const ParallelDescribe&) = delete;
  ParallelDescribe& operator=(const ParallelDescribe&) = delete;

  // The entry of path i (moved out); waits for its block. The caller
  // thread works on blocks too when none is left waiting.
  std::optional<FileEntry>& entry(std::size_t i) {
    const std::size_t block = i / BLOCK;
    // The acquire load pairs with the release store in work_one, so once the flag reads true all
    // entries of the block are visible here.
    while (!done_[block].load(std::memory_order_acquire)) {
      // When no block is left to claim, another thread already holds this one, so waiting is sure
      // to end. The wait returns at once if the flag turned true in between, so no wake-up is
      // lost.
      if (!work_one()) done_[block].wait(false, std::memory_order_acquire);
    }
    return entries_[i];
  }

 private:
  void work() {
    while (work_one()) {
    }
  }
  bool work_one() {
    // The atomic increment gives every block to exactly one thread. Calls after the last block
    // still raise the counter, which does no harm as it is only compared.
    const std::size_t block = next_.fetch_add(1);
    if (block >= done_.size()) return false;
    const std::size_t end = std::min(paths_.size(), (block + 1) * BLOCK);
    for (std::size_t i = block * BLOCK; i < end; ++i) {
      // Needs no lock: each index belongs to one block, the vector never changes its length, and
      // nobody reads the slot until the block's flag is set.
      entries_[i] = describe(at_, folder_, paths_[i], max_file_size_);
    }
    // Must come after the last entry is written and before the notification, or a waiter could
    // read half-filled entries or go back to sleep.
    done_[block].store(true, std::memory_order_release);
    done_[block].notify_all();
    return true;
  }

  const Lookup at_;
  // This and the path list are references, so the caller keeps both alive and unchanged until the
  // destructor has joined the threads.
  const std::string& folder_;
  const std::vector<std::string>& paths_;
  const long long max_file_size_;
  // One slot per listed path; a slot stays empty when its path does not exist.
  std::vector<std::optional<FileEntry>> entries_;
  std::vector<std::atomic<bool>> done_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> workers_;
};

// The listing and its method.
struct Listing {
  std::vector<std::string> paths;
  std::string method = "fallback";
};

// Tries git first and falls back to the walk when the folder is no repository, when listing fails,
// or when git lists nothing although the walk finds files. The method stays "fallback" on each of
// those returns.
Listing choose_listing(const fs::path& folder, const core::repo::Config& config, bool show_progress, util::Console& console) {
  Listing listing;
  const auto say = [&](std::string_view line) {
    if (show_progress) console.print(line);
  };
  if (!detail::is_git_repository(folder, config.git_check_timeout)) {
    listing.paths = detail::walk_with_exclusions(folder);
    say("[dim]Not a git repository, using fallback exclusions[/dim]");
    return listing;
  }
  std::optional<std::vector<std::string>> git_files = detail::get_git_files(folder, config.git_list_timeout);
  if (!git_files) {
    listing.paths = detail::walk_with_exclusions(folder);
    say("[dim]Git command failed, using fallback exclusions[/dim]");
    return listing;
  }
  if (git_files->empty()) {
    // A folder git ignores as a whole (an ignored subfolder of a parent
    // repository) lists nothing: its files come from the walk.
    std::vector<std::string> walked = detail::walk_with_exclusions(folder);
    if (!walked.empty()) {
      listing.paths = std::move(walked);
      say("[dim]Git lists no files here, using fallback exclusions[/dim]");
      return listing;
    }
  }
  // An empty list also arrives here when the walk found nothing either; the method is then still
  // "git".
  listing.paths = std::move(*git_files);
  listing.method = "git";
  say("[dim]Using git ls-files for enumeration (respects .gitignore)[/dim]");
  return listing;
}

// "512 B", "7.0 KiB", "1.5 GiB".
std::string byte_size(long long bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Stops at the last unit, so the index stays inside the table. 7340032 bytes start as 7168 KiB,
  // are divided once more and print as "7.0 MiB".
  while (value >= 1024 && unit + 1 < std::size(UNITS)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

std::string scanned_line(std::size_t number, double rate) {
  std::string line = "[dim]Scanned " + std::to_string(number) + " files...";
  // Adding 0.5 before cutting off rounds to the nearest whole number: 1249.6 shows as 1250. A rate
  // of 0 leaves the bracket out.
  if (rate > 0) line += " (" + std::to_string(static_cast<long long>(rate + 0.5)) + " files/s)";
  return line + "[/dim]";
}

std::string summary_line(const ManifestStatistics& stats, std::chrono::nanoseconds elapsed) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(elapsed).count());
  // Skipped files are part of the total, not an addition to it: 120 files with 2 unreadable and 1
  // oversized read "120 files (3 skipped)".
  return "[dim]Enumerated " + std::to_string(stats.total_files) + " files (" +
         std::to_string(stats.unreadable_files + stats.oversized_files) + " skipped), " +
         byte_size(stats.total_size_bytes) + " in " + seconds + " s[/dim]";
}

}  // namespace

// --- Records -------------------------------------------------------------------
//
// Each record names its members once, in document order; one visitor builds
// the JSON value, the other writes the JSON text straight from the records,
// so that the manifest of a large tree is never built as a JSON value.

namespace {

// The order of these calls is the order of the keys in the JSON text. A member added here reaches
// both to_dict and to_json, which keeps the two in step.
template <class Fields>
void fields(const FileEntry& e, Fields& f) {
  f.text("path", e.path);
  f.text("absolute_path", e.absolute_path);
  f.number("size_bytes", e.size_bytes);
  f.text("extension", e.extension);
  f.text("category", e.category);
  f.text("size_category", e.size_category);
  f.flag("is_binary", e.is_binary);
  f.flag("readable", e.readable);
  f.text("skip_reason", e.skip_reason);
}

template <class Fields>
void fields(const ScanInfo& s, Fields& f) {
  f.text("project_path", s.project_path);
  // Scanner name and version are constants written with every scan, not members of the record.
  f.text("scanner", SCANNER);
  f.text("script_version", SCRIPT_VERSION);
  f.text("scan_start", s.scan_start);
  f.text("scan_end", s.scan_end);
  f.number("max_file_size_bytes", s.max_file_size_bytes);
  f.text("enumeration_method", s.enumeration_method);
}

template <class Fields>
void fields(const SizedPath& p, Fields& f) {
  f.text("path", p.path);
  f.number("size_bytes", p.size_bytes);
}

template <class Fields>
void fields(const ManifestStatistics& s, Fields& f) {
  f.number("total_files", s.total_files);
  f.number("total_size_bytes", s.total_size_bytes);
  f.number("binary_files", s.binary_files);
  f.number("oversized_files", s.oversized_files);
  f.number("unreadable_files", s.unreadable_files);
  f.counts("by_category", s.by_category);
  f.counts("by_extension", s.by_extension);
  f.list("largest_files", s.largest_files);
}

template <class Fields>
void fields(const ProjectManifest& m, Fields& f) {
  f.record("scan_info", m.scan_info);
  f.list("files", m.files);
  f.record("statistics", m.statistics);
}

using Counts = std::vector<std::pair<std::string, long long>>;

class JsonFields {
 public:
  template <class Record>
  static Json of(const Record& r) {
    // Picks the `fields` overload for the record type; nested records and list items come back
    // through this same function.
    JsonFields f;
    fields(r, f);
    // The member is moved explicitly, since returning a member of a local object would otherwise
    // copy the whole value.
    return std::move(f.d_);
  }
  void text(std::string_view key, std::string_view value) { d_[std::string(key)] = value; }
  void number(std::string_view key, long long value) { d_[std::string(key)] = value; }
  void flag(std::string_view key, bool value) { d_[std::string(key)] = value; }
  void counts(std::string_view key, const Counts& counts) {
    // Assigned before the loop so that empty counts give {} instead of null. The list below starts
    // from an empty array for the same reason.
    Json& out = d_[std::string(key)] = Json::object();
    for (const auto& [k, n] : counts) out[k] = n;
  }
  template <class Record>
  void record(std::string_view key, const Record& r) {
    d_[std::string(key)] = of(r);
  }
  template <class Record>
  void list(std::string_view key, const std::vector<Record>& items) {
    Json& out = d_[std::string(key)] = Json::array();
    for (const Record& r : items) out.push_back(of(r));
  }

 private:
  Json d_ = Json::object();
};

// util::to_json's indented form.
class TextFields {
 public:
  template <class Record>
  static std::string of(const Record& r, std::size_t reserve) {
    // Writes the text in one pass: each visitor call appends to `out_`, and the stack in `empty_`
    // tracks how deep the brackets are nested.
    TextFields f;
    f.out_.reserve(reserve);
    f.object(r);
    return std::move(f.out_);
  }
  void text(std::string_view key, std::string_view value) {
    // `this->` is needed because the parameter hides the member function of the same name.
    this->key(key);
    out_ += util::json_quote(value);
  }
  void number(std::string_view key, long long value) {
    this->key(key);
    out_ += std::to_string(value);
  }
  void flag(std::string_view key, bool value) {
    this->key(key);
    out_ += value ? "true" : "false";
  }
  void counts(std::string_view key, const Counts& counts) {
    this->key(key);
    begin('{');
    // Goes through number() so that each count gets its comma and indent. Keys must be unique: a
    // repeated one would be written twice here but overwritten in the JSON value.
    for (const auto& [k, n] : counts) number(k, n);
    end('}');
  }
  template <class Record>
  void record(std::string_view key, const Record& r) {
    this->key(key);
    object(r);
  }
  template <class Record>
  void list(std::string_view key, const std::vector<Record>& items) {
    this->key(key);
    begin('[');
    for (const Record& r : items) {
      item();
      object(r);
    }
    end(']');
  }

 private:
  template <class Record>
  void object(const Record& r) {
    begin('{');
    fields(r, *this);
    end('}');
  }
  void begin(char bracket) {
    out_.push_back(bracket);
    empty_.push_back(true);
  }
  void end(char bracket) {
    // The level is popped before the line break, so the closing bracket is indented like the line
    // that opened it. An empty container gets no break and stays "{}" or "[]".
    const bool empty = empty_.back();
    empty_.pop_back();
    if (!empty) newline();
    out_.push_back(bracket);
  }
  void item() {
    // The comma goes before every item except the first of its bracket, so no trailing comma has
    // to be removed at the end.
    if (!empty_.back()) out_.push_back(',');
    empty_.back() = false;
    newline();
  }
  void key(std::string_view name) {
    item();
    out_ += util::json_quote(name);
    out_ += ": ";
  }
  void newline() {
    out_.push_back('\n');
    // Two spaces per open bracket: keys of the outermost object get 2, those of an object inside
    // it 4.
    out_.append(2 * empty_.size(), ' ');
  }
  std::string out_;
  std::vector<bool> empty_;  // per open bracket: nothing written inside yet
};

}  // namespace

Json FileEntry::to_dict() const { return JsonFields::of(*this); }
Json ScanInfo::to_dict() const { return JsonFields::of(*this); }
Json ManifestStatistics::to_dict() const { return JsonFields::of(*this); }
Json ProjectManifest::to_dict() const { return JsonFields::of(*this); }
// The second argument only reserves room to avoid regrowing the string, 4112 bytes for ten files;
// longer text still fits.
std::string ProjectManifest::to_json() const { return TextFields::of(*this, 512 + files.size() * 360); }

// --- File facts ----------------------------------------------------------------

long long get_file_size(const fs::path& filepath) {
  struct stat st {};
  if (::stat(filepath.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

std::string get_file_extension(std::string_view filepath) {
  const auto slash = filepath.rfind('/');
  // Only the part after the last slash is examined, so the dot in "v1.2/Makefile" does not count.
  const std::string_view name = slash == std::string_view::npos ? filepath : filepath.substr(slash + 1);
  if (name.empty() || name == ".") return util::path_suffix(filepath);  // "a/", "a/.": the name is earlier
  const auto dot = name.rfind('.');
  // "a/b.tar.gz" gives ".gz", while ".bashrc", "name." and "Makefile" give an empty extension.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  return std::string(name.substr(dot));
}

std::string_view get_file_category(std::string_view extension) {
  // Built once on first use, which the language makes thread-safe; describe calls this from
  // several threads. The table is never freed, so it stays usable while the program shuts down.
  static const auto* const BY_EXTENSION = [] {
    auto* table = new std::unordered_map<std::string_view, std::string_view>();
    for (const auto& [category, extensions] : EXTENSION_CATEGORIES) {
      // emplace keeps an existing key, so an extension put into two categories would belong to the
      // earlier one.
      for (const std::string_view ext : extensions) table->emplace(ext, category);
    }
    return table;
  }();
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty()) return "no_extension";
  // ".PY" loses its dot, becomes "py" and finds "code". The lower-cased string is a temporary that
  // lives until the lookup has finished.
  const auto it = BY_EXTENSION->find(lower_extension(extension));
  return it == BY_EXTENSION->end() ? "other" : it->second;
}

bool is_binary_file(const fs::path& filepath) { return zero_byte_at(AT_FDCWD, filepath.c_str()); }

// --- Listing -------------------------------------------------------------------

namespace detail {

// ELOOP covers links that lead round in a circle. A broken link gives ENOENT, so the walk may list
// it, but describe then leaves it out of the manifest.
bool is_missing_error(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

bool is_git_repository(const fs::path& project_path, double timeout_seconds) {
  util::GitOptions options;
  options.cwd = project_path;
  options.timeout = util::git_timeout_from_seconds(timeout_seconds);
  const util::ProcessResult r = util::run_git({"rev-parse", "--is-inside-work-tree"}, options);
  // The exit status alone is not enough: inside a .git folder the command succeeds but prints
  // "false".
  return r.ok() && util::py_strip(r.out) == "true";
}

std::optional<std::vector<std::string>> get_git_files(const fs::path& project_path, double timeout_seconds) {
  util::GitOptions options;
  options.cwd = project_path;
  options.timeout = util::git_timeout_from_seconds(timeout_seconds);
  // NUL-separated and unquoted: every name arrives byte for byte, whatever
  // core.quotePath says and whatever blanks it holds.
  const util::ProcessResult r =
      util::run_git({"ls-files", "-z", "--cached", "--others", "--exclude-standard"}, options);
  // No value means that git failed, which is kept apart from an empty list, as choose_listing
  // treats the two differently.
  if (!r.ok()) return std::nullopt;
  std::vector<std::string> paths;
  // The views point into git's output, which stays in place, and not into `paths`, whose strings
  // move when the vector grows.
  std::unordered_set<std::string_view> seen;  // unmerged entries are listed once per stage
  const std::string_view out = r.out;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\0', at);
    // Text after the last separator is still taken as a name. For "a", NUL, "b", NUL the loop
    // starts at 0 and 2 and stops at 4, the length.
    if (end == std::string_view::npos) end = out.size();
    const std::string_view piece = out.substr(at, end - at);
    if (!piece.empty() && seen.insert(piece).second) paths.emplace_back(piece);
    at = end + 1;
  }
  return paths;
}

std::vector<std::string> walk_with_exclusions(const fs::path& project_path) {
  std::vector<std::string> files;
  const util::Folder root = util::Folder::open(project_path);
  if (!root.ok()) return files;
  util::FolderReader reader;
  // Folders still to visit, relative to the root ("" is the root), the next on top.
  std::vector<std::string> pending{""};
  std::vector<std::string> subfolders;
  std::vector<util::FolderEntry> entries;
  while (!pending.empty()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    std::optional<util::Folder> sub;
    // A subfolder that cannot be opened, or has gone since it was listed, is passed over and the
    // walk continues.
    if (!rel.empty() && !sub.emplace(root.open_sub(rel)).ok()) continue;
    const util::Folder& folder = sub ? *sub : root;
    const std::string prefix = rel.empty() ? "" : rel + "/";
    subfolders.clear();
    entries.clear();
    reader.entries(folder, entries);
    for (const util::FolderEntry& e : entries) {
      unsigned char type = e.type;
      // Some file systems do not report entry types, so the entry is looked up. If that fails too,
      // the type stays unknown and the entry is listed as a file.
      if (type == DT_UNKNOWN) {
        struct stat own {};
        if (folder.stat_entry(e.name, own)) type = S_ISDIR(own.st_mode) ? DT_DIR : S_ISLNK(own.st_mode) ? DT_LNK : DT_REG;
      }
      if (type == DT_LNK) {
        // A link to a folder is neither entered nor listed; any other link
        // (a broken one too) is listed as a file.
        struct stat target {};
        // Flag 0 follows the link to its target. Passing over linked folders keeps the walk from
        // running in circles or leaving the project.
        if (::fstatat(folder.fd(), e.name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) continue;
      }
      if (type == DT_DIR) {
        // The leading-dot rule prunes folders only; a file such as ".env" is listed.
        if (e.name.front() != '.' && !one_of(EXCLUDED_DIRS, e.name)) subfolders.push_back(prefix + e.name);
      } else {
        files.push_back(prefix + e.name);
      }
    }
    // Pushed in reverse so that the first subfolder is on top. With a and b below the root the
    // stack is b, a: everything under a is visited before b.
    pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                   std::make_move_iterator(subfolders.rend()));
  }
  return files;
}

}  // namespace detail

// --- Enumeration ---------------------------------------------------------------

ProjectManifest scan_project(const fs::path& project_path, const std::optional<fs::path>& output_file,
                             long long max_file_size, bool show_progress, util::Console& console,
                             const util::SteadyClock& clock) {
  const fs::path folder = util::resolve_path(project_path);
  ProjectManifest manifest;
  manifest.scan_info.project_path = folder.native();
  manifest.scan_info.scan_start = util::iso_utc_z(util::now());
  manifest.scan_info.max_file_size_bytes = max_file_size;
  const core::repo::Config config;
  util::Progress progress(console, clock);

  Listing listing = choose_listing(folder, config, show_progress, console);
  manifest.scan_info.enumeration_method = listing.method;

  // Must stay open until the workers have ended, as they look paths up through its descriptor.
  const util::Folder root_folder = util::Folder::open(folder);
  const int root = root_folder.fd();
  const Lookup at{root >= 0 ? root : AT_FDCWD, root >= 0};

  ManifestStatistics& stats = manifest.statistics;
  OrderedCounts by_category(stats.by_category);
  OrderedCounts by_extension(stats.by_extension);
  manifest.files.reserve(listing.paths.size());
  progress.start_count(listing.paths.size());
  {
    // The surrounding block ends the helper threads before the end time is taken and the manifest
    // is written.
    ParallelDescribe described(at, folder.native(), listing.paths, max_file_size);
    for (std::size_t i = 0; i < listing.paths.size(); ++i) {
      const std::size_t number = i + 1;
      // Counts listed paths, including any that turn out to be missing, so this number can exceed
      // the total in the summary.
      if (show_progress && number % PROGRESS_EVERY == 0 && progress.due(number)) {
        progress.show(scanned_line(number, progress.rate(number)));
      }
      std::optional<FileEntry>& entry = described.entry(i);
      if (!entry) continue;
      FileEntry& e = *entry;
      ++stats.total_files;
      // Oversized files add their full size, and unreadable ones whatever size stat reported.
      stats.total_size_bytes += e.size_bytes;
      by_category.add(e.category);
      // Files without an extension appear only under "no_extension" in the category counts.
      if (!e.extension.empty()) by_extension.add(e.extension);
      if (e.skip_reason == "permission_denied") {
        ++stats.unreadable_files;
      } else if (e.skip_reason == "exceeds_max_size") {
        ++stats.oversized_files;
      } else if (e.is_binary) {
        ++stats.binary_files;
      }
      // Must run before the entry is moved into the manifest on the next line, since it copies the
      // path.
      update_largest(stats.largest_files, e);
      manifest.files.push_back(std::move(e));
    }
  }
  manifest.scan_info.scan_end = util::iso_utc_z(util::now());

  if (output_file) {
    std::string error;
    // Comes after the end time is set, so the file holds the complete scan info. A failed write
    // throws, and neither the summary line nor the manifest reaches the caller.
    if (!util::write_file_atomic(*output_file, manifest.to_json(), &error)) {
      throw util::OsError("Could not write " + output_file->string() + ": " + error);
    }
  }
  if (show_progress) progress.finish(summary_line(stats, progress.elapsed()));
  return manifest;
}

Json enumerate_project(const fs::path& project_path, const std::optional<fs::path>& output_file,
                       long long max_file_size, bool show_progress, util::Console& console,
                       const util::SteadyClock& clock) {
  return scan_project(project_path, output_file, max_file_size, show_progress, console, clock).to_dict();
}

}  // namespace quenz_brolt::commands::project
