#include "core/context/project_search.hpp"

#include "util/clock.hpp"
#include "util/files.hpp"
#include "util/folder_walk.hpp"
#include "util/log.hpp"
#include "util/pytext.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace quenz_brolt::core::context {

namespace {

constexpr util::log::Logger LOG{"quenz_brolt.core.project_search"};

bool is_excluded_folder(std::string_view name) {
  static constexpr std::array<std::string_view, 4> EXCLUDED{"node_modules", ".git", "vendor", "dist"};
  return std::find(EXCLUDED.begin(), EXCLUDED.end(), name) != EXCLUDED.end();
}

bool is_project_entry(std::string_view name, bool top) {
  return util::ends_with(name, ".csproj") || (top && util::ends_with(name, ".sln"));
}

// --- the full search --------------------------------------------------------

// A project file in the open folder (solutions only at the top), else one in
// a subfolder, excluded folders left out. Excluded folders are not entered:
// in effect the search visits them last, and nothing found inside them could
// count, so the limit of 1000 counted entries is never reached before the
// first entry that counts.
bool project_file_in(util::FolderReader& reader, const util::Folder& folder, bool top) {
  std::vector<util::FolderEntry> entries;
  reader.entries(folder, entries);
  bool found = std::any_of(entries.begin(), entries.end(),
                           [&](const util::FolderEntry& e) { return is_project_entry(e.name, top); });
  for (auto e = entries.begin(); !found && e != entries.end(); ++e) {
    if (is_excluded_folder(e->name) || !folder.is_folder(*e)) continue;
    if (const util::Folder child = folder.open_sub(e->name); child.ok()) found = project_file_in(reader, child, false);
  }
  return found;
}

// --- the documents' full walk -----------------------------------------------

bool is_hidden(std::string_view name) { return util::starts_with(name, "."); }

bool is_document_name(std::string_view name) { return !is_hidden(name) && util::ends_with(name, ".md"); }

// The Markdown files (regular files or links to them) below the open folder,
// outside hidden folders.
void documents_in(util::FolderReader& reader, const util::Folder& folder, const fs::path& path,
                  std::vector<fs::path>& found) {
  std::vector<util::FolderEntry> entries;
  reader.entries(folder, entries);
  for (const util::FolderEntry& e : entries) {
    if (is_hidden(e.name)) continue;
    if (folder.is_folder(e)) {
      if (const util::Folder child = folder.open_sub(e.name); child.ok()) {
        documents_in(reader, child, path / e.name, found);
      }
    } else if (is_document_name(e.name) && folder.is_file(e)) {
      found.push_back(path / e.name);
    }
  }
}

// --- records ----------------------------------------------------------------
//
// A record holds the folders of one search in breadth-first order, so the
// subfolders of each folder are consecutive; each folder knows only how many
// it has. A folder never read has zero stamps and nothing else. Layout (host
// byte order, the order mark tells):
//   magic "QBPSRCH\0", u32 version, u32 order mark, u64 checksum of the rest,
//   u32 path length, real root path, u32 folder count, then per folder
//   u64 dev, u64 inode, i64 mtime ns, i64 ctime ns, u32 subfolders,
//   u8 flags, u8 name length, name (the root's name is empty),
//   u32 documents, per document u8 kind (0 file, 1 link), u8 name length, name.

constexpr char MAGIC[8] = {'Q', 'B', 'P', 'S', 'R', 'C', 'H', '\0'};
constexpr std::uint32_t ORDER_MARK = 0x01020304;
constexpr std::size_t HEADER = sizeof(MAGIC) + 4 + 4 + 8;

// Read while the stamps stayed as they were.
constexpr std::uint8_t TRUSTED = 1;
// Holds a project file (the root: or a solution file).
constexpr std::uint8_t HAS_PROJECT = 2;

struct Stamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const struct stat& st) {
  constexpr std::int64_t NS = 1'000'000'000;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * NS + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * NS + st.st_ctim.tv_nsec};
}

// A Markdown name of a folder: a regular file stays one while its folder is
// unchanged; a link is followed when answering.
struct Document {
  std::string name;
  bool link = false;
};

struct Node {
  Stamp stamp;
  std::uint8_t flags = 0;
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
  std::string name;
  std::vector<Document> documents;
};

// A word-at-a-time mix; catches a damaged record, not a forged one.
std::uint64_t checksum(std::string_view bytes) {
  constexpr std::uint64_t K1 = 0x9E3779B97F4A7C15ULL;
  constexpr std::uint64_t K2 = 0xC2B2AE3D27D4EB4FULL;
  std::uint64_t h = bytes.size() * K1;
  std::size_t at = 0;
  const auto mix = [&](std::uint64_t word) {
    h ^= word * K2;
    h = (h << 31 | h >> 33) * K1;
  };
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    mix(word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  mix(tail);
  return h ^ (h >> 29);
}

std::uint64_t path_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

class Writer {
 public:
  template <class T>
  void put(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out_.append(bytes, sizeof(T));
  }
  void put_text(std::string_view text) { out_.append(text); }
  std::string& text() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  template <class T>
  bool get(T& value) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool get_text(std::size_t size, std::string_view& out) {
    if (bytes_.size() - at_ < size) return false;
    out = bytes_.substr(at_, size);
    at_ += size;
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

std::string encode(const std::string& real_root, const std::vector<Node>& nodes) {
  Writer body;
  body.put(static_cast<std::uint32_t>(real_root.size()));
  body.put_text(real_root);
  body.put(static_cast<std::uint32_t>(nodes.size()));
  for (const Node& n : nodes) {
    body.put(n.stamp.dev);
    body.put(n.stamp.ino);
    body.put(n.stamp.mtime);
    body.put(n.stamp.ctime);
    body.put(n.child_count);
    body.put(n.flags);
    body.put(static_cast<std::uint8_t>(n.name.size()));
    body.put_text(n.name);
    body.put(static_cast<std::uint32_t>(n.documents.size()));
    for (const Document& d : n.documents) {
      body.put(static_cast<std::uint8_t>(d.link));
      body.put(static_cast<std::uint8_t>(d.name.size()));
      body.put_text(d.name);
    }
  }
  Writer head;
  head.put_text(std::string_view(MAGIC, sizeof(MAGIC)));
  head.put(static_cast<std::uint32_t>(detail::RECORD_VERSION));
  head.put(ORDER_MARK);
  head.put(checksum(body.text()));
  return head.text() + body.text();
}

// The folders of a record for `real_root`; empty when the record is of
// another version or repository, damaged or inconsistent.
std::vector<Node> decode(std::string_view bytes, const std::string& real_root) {
  if (bytes.size() < HEADER || bytes.substr(0, sizeof(MAGIC)) != std::string_view(MAGIC, sizeof(MAGIC))) return {};
  Reader head(bytes.substr(sizeof(MAGIC), HEADER - sizeof(MAGIC)));
  std::uint32_t version = 0, mark = 0;
  std::uint64_t sum = 0;
  head.get(version);
  head.get(mark);
  head.get(sum);
  const std::string_view rest = bytes.substr(HEADER);
  if (version != detail::RECORD_VERSION || mark != ORDER_MARK || sum != checksum(rest)) return {};

  Reader in(rest);
  std::uint32_t path_size = 0, count = 0;
  std::string_view path;
  if (!in.get(path_size) || !in.get_text(path_size, path) || path != real_root || !in.get(count)) return {};
  if (count == 0 || count > rest.size()) return {};
  std::vector<Node> nodes(count);
  std::uint64_t next = 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    Node& n = nodes[i];
    std::uint8_t name_size = 0;
    std::string_view name;
    if (!in.get(n.stamp.dev) || !in.get(n.stamp.ino) || !in.get(n.stamp.mtime) || !in.get(n.stamp.ctime) ||
        !in.get(n.child_count) || !in.get(n.flags) || !in.get(name_size) || !in.get_text(name_size, name)) {
      return {};
    }
    n.name = name;
    if ((i == 0) != name.empty()) return {};
    std::uint32_t documents = 0;
    if (!in.get(documents) || documents > rest.size()) return {};
    n.documents.resize(documents);
    for (Document& d : n.documents) {
      std::uint8_t kind = 0;
      if (!in.get(kind) || kind > 1 || !in.get(name_size) || !in.get_text(name_size, name)) return {};
      d.link = kind == 1;
      d.name = name;
    }
    n.first_child = static_cast<std::uint32_t>(next);
    next += n.child_count;
    if (next > count) return {};
  }
  if (next != count || !in.done()) return {};
  // Subfolders are sorted by name, so they can be found by halving.
  for (const Node& n : nodes) {
    const auto first = nodes.begin() + n.first_child;
    if (!std::is_sorted(first, first + n.child_count, [](const Node& a, const Node& b) { return a.name < b.name; })) {
      return {};
    }
  }
  return nodes;
}

// The subfolder `name` of `parent` in the record; -1 when it has none.
std::int64_t find_child(const std::vector<Node>& nodes, std::int64_t parent, const std::string& name) {
  if (parent < 0) return -1;
  const Node& p = nodes[static_cast<std::size_t>(parent)];
  const auto first = nodes.begin() + p.first_child;
  const auto last = first + p.child_count;
  const auto it = std::lower_bound(first, last, name, [](const Node& n, const std::string& v) { return n.name < v; });
  return it != last && it->name == name ? it - nodes.begin() : -1;
}

// --- the remembered search --------------------------------------------------

// What a pass visits a folder for: the project search (no excluded folder
// on its path below the root) and the documents of one folder (on the way
// to it, or inside it outside hidden folders).
struct Scope {
  enum Documents : std::uint8_t { NONE, TOWARDS, INSIDE };
  bool projects = false;
  Documents documents = NONE;
  std::uint32_t depth = 0;  // components below the root
};

// The documents' folder below the root, by its components; none when no
// documents are asked for.
using Target = std::optional<std::vector<std::string>>;

Scope root_scope(const Target& target) {
  Scope s;
  s.projects = true;
  if (target) s.documents = target->empty() ? Scope::INSIDE : Scope::TOWARDS;
  return s;
}

Scope child_scope(const Scope& parent, const Target& target, std::string_view name) {
  Scope s;
  s.depth = parent.depth + 1;
  s.projects = parent.projects && !is_excluded_folder(name);
  if (parent.documents == Scope::INSIDE) {
    s.documents = is_hidden(name) ? Scope::NONE : Scope::INSIDE;
  } else if (parent.documents == Scope::TOWARDS && (*target)[parent.depth] == name) {
    s.documents = s.depth == target->size() ? Scope::INSIDE : Scope::TOWARDS;
  }
  return s;
}

// One folder to visit: its path below the root, its place in the old record
// and what it is visited for.
struct Pending {
  std::string rel;
  std::int64_t old;
  Scope scope;
};

std::string child_path(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

// The status of a folder a record names, taken ahead of the search.
struct Checked {
  bool done = false;
  bool folder = false;
  Stamp stamp;
};

// Stats per thread below which another thread does not pay for itself.
constexpr std::size_t STATS_PER_THREAD = 128;
constexpr unsigned MAX_THREADS = 4;

// The stamps of the folders below the root that the record names and the
// pass may need (folders never read left out), on several threads when there
// are many: for an unchanged tree these stats are the whole cost of the
// search. A stat taken before its parent's is as good as one taken after: an
// unchanged parent still held the same subfolder then.
std::vector<Checked> check_recorded(const util::Folder& top, const std::vector<Node>& old, const Target& target) {
  std::vector<std::string> rel(old.size());
  std::vector<Scope> scope(old.size());
  if (!old.empty()) scope[0] = root_scope(target);
  for (std::size_t i = 0; i < old.size(); ++i) {
    for (std::uint32_t c = 0; c < old[i].child_count; ++c) {
      const std::size_t at = old[i].first_child + c;
      rel[at] = child_path(rel[i], old[at].name);
      scope[at] = child_scope(scope[i], target, old[at].name);
    }
  }
  std::vector<Checked> out(old.size());
  const auto work = [&](std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < old.size(); i += step) {
      if (i == 0 || old[i].stamp == Stamp{} || (!scope[i].projects && scope[i].documents == Scope::NONE)) continue;
      struct stat st {};
      Checked& c = out[i];
      c.done = true;
      c.folder = top.stat_entry(rel[i], st) && S_ISDIR(st.st_mode);
      if (c.folder) c.stamp = stamp_of(st);
    }
  };
  // (The number of processors is asked only where more threads could help.)
  const std::size_t wanted = old.size() / STATS_PER_THREAD;
  const unsigned threads =
      wanted < 2 ? 1
                 : static_cast<unsigned>(std::clamp<std::size_t>(
                       wanted, 1, std::min(MAX_THREADS, std::thread::hardware_concurrency())));
  std::vector<std::thread> pool;
  unsigned started = 1;
  for (; started < threads; ++started) {
    try {
      pool.emplace_back(work, started, threads);
    } catch (const std::system_error&) {
      break;  // the rest on this thread
    }
  }
  work(0, threads);
  for (unsigned k = started; k < threads; ++k) work(k, threads);
  for (std::thread& t : pool) t.join();
  return out;
}

// The kind of a Markdown name as listed; none when it is neither a regular
// file nor a link (folders are taken before).
std::optional<Document> document_of(const util::Folder& folder, const util::FolderEntry& e) {
  unsigned char type = e.type;
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (!folder.stat_entry(e.name, st)) return std::nullopt;
    type = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
  }
  if (type != DT_REG && type != DT_LNK) return std::nullopt;
  return Document{e.name, type == DT_LNK};
}

// The part of a path below its first `skip` components.
std::string_view below_parts(std::string_view rel, std::size_t skip) {
  for (; skip > 0 && !rel.empty(); --skip) {
    const std::size_t slash = rel.find('/');
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
  }
  return rel;
}

// The real path of a folder; none when it does not resolve (realpath's rule:
// every part of it exists).
std::optional<fs::path> real_folder(const fs::path& folder, const util::ResolvedRoot* paths) {
  if (paths != nullptr) {
    if (!paths->exists(folder)) return std::nullopt;
    return paths->real_path(folder);
  }
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path real(resolved);
  std::free(resolved);
  return real;
}

// The components of `folder` below `real_root`: empty for the root itself,
// none when it lies elsewhere or cannot be resolved.
Target target_below(const std::string& real_root, const fs::path& folder, const util::ResolvedRoot* paths) {
  const auto real = real_folder(folder, paths);
  if (!real) return std::nullopt;
  const fs::path rel = real->lexically_relative(real_root);
  if (rel.empty()) return std::nullopt;
  std::vector<std::string> parts;
  for (const fs::path& part : rel) {
    if (part == "..") return std::nullopt;
    if (part != ".") parts.push_back(part.string());
  }
  return parts;
}

}  // namespace

std::optional<fs::path> default_cache_folder() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "quenz-brolt";
  }
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / "quenz-brolt";
  return std::nullopt;
}

SearchMemory default_search_memory() {
  SearchMemory memory;
  memory.folder = default_cache_folder();
  return memory;
}

bool has_project_file(const fs::path& root) {
  const util::Folder folder = util::Folder::open(root);
  if (!folder.ok()) return false;
  util::FolderReader reader;
  return project_file_in(reader, folder, true);
}

bool has_project_file(const fs::path& root, const SearchMemory& memory) {
  return detail::remembered_search(root, memory).answer;
}

std::vector<fs::path> markdown_documents(const fs::path& folder) {
  std::vector<fs::path> found;
  const util::Folder opened = util::Folder::open(folder);
  if (!opened.ok()) return found;
  util::FolderReader reader;
  documents_in(reader, opened, folder, found);
  std::sort(found.begin(), found.end());  // component by component
  return found;
}

TreeAnswers search_tree(const fs::path& root, const SearchMemory& memory, const std::optional<fs::path>& documents_of,
                        const util::ResolvedRoot* paths) {
  TreeAnswers answers;
  detail::SearchReport report = detail::remembered_search(root, memory, documents_of, paths);
  answers.has_project_file = report.answer;
  answers.documents = std::move(report.documents);
  return answers;
}

fs::path record_path(const fs::path& folder, const fs::path& real_root) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::uint64_t h = path_hash(real_root.native());
  std::string name = "project-search-0000000000000000";
  for (std::size_t i = name.size(); h != 0; h >>= 4) name[--i] = HEX[h & 15];
  return folder / name;
}

namespace detail {

SearchReport remembered_search(const fs::path& root, const SearchMemory& memory,
                               const std::optional<fs::path>& documents_of, const util::ResolvedRoot* paths) {
  SearchReport report;
  const util::Folder top = util::Folder::open(root);
  const std::optional<fs::path> resolved = memory.folder && top.ok() ? real_folder(root, paths) : std::nullopt;
  if (!resolved) {
    // Nothing to remember in, or no tree to remember: the full walks.
    if (top.ok()) {
      util::FolderReader reader;
      report.answer = project_file_in(reader, top, true);
    }
    if (documents_of) report.documents = markdown_documents(*documents_of);
    return report;
  }
  const std::string real_root = resolved->native();
  const Target target = documents_of ? target_below(real_root, *documents_of, paths) : std::nullopt;

  const fs::path file = record_path(*memory.folder, real_root);
  const auto bytes = util::read_file(file);
  const std::vector<Node> old = bytes ? decode(*bytes, real_root) : std::vector<Node>{};
  report.record_used = !old.empty();
  const std::vector<Checked> checked = check_recorded(top, old, target);

  // Stamps at or after this moment may still change within their tick.
  const std::int64_t moment = std::chrono::duration_cast<std::chrono::nanoseconds>(util::now().time_since_epoch()).count();
  const std::int64_t trusted_before = moment - memory.racy_window.count();

  std::vector<Pending> queue{{std::string(), old.empty() ? -1 : 0, root_scope(target)}};
  std::vector<Node> nodes;
  bool changed = false;
  util::FolderReader reader;
  std::vector<util::FolderEntry> entries;
  std::vector<std::string> subfolders;
  const auto queue_children = [&](const Pending& pending, const Node* before) {
    for (std::uint32_t c = 0; c < before->child_count; ++c) {
      const std::uint32_t at = before->first_child + c;
      queue.push_back({child_path(pending.rel, old[at].name), at, child_scope(pending.scope, target, old[at].name)});
    }
  };
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const Pending pending = std::move(queue[i]);  // the queue grows below
    Node& node = nodes.emplace_back();
    const std::size_t slash = pending.rel.rfind('/');
    node.name = slash == std::string::npos ? pending.rel : pending.rel.substr(slash + 1);
    node.first_child = static_cast<std::uint32_t>(queue.size());
    const Node* before = pending.old >= 0 ? &old[static_cast<std::size_t>(pending.old)] : nullptr;
    // A folder no question needs (the project search ends at its first find)
    // is kept as it was, to be checked when a pass needs it.
    if (!(pending.scope.projects && !report.answer) && pending.scope.documents == Scope::NONE) {
      if (before) {
        node.stamp = before->stamp;
        node.flags = before->flags;
        node.child_count = before->child_count;
        node.documents = before->documents;
        queue_children(pending, before);
      }
      continue;
    }

    ++report.folders_checked;
    struct stat st {};
    const Checked* ahead = pending.old > 0 ? &checked[static_cast<std::size_t>(pending.old)] : nullptr;
    // A folder the record does not hold is read anyway: opened first, it
    // needs no stat of its own before the one of the listing.
    std::optional<util::Folder> sub;
    bool listed_stamp = false;
    if (!before) {
      if (i != 0) sub = top.open_sub(pending.rel);
      const util::Folder& opened = sub ? *sub : top;
      if (opened.ok() && opened.stat(st)) {
        node.stamp = stamp_of(st);
        listed_stamp = true;
      }
    }
    if (!listed_stamp) {
      if (ahead && ahead->done) {
        if (ahead->folder) node.stamp = ahead->stamp;
      } else if ((i == 0 ? top.stat(st) : top.stat_entry(pending.rel, st)) && S_ISDIR(st.st_mode)) {
        node.stamp = stamp_of(st);
      }
    }
    if (node.stamp == Stamp{}) {
      changed = true;  // gone since its parent was listed
      continue;
    }
    if (before && (before->flags & TRUSTED) && before->stamp == node.stamp) {
      node.flags = before->flags;
      node.child_count = before->child_count;
      node.documents = before->documents;
      queue_children(pending, before);
    } else {
      changed = true;
      ++report.folders_read;
      if (i != 0 && !sub) sub = top.open_sub(pending.rel);
      const util::Folder& opened = sub ? *sub : top;
      // The stamps of the folder that is listed, taken before the listing.
      if (!listed_stamp && opened.ok() && opened.stat(st)) node.stamp = stamp_of(st);
      entries.clear();
      subfolders.clear();
      if (opened.ok() && reader.entries(opened, entries)) {
        for (const util::FolderEntry& e : entries) {
          if (is_project_entry(e.name, i == 0)) node.flags |= HAS_PROJECT;
          if (opened.is_folder(e)) {
            subfolders.push_back(e.name);
          } else if (is_document_name(e.name)) {
            if (auto document = document_of(opened, e)) node.documents.push_back(std::move(*document));
          }
        }
      }
      if (std::max(node.stamp.mtime, node.stamp.ctime) < trusted_before) node.flags |= TRUSTED;
      std::sort(subfolders.begin(), subfolders.end());
      node.child_count = static_cast<std::uint32_t>(subfolders.size());
      for (const std::string& name : subfolders) {
        queue.push_back({child_path(pending.rel, name), find_child(old, pending.old, name),
                         child_scope(pending.scope, target, name)});
      }
    }
    if ((node.flags & HAS_PROJECT) && pending.scope.projects) report.answer = true;
    if (pending.scope.documents == Scope::INSIDE) {
      if (pending.scope.depth == target->size()) report.documents_from_record = true;
      fs::path folder = *documents_of;
      if (const std::string_view below = below_parts(pending.rel, target->size()); !below.empty()) folder /= below;
      for (const Document& d : node.documents) {
        // A link is followed now: its target may have changed without its folder.
        if (!d.link || top.is_file({child_path(pending.rel, d.name), DT_LNK})) report.documents.push_back(folder / d.name);
      }
    }
  }
  if (queue.size() != old.size()) changed = true;

  if (documents_of) {
    if (report.documents_from_record) {
      std::sort(report.documents.begin(), report.documents.end());
    } else {
      report.documents = markdown_documents(*documents_of);
    }
  }
  if (changed && (report.record_used || bytes || report.folders_read >= memory.min_folders)) {
    std::string error;
    report.record_written = util::write_file_atomic(file, encode(real_root, nodes), &error);
    if (!report.record_written) LOG.debug("Could not write the project search record " + file.string() + ": " + error);
  }
  return report;
}

}  // namespace detail

}  // namespace quenz_brolt::core::context
