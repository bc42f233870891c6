/*
 * Runs run_rulebook_flow over small source trees in temporary folders and compares the returned
 * flag, the JSON manifests and the console text with fixed texts. The fixture keeps three folders:
 * a repository that is also the current folder, the sources, and an outside folder that links can
 * point to. A test fills these folders first and then calls run(), which starts with an empty
 * output buffer. Results are read through manifest() and masked(), which swap the random temporary
 * paths for short names so that the expected texts can be constant.
 */
#include "commands/guidelines/guidelines.hpp"

#include "support/support.hpp"
#include "util/console.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quenz_brolt::commands::guidelines {
namespace {

using testing::CwdGuard;
using testing::TempDir;

// The title line of a panel and its content lines without frame and padding.
std::string unframed(const std::string& panel) {
  std::istringstream in(panel);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A panel has at least a top and a bottom line, so shorter text comes back as it is. This also
  // keeps lines.front() from being called on an empty list.
  if (lines.size() < 2) return panel;
  const std::string bar = "│";
  std::string result = lines.front() + "\n";
  // The loop starts after the title line and stops before the bottom border, so neither is treated
  // as content.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string line = lines[i];
    // Sizes are in bytes: the bar takes three in UTF-8, so bar and padding are four. "│ Projects:
    // 2   │" becomes "Projects: 2   │" here, loses the right bar next, and ends as "Projects: 2"
    // once the blanks are trimmed. An empty content line ends as an empty string.
    if (line.rfind(bar + " ", 0) == 0) line.erase(0, bar.size() + 1);
    if (line.size() >= bar.size() && line.compare(line.size() - bar.size(), bar.size(), bar) == 0) {
      line.erase(line.size() - bar.size());
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    result += line + "\n";
  }
  return result;
}

class Workspace : public ::testing::Test {
 protected:
  // The .git folder stays empty; the tests need no real Git data.
  void SetUp() override { fs::create_directories(repo / ".git"); }

  bool run(const fs::path& sources) {
    // Clearing the buffer lets a test call run() several times and compare only the text of the
    // latest call.
    out.str("");
    util::Console console(out, false, 80);
    return run_rulebook_flow(sources.string(), console);
  }
  // Text with the temporary folders named.
  std::string masked(std::string text) const {
    // Each path is replaced until no copy is left, searching from the start every time. This ends
    // only because the short names do not contain the paths they replace.
    for (const auto& [dir, name] : {std::pair{repo.path().string(), "<repo>"}, {src.path().string(), "<src>"},
                                    {other.path().string(), "<other>"}}) {
      for (auto pos = text.find(dir); pos != std::string::npos; pos = text.find(dir)) text.replace(pos, dir.size(), name);
    }
    return text;
  }
  // The file is read from the repository although run() passes only the sources path, so the flow
  // has to find its output folder through the current folder.
  std::string manifest(std::string_view name) const { return masked(repo.read(".guidelines-analysis/" + std::string(name))); }

  // The order of these members matters: cwd is built from repo.path(), so repo must be declared
  // before it. Destruction runs the other way, so cwd goes before the folders do.
  TempDir repo, src, other;
  CwdGuard cwd{repo.path()};
  std::ostringstream out;
};

TEST_F(Workspace, ManifestsOfAFixtureTree) {
  src.write("docs/README.MD", "readme");
  // For std::filesystem a name such as ".md" is all stem with an empty extension, so this file is
  // not listed as a document.
  src.write("docs/.md", "no extension");
  src.write("docs/archive.tar.pdf", "pdf");
  src.write("docs/image.png", "not a document");
  src.write("docs/sub/policy.docx", "docx");
  src.write("docs/.hidden/secret.txt", "hidden folders count for documents");
  src.write("docs/Ünïcode.md", "ü");
  src.write("reference-projects/alpha/main.py", "print()\n");
  src.write("reference-projects/alpha/Makefile", "all:\n");
  src.write("reference-projects/alpha/build/skip.o", "x");
  // Folder names are matched with case: "build" above is skipped, while "Build" is walked and its
  // file is listed.
  src.write("reference-projects/alpha/Build/kept.TXT", "x");
  src.write("reference-projects/alpha/src/.idea/x.xml", "x");
  src.write("reference-projects/alpha/src/lib.rs", "fn");
  src.write("reference-projects/alpha/src/target/out", "skipped at any depth");
  src.write("reference-projects/alpha/node_modules/m.js", "x");
  src.write("reference-projects/alpha/big.bin", "");
  // The size limit is inclusive. A file of exactly MAX_SIZE, 10485760 bytes, is listed, and
  // huge.bin with one byte more is left out. resize_file sets these sizes without the test having
  // to supply the content.
  fs::resize_file(src / "reference-projects/alpha/big.bin", MAX_SIZE);
  src.write("reference-projects/alpha/huge.bin", "");
  fs::resize_file(src / "reference-projects/alpha/huge.bin", MAX_SIZE + 1);
  // Neither this folder nor the docs folder below shows up in the projects manifest.
  fs::create_directories(src / "reference-projects/.cache");
  fs::create_directories(src / "reference-projects/docs");
  src.write("reference-projects/readme.txt", "a file is no project");
  other.write("shared/a.md", "linked project");
  // The same target is linked twice to show two rules: a link directly under reference-projects
  // counts as a project and its files are listed, but a link deeper inside a project is not
  // followed, so alpha has no entry for a.md.
  fs::create_symlink(other / "shared", src / "reference-projects/linked");
  fs::create_symlink(other / "shared", src / "reference-projects/alpha/src/linked-dir");

  EXPECT_TRUE(run(src.path()));
  EXPECT_EQ(manifest("documents-manifest.json"), R"({
  "documents": [
    {
      "path": "<src>/docs/README.MD",
      "relative_path": "README.MD",
      "filename": "README.MD",
      "size_bytes": 6
    },
    {
      "path": "<src>/docs/archive.tar.pdf",
      "relative_path": "archive.tar.pdf",
      "filename": "archive.tar.pdf",
      "size_bytes": 3
    },
    {
      "path": "<src>/docs/\u00dcn\u00efcode.md",
      "relative_path": "\u00dcn\u00efcode.md",
      "filename": "\u00dcn\u00efcode.md",
      "size_bytes": 2
    },
    {
      "path": "<src>/docs/.hidden/secret.txt",
      "relative_path": ".hidden/secret.txt",
      "filename": "secret.txt",
      "size_bytes": 34
    },
    {
      "path": "<src>/docs/sub/policy.docx",
      "relative_path": "sub/policy.docx",
      "filename": "policy.docx",
      "size_bytes": 4
    }
  ],
  "count": 5,
  "base_path": "<src>/docs"
})");
  EXPECT_EQ(manifest("projects-manifest.json"), R"({
  "projects": [
    {
      "path": "<src>/reference-projects/alpha",
      "relative_path": "alpha",
      "name": "alpha",
      "file_count": 5
    },
    {
      "path": "<src>/reference-projects/linked",
      "relative_path": "linked",
      "name": "linked",
      "file_count": 1
    }
  ],
  "count": 2,
  "base_path": "<src>/reference-projects"
})");
  // The five entries are what remains after the skipped folders, the oversized file and the inner
  // link. The extension keeps its case and is empty for Makefile.
  EXPECT_EQ(manifest("alpha-files.json"), R"({
  "project_name": "alpha",
  "project_path": "<src>/reference-projects/alpha",
  "files": [
    {
      "path": "<src>/reference-projects/alpha/Makefile",
      "relative_path": "Makefile",
      "filename": "Makefile",
      "size_bytes": 5,
      "extension": ""
    },
    {
      "path": "<src>/reference-projects/alpha/big.bin",
      "relative_path": "big.bin",
      "filename": "big.bin",
      "size_bytes": 10485760,
      "extension": ".bin"
    },
    {
      "path": "<src>/reference-projects/alpha/main.py",
      "relative_path": "main.py",
      "filename": "main.py",
      "size_bytes": 8,
      "extension": ".py"
    },
    {
      "path": "<src>/reference-projects/alpha/Build/kept.TXT",
      "relative_path": "Build/kept.TXT",
      "filename": "kept.TXT",
      "size_bytes": 1,
      "extension": ".TXT"
    },
    {
      "path": "<src>/reference-projects/alpha/src/lib.rs",
      "relative_path": "src/lib.rs",
      "filename": "lib.rs",
      "size_bytes": 2,
      "extension": ".rs"
    }
  ],
  "file_count": 5
})");
  EXPECT_EQ(manifest("linked-files.json"), R"({
  "project_name": "linked",
  "project_path": "<src>/reference-projects/linked",
  "files": [
    {
      "path": "<src>/reference-projects/linked/a.md",
      "relative_path": "a.md",
      "filename": "a.md",
      "size_bytes": 14,
      "extension": ".md"
    }
  ],
  "file_count": 1
})");
  EXPECT_TRUE(fs::is_directory(repo / ".guidelines"));
  // The closing panel's width follows the paths; its lines are compared without the frame.
  const std::string text = out.str();
  const std::string before_panel = "[ok] linked: 1 files\n";
  const auto cut = text.find(before_panel);
  // The test has to stop here when the marker is missing, because cut is used below to compute
  // positions.
  ASSERT_NE(cut, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, cut + before_panel.size()), R"(╭────────────────────────────────╮
│ Corporate Guideline Generation │
╰────────────────────────────────╯

Enumerating Corporate Documents...
[ok] Found 5 documents

Enumerating Reference Projects...
  Enumerating alpha...
[ok] alpha: 5 files
  Enumerating linked...
[ok] linked: 1 files
)");
  const std::string closing = unframed(text.substr(cut + before_panel.size()));
  // Only the middle of the title line is checked, since the number of dashes around it changes
  // with the panel width.
  EXPECT_NE(closing.find("─ Guidelines Analysis Ready ─"), std::string::npos) << closing;
  EXPECT_EQ(masked(closing.substr(closing.find('\n') + 1)), R"([ok] Workspace created

Analysis: <repo>/.guidelines-analysis
Output: <repo>/.guidelines
Documents: 5
Projects: 2

Ready for AI analysis
)");

  // A second run over the same tree writes the same manifests.
  const std::string first = repo.read(".guidelines-analysis/documents-manifest.json") +
                            repo.read(".guidelines-analysis/projects-manifest.json");
  // This run meets the output folders left by the first one, so it also shows that existing
  // folders and manifests do not make the flow fail.
  EXPECT_TRUE(run(src.path()));
  EXPECT_EQ(repo.read(".guidelines-analysis/documents-manifest.json") +
                repo.read(".guidelines-analysis/projects-manifest.json"),
            first);
}

TEST_F(Workspace, WithoutDocsAndProjectsFoldersTheSourcesServeBoth) {
  src.write("guide.md", "g");
  src.write(".hidden/h.md", "h");
  src.write("tool/run.sh", "r");
  EXPECT_TRUE(run(src.path()));
  // Both base paths fall back to the sources folder itself. The document search enters .hidden and
  // ignores run.sh because of its extension.
  EXPECT_EQ(manifest("documents-manifest.json"), R"({
  "documents": [
    {
      "path": "<src>/guide.md",
      "relative_path": "guide.md",
      "filename": "guide.md",
      "size_bytes": 1
    },
    {
      "path": "<src>/.hidden/h.md",
      "relative_path": ".hidden/h.md",
      "filename": "h.md",
      "size_bytes": 1
    }
  ],
  "count": 2,
  "base_path": "<src>"
})");
  // Hidden folders are treated differently here: .hidden holds a document but is no project, which
  // leaves only tool.
  EXPECT_EQ(manifest("projects-manifest.json"), R"({
  "projects": [
    {
      "path": "<src>/tool",
      "relative_path": "tool",
      "name": "tool",
      "file_count": 1
    }
  ],
  "count": 1,
  "base_path": "<src>"
})");
}

TEST_F(Workspace, DocsAndProjectsThatAreFilesGiveNothing) {
  src.write("docs", "a plain file");
  src.write("reference-projects", "a plain file");
  src.write("tool/run.md", "not looked at");
  EXPECT_FALSE(run(src.path()));
  // The base path still ends in /docs, so a plain file of that name is enough to prevent the
  // fallback to the sources folder. Otherwise tool/run.md would have been found.
  EXPECT_EQ(manifest("documents-manifest.json"),
            "{\n  \"documents\": [],\n  \"count\": 0,\n  \"base_path\": \"<src>/docs\"\n}");
  EXPECT_EQ(manifest("projects-manifest.json"),
            "{\n  \"projects\": [],\n  \"count\": 0,\n  \"base_path\": \"<src>/reference-projects\"\n}");
}

TEST_F(Workspace, EmptySourcesWriteEmptyManifestsAndFail) {
  EXPECT_FALSE(run(src.path()));
  // The manifests are written before the flow gives up, so a failed run still leaves valid JSON
  // with zero counts.
  EXPECT_EQ(manifest("documents-manifest.json"), "{\n  \"documents\": [],\n  \"count\": 0,\n  \"base_path\": \"<src>\"\n}");
  EXPECT_EQ(manifest("projects-manifest.json"), "{\n  \"projects\": [],\n  \"count\": 0,\n  \"base_path\": \"<src>\"\n}");
  EXPECT_EQ(masked(out.str()), R"(╭────────────────────────────────╮
│ Corporate Guideline Generation │
╰────────────────────────────────╯

Enumerating Corporate Documents...
[!] No documents found

Enumerating Reference Projects...
Error: No documents or projects found!
)");
}

TEST_F(Workspace, MissingSourcesMakeNothing) {
  src.write("file.md", "x");
  // A path that does not exist and a path to a file give the same message. The folder checks run
  // after each call, so either case would be caught creating something.
  for (const fs::path& sources : {src / "nothing", src / "file.md"}) {
    EXPECT_FALSE(run(sources));
    EXPECT_EQ(masked(out.str()), "Error: Sources path does not exist: " + masked(sources.string()) + "\n");
    EXPECT_FALSE(fs::exists(repo / ".guidelines-analysis"));
    EXPECT_FALSE(fs::exists(repo / ".guidelines"));
  }
}

TEST_F(Workspace, WritesNeverLeaveTheRepository) {
  src.write("docs/a.md", "x");
  src.write("reference-projects/alpha/a.py", "x");
  // A committed link for the workspace folder is refused outright.
  fs::create_symlink(other.path(), repo / ".guidelines-analysis");
  EXPECT_FALSE(run(src.path()));
  // This is the whole output, so the refusal comes before the heading and before any search. The
  // message shows the path of the link, not its target.
  EXPECT_EQ(masked(out.str()), "Error: Workspace folder leads outside the repository: <repo>/.guidelines-analysis\n");
  EXPECT_TRUE(fs::is_empty(other.path()));

  // A linked file list is not written through; the run goes on.
  fs::remove(repo / ".guidelines-analysis");
  fs::create_directories(repo / ".guidelines-analysis");
  // The target does not exist yet. Writing through the link would create stolen.json in the
  // outside folder, which the emptiness check below would notice.
  fs::create_symlink(other / "stolen.json", repo / ".guidelines-analysis/alpha-files.json");
  EXPECT_TRUE(run(src.path()));
  // The project has one file, a.py, but is reported with 0 because its list could not be written.
  // The run still succeeds.
  EXPECT_NE(masked(out.str()).find("Error: Failed to write <repo>/.guidelines-analysis/alpha-files.json: the path "
                                   "leads outside <repo>/.guidelines-analysis\n"
                                   "[ok] alpha: 0 files\n"),
            std::string::npos)
      << out.str();
  EXPECT_TRUE(fs::is_empty(other.path()));
  // The projects manifest carries the same zero, so it agrees with the console line and not with
  // the folder's content.
  EXPECT_NE(manifest("projects-manifest.json").find("\"file_count\": 0"), std::string::npos);
}

}  // namespace
}  // namespace quenz_brolt::commands::guidelines
