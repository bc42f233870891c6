/*
 * Runs project scans on real temporary folders and git repositories and checks what comes out. A
 * scan lists paths, from git when it can and otherwise by walking the folder, turns them into
 * FileEntry records, sums up the statistics, and can write the manifest as JSON and report
 * progress to a console. Many tests go through quiet_scan, which also checks that a scan told to
 * be quiet prints nothing. Output is made repeatable by a fixed wall clock for the scan times and
 * a steady clock passed in for the elapsed time.
 */
#include "commands/project/project.hpp"

#include "support/support.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quenz_brolt::commands::project {
namespace {

using testing::GitRepo;
using testing::TempDir;
using util::Json;

// A file of `size` bytes: 'a' up to the first 8193 bytes (a zero byte at
// `zero_at` when given), the rest a hole.
void make_file(const fs::path& path, long long size, long long zero_at = -1) {
  fs::create_directories(path.parent_path());
  // One byte more than the binary probe reads, so that a zero byte can also be put at offset 8192,
  // just past the probe. A smaller file gets exactly its size.
  std::string head(static_cast<std::size_t>(std::min<long long>(size, BINARY_PROBE_BYTES + 1)), 'a');
  if (zero_at >= 0 && zero_at < static_cast<long long>(head.size())) head[static_cast<std::size_t>(zero_at)] = '\0';
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // Stretches the file without writing data, so the 10 MiB cases are cheap. The hole reads as zero
  // bytes: a 10000-byte text file has them from offset 8193 on, out of the probe's reach.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Scans without an output file and with progress off. The check on the stream makes each test that
// uses it also a test that nothing is printed.
ProjectManifest quiet_scan(const fs::path& folder, long long max_file_size = SIZE_MAX_FILE) {
  std::ostringstream out;
  util::Console console(out, false);
  ProjectManifest m = scan_project(folder, std::nullopt, max_file_size, false, console);
  EXPECT_EQ(out.str(), "");
  return m;
}

// The pointer goes into m.files, so it is good only while the manifest lives; nullptr means the
// path has no entry.
const FileEntry* find_entry(const ProjectManifest& m, std::string_view path) {
  for (const FileEntry& e : m.files) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// The entry of an existing path that is not readable.
void expect_unreadable(const ProjectManifest& m, std::string_view path, long long size) {
  SCOPED_TRACE(path);
  const FileEntry* e = find_entry(m, path);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->readable);
  EXPECT_EQ(e->skip_reason, "permission_denied");
  // The size is reported but not classed: a 6-byte file would otherwise be "tiny".
  EXPECT_EQ(e->size_category, "normal");
  EXPECT_FALSE(e->is_binary);
  EXPECT_EQ(e->size_bytes, size);
}

// A set hides duplicates, so tests that care about them compare the number of entries as well.
std::set<std::string> paths_of(const ProjectManifest& m) {
  std::set<std::string> out;
  for (const FileEntry& e : m.files) out.insert(e.path);
  return out;
}

// Splits the output of git's -z option, where a zero byte ends each name. Empty pieces are
// dropped, so a, zero, b, zero gives a and b with no empty third name.
std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A clock that moves on by `step` at every reading.
util::SteadyClock stepping_clock(std::chrono::milliseconds step) {
  // The count is held by shared pointer so that copies of the clock go on from the same reading.
  // The first reading is step * 0, the next step * 1.
  auto readings = std::make_shared<int>(0);
  return [readings, step] { return util::SteadyTime{} + step * (*readings)++; };
}
// With a step of 0 no time ever passes, which is what makes the summaries end in 0.00 s.
const util::SteadyClock STILL_CLOCK = stepping_clock(std::chrono::milliseconds(0));

// An unbuffered output stream onto a descriptor.
class DescriptorStream : public std::ostream {
 public:
  // The base is built before buffer_ exists, so it starts with no buffer; rdbuf then attaches the
  // real one and clears the error state that a null buffer leaves.
  explicit DescriptorStream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

 private:
  // Sets no put area, so single characters arrive in overflow and go out at once, in the order
  // written, with nothing left to flush.
  struct Buffer : std::streambuf {
    explicit Buffer(int descriptor) : fd(descriptor) {}
    int_type overflow(int_type c) override {
      const char ch = traits_type::to_char_type(c);
      return c == traits_type::eof() || xsputn(&ch, 1) == 1 ? traits_type::not_eof(c) : traits_type::eof();
    }
    // write may take only part of the data, so the loop goes on from what is done. On failure the
    // count returned is short, which tells the stream.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::streamsize done = 0;
      while (done < n) {
        const ssize_t w = ::write(fd, s + done, static_cast<std::size_t>(n - done));
        if (w <= 0) break;
        done += w;
      }
      return done;
    }
    // Borrowed: it is not closed here, so it can still be used once the stream is gone.
    int fd;
  } buffer_;
};

// --- Names and categories --------------------------------------------------------

TEST(ProjectTables, ExtensionCategoriesInTestOrder) {
  std::string table;
  for (const auto& [category, extensions] : EXTENSION_CATEGORIES) {
    table += std::string(category) + ":";
    for (const std::string_view ext : extensions) table += " " + std::string(ext);
    table += "\n";
  }
  EXPECT_EQ(
      table,
      R"(code: c cc cjs cpp cs cxx fs gemspec go groovy h hpp java js jsx kt m mjs mm php phtml py pyw pyx rake rb rs scala swift ts tsx vb
markup: htm html xhtml
style: css less sass scss
component: svelte vue
config: conf config env ini json plist properties toml xml yaml yml
project: csproj fsproj gradle pom sln vbproj
lockfile: lock
database: mysql psql sql
script: bash bat cmd fish ps1 psd1 psm1 sh zsh
documentation: adoc markdown md rst txt
data: csv dat tsv
binary: a class dll dylib ear exe jar o obj pdb pyc pyo so war
image: bmp gif ico jpeg jpg png svg webp
archive: 7z bz2 gz rar tar xz zip
)");
  EXPECT_EQ(std::string(EXCLUDED_DIRS[0]) + " " + std::string(EXCLUDED_DIRS[9]), ".git venv");
}

TEST(ProjectNames, ExtensionAndCategoryOfAName) {
  struct Case {
    const char* path;
    const char* extension;
    const char* category;
  };
  // The extension runs from the last dot of the file name, case kept. A dot in a folder name, a
  // single leading dot or a trailing dot gives none: dir.d/README, .env and a. are no_extension,
  // while ..env has .env. Case shows only in the extension itself; .PY and .py are both code.
  const Case cases[] = {
      {"src/main.py", ".py", "code"},        {"src/Main.PY", ".PY", "code"},
      {"Archive.TAR.GZ", ".GZ", "archive"},  {".env", "", "no_extension"},
      {"config/prod.env", ".env", "config"}, {"a.", "", "no_extension"},
      {"Makefile", "", "no_extension"},      {"dir.d/README", "", "no_extension"},
      {"..env", ".env", "config"},           {"yarn.lock", ".lock", "lockfile"},
      {"package.json", ".json", "config"},   {"index.html", ".html", "markup"},
      {"theme.scss", ".scss", "style"},      {"App.vue", ".vue", "component"},
      {"app.csproj", ".csproj", "project"},  {"schema.sql", ".sql", "database"},
      {"run.ps1", ".ps1", "script"},         {"notes.md", ".md", "documentation"},
      {"table.tsv", ".tsv", "data"},         {"lib.so", ".so", "binary"},
      {"logo.webp", ".webp", "image"},       {"a.7z", ".7z", "archive"},
      {"data.parquet", ".parquet", "other"}, {"caf\xc3\xa9.\xc3\x89T", ".\xc3\x89T", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(get_file_extension(c.path), c.extension);
    EXPECT_EQ(get_file_category(get_file_extension(c.path)), c.category);
  }
  // Leading dots are stripped and letter case folded before the tests.
  EXPECT_EQ(get_file_category("..Py"), "code");
  EXPECT_EQ(get_file_category("JSON"), "config");
  EXPECT_EQ(get_file_category(""), "no_extension");
  EXPECT_EQ(get_file_category("."), "no_extension");
}

// --- Entries -------------------------------------------------------------------

TEST(ProjectEntries, SizeClassesAndLimits) {
  struct Case {
    const char* name;
    long long size;
    long long limit;
    const char* size_category;
    const char* skip_reason;
    bool is_binary;
  };
  // Each size class starts at its bound: 10239 bytes is tiny, 10240 small, 102400 medium, 1048576
  // large. The limit itself is still accepted and one byte more is oversized, whatever the class
  // would have been, so 101 bytes with a limit of 100 is oversized.
  const Case cases[] = {
      {"empty.txt", 0, SIZE_MAX_FILE, "tiny", "", false},
      {"t10239.txt", 10239, SIZE_MAX_FILE, "tiny", "", false},
      {"s10240.txt", 10240, SIZE_MAX_FILE, "small", "", false},
      {"m102400.txt", 102400, SIZE_MAX_FILE, "medium", "", false},
      {"l1048576.txt", 1048576, SIZE_MAX_FILE, "large", "", false},
      {"limit.txt", 10485760, SIZE_MAX_FILE, "large", "", false},
      {"over.txt", 10485761, SIZE_MAX_FILE, "oversized", "exceeds_max_size", false},
      // Oversized before binary: an oversized archive is neither read nor counted binary.
      {"over.zip", 10485761, SIZE_MAX_FILE, "oversized", "exceeds_max_size", false},
      {"custom-at.txt", 100, 100, "tiny", "", false},
      {"custom-over.txt", 101, 100, "oversized", "exceeds_max_size", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_file(dir / c.name, c.size);
    const ProjectManifest m = quiet_scan(dir.path(), c.limit);
    ASSERT_EQ(m.files.size(), 1u);
    const FileEntry& e = m.files[0];
    EXPECT_EQ(e.size_bytes, c.size);
    EXPECT_EQ(e.size_category, c.size_category);
    EXPECT_EQ(e.skip_reason, c.skip_reason);
    EXPECT_EQ(e.is_binary, c.is_binary);
    EXPECT_TRUE(e.readable);
    EXPECT_EQ(m.statistics.oversized_files, std::string_view(c.skip_reason).empty() ? 0 : 1);
    EXPECT_EQ(m.statistics.binary_files, 0);
    EXPECT_EQ(m.scan_info.max_file_size_bytes, c.limit);
  }
}

TEST(ProjectEntries, BinaryByCategoryOrByAZeroByteInTheFirst8192Bytes) {
  struct Case {
    const char* name;
    long long zero_at;
    bool is_binary;
    const char* category;
  };
  // The probe covers offsets 0 to 8191, so a zero at 8191 makes the file binary and one at 8192
  // does not.
  const Case cases[] = {
      {"text.txt", -1, false, "documentation"},
      {"zero0.txt", 0, true, "documentation"},
      {"zero8191.txt", 8191, true, "documentation"},
      {"zero8192.txt", 8192, false, "documentation"},
      {"logo.png", -1, true, "image"},  // binary by category, whatever it holds
      {"blob", 10, true, "no_extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_file(dir / c.name, 10000, c.zero_at);
    // Looks at content alone, so it is false for logo.png, whose entry is binary by category.
    EXPECT_EQ(is_binary_file(dir / c.name), c.zero_at >= 0 && c.zero_at < 8192);
    const ProjectManifest m = quiet_scan(dir.path());
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].is_binary, c.is_binary);
    EXPECT_EQ(m.files[0].category, c.category);
    // A binary file is not classed by size; as text, 10000 bytes is below 10240 and so tiny.
    EXPECT_EQ(m.files[0].size_category, c.is_binary ? "normal" : "tiny");
    EXPECT_EQ(m.statistics.binary_files, c.is_binary ? 1 : 0);
  }
  TempDir dir;
  dir.write("empty", "");
  EXPECT_FALSE(is_binary_file(dir / "empty"));
  EXPECT_FALSE(is_binary_file(dir / "missing"));
  EXPECT_FALSE(is_binary_file(dir.path()));
  EXPECT_EQ(get_file_size(dir / "missing"), 0);
}

TEST(ProjectEntries, NonRegularAndUnreadableEntriesArePermissionDenied) {
  TempDir dir;
  dir.write("real.txt", "12345");
  fs::create_symlink("real.txt", dir / "link.txt");
  fs::create_symlink("missing.txt", dir / "broken.txt");
  // Opening a pipe for reading can block while it has no writer, so a scan that tried could hang
  // here.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  const ProjectManifest m = quiet_scan(dir.path());

  // A link counts as the file it leads to; a broken one is skipped.
  const FileEntry* link = find_entry(m, "link.txt");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->readable);
  // 5 is the length of real.txt's content, not of the link, whose target name has 8 characters.
  EXPECT_EQ(link->size_bytes, 5);
  EXPECT_EQ(find_entry(m, "broken.txt"), nullptr);
  // A pipe is listed, never opened.
  expect_unreadable(m, "pipe", 0);
  EXPECT_EQ(m.statistics.total_files, 3);
  EXPECT_EQ(m.statistics.unreadable_files, 1);
}

TEST(ProjectEntries, FilesTheProcessMayNotReadOrReach) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
  TempDir dir;
  dir.write("secret.txt", "hidden");
  fs::permissions(dir / "secret.txt", fs::perms::none);
  dir.write("closed/inner.txt", "x");
  GitRepo repo;
  repo.write("open.txt", "x");
  repo.write("closed/inner.txt", "x");
  repo.commit();
  fs::permissions(repo.path() / "closed", fs::perms::owner_read);  // listed, but not searchable
  const testing::GitEnvGuard env(repo);

  // The size is still 6, because asking for it needs access to the folder, not to the file.
  expect_unreadable(quiet_scan(dir.path()), "secret.txt", 6);
  // A tracked file below a folder that cannot be searched still gets its entry.
  const ProjectManifest listed = quiet_scan(repo.path());
  // Here not even the size can be had, so it is 0. The path is known because git's index names it.
  expect_unreadable(listed, "closed/inner.txt", 0);
  EXPECT_EQ(listed.statistics.unreadable_files, 1);
}

// --- The manifest document -----------------------------------------------------

TEST(ProjectManifestDocument, GoldenJsonFileAndMapping) {
  TempDir dir;
  dir.write("a.py", "print(1)\n");
  // A non-ASCII letter, quotes and a tab exercise the JSON escaping, and the upper-case extension
  // shows that by_extension keeps case while the category does not.
  dir.write("sub/caf\xc3\xa9 \"q\"\t.PNG", "png");
  // Not used by name again: it holds the time for as long as it is in scope. The 1767323045
  // seconds are 2026-01-02T03:04:05Z and the 123 microseconds become .000123.
  const util::FixedClock clock(util::TimePoint(std::chrono::seconds(1767323045)) + std::chrono::microseconds(123));
  std::ostringstream progress;
  util::Console console(progress, false);
  // The output folder lies inside the scanned one and does not exist yet: the scan creates it, and
  // the manifest does not list itself.
  const Json mapping = enumerate_project(dir.path(), dir / "out/manifest.json", SIZE_MAX_FILE, false, console);
  const std::string root = util::resolve_path(dir.path()).native();
  const std::string expected = util::replace_all(R"({
  "scan_info": {
    "project_path": "@ROOT@",
    "scanner": "cpp-quenz-brolt",
    "script_version": "2.1.0",
    "scan_start": "2026-01-02T03:04:05.000123Z",
    "scan_end": "2026-01-02T03:04:05.000123Z",
    "max_file_size_bytes": 10485760,
    "enumeration_method": "fallback"
  },
  "files": [
    {
      "path": "a.py",
      "absolute_path": "@ROOT@/a.py",
      "size_bytes": 9,
      "extension": ".py",
      "category": "code",
      "size_category": "tiny",
      "is_binary": false,
      "readable": true,
      "skip_reason": ""
    },
    {
      "path": "sub/caf\u00e9 \"q\"\t.PNG",
      "absolute_path": "@ROOT@/sub/caf\u00e9 \"q\"\t.PNG",
      "size_bytes": 3,
      "extension": ".PNG",
      "category": "image",
      "size_category": "normal",
      "is_binary": true,
      "readable": true,
      "skip_reason": ""
    }
  ],
  "statistics": {
    "total_files": 2,
    "total_size_bytes": 12,
    "binary_files": 1,
    "oversized_files": 0,
    "unreadable_files": 0,
    "by_category": {
      "code": 1,
      "image": 1
    },
    "by_extension": {
      ".py": 1,
      ".PNG": 1
    },
    "largest_files": [
      {
        "path": "a.py",
        "size_bytes": 9
      },
      {
        "path": "sub/caf\u00e9 \"q\"\t.PNG",
        "size_bytes": 3
      }
    ]
  }
})",
                                                 "@ROOT@", root);
  EXPECT_EQ(dir.read("out/manifest.json"), expected);
  EXPECT_EQ(util::to_json(mapping), expected);
  EXPECT_EQ(progress.str(), "");
  // Written through a temporary file and a rename: nothing else is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

TEST(ProjectManifestDocument, MissingFolderGivesAnEmptyManifest) {
  TempDir dir;
  const util::FixedClock clock(util::TimePoint(std::chrono::seconds(1767323045)));
  dir.write("out/manifest.json", "earlier content that is replaced");
  // A missing project folder is not an error: the scan reports the fallback method, finds nothing
  // and still yields a complete document.
  const ProjectManifest m = quiet_scan(dir / "missing");
  EXPECT_EQ(m.scan_info.project_path, (dir / "missing").native());
  const std::string expected = util::replace_all(R"({
  "scan_info": {
    "project_path": "@ROOT@/missing",
    "scanner": "cpp-quenz-brolt",
    "script_version": "2.1.0",
    "scan_start": "2026-01-02T03:04:05Z",
    "scan_end": "2026-01-02T03:04:05Z",
    "max_file_size_bytes": 10485760,
    "enumeration_method": "fallback"
  },
  "files": [],
  "statistics": {
    "total_files": 0,
    "total_size_bytes": 0,
    "binary_files": 0,
    "oversized_files": 0,
    "unreadable_files": 0,
    "by_category": {},
    "by_extension": {},
    "largest_files": []
  }
})",
                                                 "@ROOT@", dir.path().native());
  EXPECT_EQ(m.to_json(), expected);
  EXPECT_EQ(util::to_json(m.to_dict()), expected);
  std::ostringstream progress;
  util::Console console(progress, false);
  scan_project(dir / "missing", dir / "out/manifest.json", SIZE_MAX_FILE, true, console, STILL_CLOCK);
  EXPECT_EQ(dir.read("out/manifest.json"), expected);
  EXPECT_EQ(progress.str(),
            "Not a git repository, using fallback exclusions\nEnumerated 0 files (0 skipped), 0 B in 0.00 s\n");
}

TEST(ProjectManifestDocument, UnwritableOutputRaises) {
  TempDir dir;
  // A path below a regular file cannot be created by anyone, root included, so this fails without
  // touching permissions.
  dir.write("blocker", "a file where a folder should be");
  std::ostringstream progress;
  util::Console console(progress, false);
  EXPECT_THROW(scan_project(dir.path(), dir / "blocker/manifest.json", SIZE_MAX_FILE, false, console), util::OsError);
}

TEST(ProjectStatistics, LargestFilesKeepTheEarlierOfEqualSizes) {
  GitRepo repo;
  // Eleven files for a list of ten. f11 and f12 tie at 10 bytes and keep their listing order; f19
  // and f20 tie at 3, and the later f20 drops out. Names start at f10 so that all have two digits
  // and sort in the order of writing.
  const long long sizes[] = {11, 10, 10, 9, 8, 7, 6, 5, 4, 3, 3};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    repo.write("f" + std::to_string(10 + i) + ".txt", std::string(static_cast<std::size_t>(sizes[i]), 'x'));
  }
  const testing::GitEnvGuard env(repo);
  const auto largest = [](const ProjectManifest& m) {
    std::string out;
    for (const SizedPath& p : m.statistics.largest_files) out += p.path + "=" + std::to_string(p.size_bytes) + " ";
    return out;
  };
  EXPECT_EQ(largest(quiet_scan(repo.path())),
            "f10.txt=11 f11.txt=10 f12.txt=10 f13.txt=9 f14.txt=8 f15.txt=7 f16.txt=6 f17.txt=5 f18.txt=4 f19.txt=3 ");
  repo.write("f21.txt", std::string(12, 'x'));
  EXPECT_EQ(largest(quiet_scan(repo.path())),
            "f21.txt=12 f10.txt=11 f11.txt=10 f12.txt=10 f13.txt=9 f14.txt=8 f15.txt=7 f16.txt=6 f17.txt=5 f18.txt=4 ");
}

// --- Listing -------------------------------------------------------------------

TEST(ProjectWalk, PrunesDotAndExcludedFoldersAtAnyDepth) {
  TempDir dir;
  // The dot rule is for folders only, so .gitignore and src/.env stay. Names are compared with
  // case, so Build is kept where build is pruned; the two need a file system that tells them
  // apart.
  const char* kept[] = {".gitignore", "top.txt", "Build/kept.txt", "src/.env", "src/deep/x.py", "a b/ c.txt"};
  const char* pruned[] = {
      "build/x",       "bin/x",   "obj/x",  "dist/x",    "target/x",           "node_modules/x",    "venv/x",
      "__pycache__/x", ".venv/x", ".git/x", ".hidden/x", "src/node_modules/y", "src/deep/.cache/z", "src/deep/build/w"};
  for (const char* p : kept) dir.write(p, "k");
  for (const char* p : pruned) dir.write(p, "p");
  dir.write("elsewhere/far.txt", "f");
  // A link to a folder is neither followed nor listed, so far.txt appears once, under its own
  // path. This also keeps links that form a loop from trapping the walk.
  fs::create_symlink(dir / "elsewhere", dir / "src/linked-folder");
  fs::create_symlink(dir / "top.txt", dir / "src/linked-file.txt");
  fs::create_symlink(dir / "gone", dir / "src/broken");

  std::vector<std::string> walked = detail::walk_with_exclusions(dir.path());
  const std::set<std::string> got(walked.begin(), walked.end());
  EXPECT_EQ(got.size(), walked.size());
  const std::set<std::string> want{".gitignore",    "top.txt",    "Build/kept.txt",    "src/.env",
                                   "src/deep/x.py", "a b/ c.txt", "elsewhere/far.txt", "src/linked-file.txt",
                                   "src/broken"};
  EXPECT_EQ(got, want);
  // A broken link is listed by the walk but has no entry.
  EXPECT_EQ(find_entry(quiet_scan(dir.path()), "src/broken"), nullptr);
}

TEST(ProjectWalk, EachFolderFilesBeforeItsSubfolders) {
  TempDir dir;
  for (const char* p : {"r1", "r2", "a/a1", "a/a2", "a/x/ax1", "a/y/ay1", "b/b1", "b/z/bz1"}) dir.write(p, "");
  const std::vector<std::string> walked = detail::walk_with_exclusions(dir.path());
  ASSERT_EQ(walked.size(), 8u);
  const auto at = [&](std::string_view p) { return std::find(walked.begin(), walked.end(), p) - walked.begin(); };
  // Root files first; then each subfolder's whole tree, its own files before its subfolders'.
  EXPECT_LT(std::max(at("r1"), at("r2")), 2);
  for (const auto& [folder, inside] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"a", {"a/a1", "a/a2", "a/x/ax1", "a/y/ay1"}}, {"b", {"b/b1", "b/z/bz1"}}}) {
    std::vector<long> positions;
    for (const auto& p : inside) positions.push_back(at(p));
    const auto [lo, hi] = std::minmax_element(positions.begin(), positions.end());
    // The span equals the count only if nothing else lies between: four paths at 2 to 5 give 5 - 2
    // + 1 = 4. The order of files within one folder is left free, as directory iteration promises
    // none.
    EXPECT_EQ(*hi - *lo + 1, static_cast<long>(inside.size())) << folder << " is contiguous";
  }
  EXPECT_LT(std::max(at("a/a1"), at("a/a2")), std::min(at("a/x/ax1"), at("a/y/ay1")));
  EXPECT_LT(at("b/b1"), at("b/z/bz1"));
}

TEST(ProjectWalk, FolderThatCannotBeListedIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists everything";
  TempDir dir;
  dir.write("open/a.txt", "");
  dir.write("shut/b.txt", "");
  fs::permissions(dir / "shut", fs::perms::none);
  EXPECT_EQ(detail::walk_with_exclusions(dir.path()), std::vector<std::string>{"open/a.txt"});
}

TEST(ProjectGit, ManifestPathsAreGitsListWithAwkwardNames) {
  GitRepo repo;
  // With this setting git quotes and escapes non-ASCII names in its plain output; the -z form
  // gives the bytes as they are.
  repo.git({"config", "core.quotePath", "true"});
  const char* names[] = {"caf\xc3\xa9.txt",     "q\"uote.txt",     " leading blank.txt", "tab\there.txt",
                         "trailing blank.txt ", "dir/sub/deep.py", "back\\slash.md"};
  for (const char* n : names) repo.write(n, "x");
  repo.write("deleted.txt", "gone soon");
  repo.write(".gitignore", "*.log\nignored/\n");
  repo.commit();
  repo.write("untracked new.txt", "u");
  repo.write("skip.log", "ignored");
  repo.write("ignored/inside.txt", "ignored");
  // Still in git's index but no longer on disk: git goes on listing it, and the scan has to leave
  // it out.
  fs::remove(repo.path() / "deleted.txt");
  const testing::GitEnvGuard env(repo);

  const ProjectManifest m = quiet_scan(repo.path());
  EXPECT_EQ(m.scan_info.enumeration_method, "git");
  std::set<std::string> want;
  for (const std::string& p : split_nul(repo.git({"ls-files", "-z", "--cached", "--others", "--exclude-standard"}))) {
    if (p != "deleted.txt") want.insert(p);
  }
  EXPECT_EQ(paths_of(m), want);
  for (const char* n : names) EXPECT_NE(find_entry(m, n), nullptr) << n;
  EXPECT_NE(find_entry(m, "untracked new.txt"), nullptr);
  EXPECT_EQ(find_entry(m, "skip.log"), nullptr);
  EXPECT_EQ(find_entry(m, "ignored/inside.txt"), nullptr);
  EXPECT_EQ(m.files.size(), want.size());
  const FileEntry* cafe = find_entry(m, "caf\xc3\xa9.txt");
  EXPECT_EQ(cafe->absolute_path, util::resolve_path(repo.path()).native() + "/caf\xc3\xa9.txt");
}

TEST(ProjectGit, UnmergedPathsCountOnce) {
  GitRepo repo;
  repo.write("f.txt", "base\n");
  repo.write("other.txt", "o\n");
  repo.commit("base");
  repo.branch("side");
  repo.write("f.txt", "side\n");
  repo.commit("side");
  repo.checkout("main");
  repo.write("f.txt", "main\n");
  repo.commit("main");
  // The merge has to fail, since only a conflict leaves several stages of f.txt in the index.
  ASSERT_FALSE(repo.git_result({"merge", "-q", "side"}).ok());
  ASSERT_EQ(split_nul(repo.git({"ls-files", "-z", "--cached"})).size(), 4u);  // three stages of f.txt
  const testing::GitEnvGuard env(repo);
  const ProjectManifest m = quiet_scan(repo.path());
  EXPECT_EQ(paths_of(m), (std::set<std::string>{"f.txt", "other.txt"}));
  EXPECT_EQ(m.statistics.total_files, 2);
}

TEST(ProjectGit, TwoGitProcessesWhateverTheNumberOfFiles) {
  GitRepo repo;
  for (int i = 0; i < 300; ++i) repo.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", "x");
  repo.commit();
  const testing::GitEnvGuard env(repo);
  const testing::GitCallLog git;
  const ProjectManifest m = quiet_scan(repo.path());
  EXPECT_EQ(m.files.size(), 300u);
  // One sub-command per line in call order; a call for each file would add 300 lines.
  EXPECT_EQ(git.calls(), "rev-parse\nls-files\n");
}

TEST(ProjectGit, SubmoduleFolderIsAnUnreadableEntry) {
  GitRepo repo;
  repo.write("a.txt", "a");
  repo.commit();
  const std::string head = util::py_strip(repo.git({"rev-parse", "HEAD"}));
  // Mode 160000 marks a submodule commit in the index, so the entry can be made from the
  // repository's own HEAD without a second repository.
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + head + ",vendored"});
  // Without the folder the path would be dropped like a deleted file.
  fs::create_directory(repo.path() / "vendored");
  const testing::GitEnvGuard env(repo);
  const ProjectManifest m = quiet_scan(repo.path());
  expect_unreadable(m, "vendored", get_file_size(repo.path() / "vendored"));  // the folder's own size
  EXPECT_EQ(m.statistics.unreadable_files, 1);
}

TEST(ProjectProgress, ListingLineAndSummary) {
  struct Case {
    const char* name;
    std::function<fs::path(GitRepo&)> setup;  // the project folder
    const char* fail;                         // git sub-command that fails
    const char* method;
    std::size_t files;
    const char* progress;
  };
  const auto files = [](const fs::path& dir, int n) {
    for (int i = 0; i < n; ++i) util::write_file(dir / ("f" + std::to_string(1000 + i) + ".txt"), "x");
  };
  const Case cases[] = {
      {"not a repository",
       [&](GitRepo& repo) {
         fs::remove_all(repo.path() / ".git");
         files(repo.path(), 3);
         return repo.path();
       },
       "", "fallback", 3,
       "Not a git repository, using fallback exclusions\nEnumerated 3 files (0 skipped), 3 B in 0.00 s\n"},
      {"listing fails",
       [&](GitRepo& repo) {
         files(repo.path(), 3);
         return repo.path();
       },
       "ls-files", "fallback", 3,
       "Git command failed, using fallback exclusions\nEnumerated 3 files (0 skipped), 3 B in 0.00 s\n"},
      {"git, 250 paths, one deleted",
       [&](GitRepo& repo) {
         files(repo.path(), 250);
         repo.commit();
         fs::remove(repo.path() / "f1050.txt");
         return repo.path();
       },
       "", "git", 249,
       "Using git ls-files for enumeration (respects .gitignore)\nEnumerated 249 files (0 skipped), 249 B in 0.00 s\n"},
      {"empty repository", [](GitRepo& repo) { return repo.path(); }, "", "git", 0,
       "Using git ls-files for enumeration (respects .gitignore)\nEnumerated 0 files (0 skipped), 0 B in 0.00 s\n"},
      {"ignored folder of a parent repository",
       [&](GitRepo& repo) {
         // git ignores everything in this folder, so its list is empty and the walk takes over.
         // The empty repository above lists nothing either but keeps the "git" method.
         repo.write(".gitignore", "generated/\n");
         files(repo.path() / "generated", 2);
         return repo.path() / "generated";
       },
       "", "fallback", 2,
       "Git lists no files here, using fallback exclusions\nEnumerated 2 files (0 skipped), 2 B in 0.00 s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    // Runs before the log below is set up with c.fail, so that the git commands of the setup stay
    // outside it.
    const fs::path folder = c.setup(repo);
    const testing::GitEnvGuard env(repo);
    const testing::GitCallLog git(c.fail);
    for (const bool show : {true, false}) {
      std::ostringstream out;
      util::Console console(out, false);
      const ProjectManifest m = scan_project(folder, std::nullopt, SIZE_MAX_FILE, show, console, STILL_CLOCK);
      EXPECT_EQ(m.scan_info.enumeration_method, c.method);
      EXPECT_EQ(m.files.size(), c.files);
      EXPECT_EQ(out.str(), show ? c.progress : "");
    }
  }
}

// The count of listed paths while the scan runs, the clock read a second
// apart (the start, the end of the listing, every hundredth path, the end):
// rewritten in place on a terminal, a quarter, a half and three quarters of
// the way elsewhere; then the summary.
TEST(ProjectProgress, CountInPlaceOnATerminalAndThreeLinesElsewhere) {
  TempDir dir;
  // With the limit of 9 bytes used below, the ten files of 205 bytes and big.txt are skipped, 11
  // in all. Their sizes still count: 2050 + 990 + 10 = 3050 bytes, shown as 3.0 KiB.
  for (int i = 0; i < 1000; ++i) dir.write("f" + std::to_string(i) + ".txt", i < 10 ? std::string(205, 'x') : "x");
  dir.write("big.txt", "0123456789");
  const testing::EnvGuard no_color("NO_COLOR", "1");  // the terminal still gets its line in place
  std::string counts;
  // Readings are a second apart: the start at 0, the end of the listing at 1, the hundredth path
  // at 2, the thousandth at 11, the end at 12. The rate is taken from the end of the listing, so n
  // files took n / 100 seconds and it stays at 100.
  for (int n = 100; n <= 1000; n += 100) counts += "\rScanned " + std::to_string(n) + " files... (100 files/s)";
  const std::string terminal = "Not a git repository, using fallback exclusions\n" + counts +
                               "\rEnumerated 1001 files (11 skipped), 3.0 KiB in 12.00 s\n";
  // A line comes at the first full hundred past each quarter of the 1001 paths: 250.25 gives 300,
  // 500.5 gives 600 and 750.75 gives 800.
  const std::string pipe = "Not a git repository, using fallback exclusions\nScanned 300 files... (100 files/s)\n"
                           "Scanned 600 files... (100 files/s)\nScanned 800 files... (100 files/s)\n"
                           "Enumerated 1001 files (11 skipped), 3.0 KiB in 12.00 s\n";

  testing::PseudoTerminal pty;
  ASSERT_GE(pty.terminal(), 0);
  // Raw mode, since a terminal otherwise turns each newline into a carriage return and a newline,
  // and the text would not match.
  ASSERT_TRUE(pty.make_raw());
  {
    DescriptorStream out(pty.terminal());
    util::Console console = util::console_on(out, pty.terminal());
    scan_project(dir.path(), std::nullopt, 9, true, console, stepping_clock(std::chrono::seconds(1)));
  }
  EXPECT_EQ(pty.written(), terminal);

  int ends[2];
  // Everything is written before anything is read, so the output has to fit the pipe's buffer;
  // five short lines do.
  ASSERT_EQ(::pipe(ends), 0);
  {
    DescriptorStream out(ends[1]);
    util::Console console = util::console_on(out, ends[1]);
    scan_project(dir.path(), std::nullopt, 9, true, console, stepping_clock(std::chrono::seconds(1)));
  }
  ::close(ends[1]);
  std::string written;
  char buffer[4096];
  // read returns 0 only when the last write end is closed, hence the close before the loop;
  // otherwise it would wait for ever.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  EXPECT_EQ(written, pipe);
}

}  // namespace
}  // namespace quenz_brolt::commands::project
