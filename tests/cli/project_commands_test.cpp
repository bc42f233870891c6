/*
 * Runs the real program as a child process inside a throwaway git repository and checks its exit
 * status, both output streams and the files it leaves behind. The tests pass arguments with
 * options from in() to run_program, parse the manifest and compare the progress text after
 * timeless() has removed the varying time. The terminal test goes through run_on_terminal instead,
 * as it needs standard error on a pseudo terminal while standard output is still captured.
 */
#include "support/support.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace quenz_brolt {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::run_program;
using testing::RunOptions;
using testing::TempDir;

// An empty sub is handled apart because joining a path with "" would add a trailing slash to the
// working folder.
RunOptions in(const GitRepo& repo, const std::string& sub = "") {
  RunOptions o;
  o.cwd = sub.empty() ? repo.path() : repo.path() / sub;
  o.env = testing::git_env(repo.home());
  return o;
}

// Keeps the manifest's order, so the comparisons below check the sorting as well as the names.
std::vector<std::string> paths(const util::Json& manifest) {
  std::vector<std::string> out;
  for (const auto& e : manifest["files"]) out.push_back(e["path"].get<std::string>());
  return out;
}

// The progress text with the closing line's time replaced by "T".
std::string timeless(std::string text) {
  // Searches from the end, so an earlier " in " is left alone: "16 B in 0.02 s" becomes "16 B in T
  // s". Text without " in ", or without " s" after it, comes back unchanged.
  const auto at = text.rfind(" in ");
  const auto end = at == std::string::npos ? at : text.find(" s", at + 4);
  if (end != std::string::npos) text.replace(at + 4, end - at - 4, "T");
  return text;
}

// Runs the program with standard error on a terminal and standard output
// captured; answers the exit status (-1 when it did not exit) and standard output.
std::pair<int, std::string> run_on_terminal(const std::vector<std::string>& args, const RunOptions& options,
                                            int terminal) {
  // The argument and environment arrays are built before the fork, so the child has little left to
  // do but redirect, change folder and exec. The pointers in argv and envp lead into words and
  // env, which must not grow or change once the pointers are taken.
  const std::string program = testing::program_path().string();
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(terminal, 2);
    ::close(out[0]);
    // Leaves through _exit, so the forked copy of the test program runs no exit handlers and
    // flushes no inherited buffers. Status 127 follows the shell's convention for a command that
    // could not be run.
    if (::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its own write end by now; otherwise read would never report the end of
  // the output. Reading comes before waitpid because a child that fills the pipe would block for
  // ever if the parent waited first.
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, answer};
}

// Commits two small files afresh for each test. Their sizes are 9 and 7 bytes, which is where the
// "16 B" in the expected progress lines comes from; changing the contents means changing those
// lines.
class EnumerateProjectCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/app.py", "print(1)\n");
    repo.write("README.md", "# demo\n");
    repo.commit();
  }
  GitRepo repo;
};

TEST_F(EnumerateProjectCommand, ManifestOnStdoutProgressOnStderr) {
  const auto r = run_program({"enumerate-project"}, in(repo));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(timeless(r.err),
            "Using git ls-files for enumeration (respects .gitignore)\nEnumerated 2 files (0 skipped), 16 B in T s\n");
  ASSERT_EQ(r.out.back(), '\n');
  const util::Json manifest = util::parse_json(r.out);
  EXPECT_EQ(paths(manifest), (std::vector<std::string>{"README.md", "src/app.py"}));
  EXPECT_EQ(manifest["scan_info"]["project_path"], repo.path().string());

  // Scanning src makes the listed paths relative to src, hence "app.py". The file has 9 bytes
  // against a limit of 3, and still appears in the manifest with a reason for being skipped.
  const auto quiet = run_program({"enumerate-project", "src", "--quiet", "--max-file-size", "3"}, in(repo));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  const util::Json sub = util::parse_json(quiet.out);
  EXPECT_EQ(paths(sub), std::vector<std::string>{"app.py"});
  EXPECT_EQ(sub["files"][0]["skip_reason"], "exceeds_max_size");
  EXPECT_EQ(sub["scan_info"]["max_file_size_bytes"], 3);
}

// With --output the progress text moves to standard output and standard error stays empty. The
// second argument list runs from src, so both ".." and the output path must be resolved against
// the working folder to reach the same file.
TEST_F(EnumerateProjectCommand, OutputFileInsideTheRepository) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"enumerate-project", "--output", ".analysis/demo/data/project-manifest.json"},
        std::vector<std::string>{"enumerate-project", "..", "--output=../.analysis/demo/data/project-manifest.json"}}) {
    SCOPED_TRACE(args.back());
    const auto r = run_program(args, in(repo, args[1] == ".." ? "src" : ""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(timeless(r.out),
              "Using git ls-files for enumeration (respects .gitignore)\nEnumerated 2 files (0 skipped), 16 B in T s\n");
    EXPECT_EQ(r.err, "");
    const std::string written = repo.dir().read(".analysis/demo/data/project-manifest.json");
    // The manifest file has no final newline, unlike the manifest on standard output.
    EXPECT_NE(written.back(), '\n');
    EXPECT_EQ(paths(util::parse_json(written)), (std::vector<std::string>{"README.md", "src/app.py"}));
    // Removed so that the second round cannot pass on the file written by the first.
    fs::remove_all(repo.path() / ".analysis");
  }
  const auto quiet = run_program({"enumerate-project", "--quiet", "--output", "m.json"}, in(repo));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(repo.dir().exists("m.json"));
}

// On a terminal the count stays on one line, rewritten in place, and the
// closing line takes its place: two lines in all, however fast the scan.
TEST_F(EnumerateProjectCommand, OneLineInPlaceOnATerminal) {
  // Empty files raise the count to 302 but leave the total at 16 B.
  for (int i = 0; i < 300; ++i) repo.write("lib/f" + std::to_string(i) + ".py", "");
  repo.commit();
  testing::PseudoTerminal pty;
  ASSERT_GE(pty.terminal(), 0);
  // The checks below split on carriage returns, so the terminal must not turn each newline into a
  // carriage return and a newline.
  ASSERT_TRUE(pty.make_raw());
  RunOptions options = in(repo);
  options.env.emplace_back("NO_COLOR", "1");
  const auto [status, out] = run_on_terminal({"enumerate-project"}, options, pty.terminal());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(paths(util::parse_json(out)).size(), 302u);
  const std::string shown = pty.written();
  const std::string first = "Using git ls-files for enumeration (respects .gitignore)\n";
  // A backward search starting at position 0 can match only there, so this is a prefix test.
  ASSERT_EQ(shown.rfind(first, 0), 0u) << shown;
  std::string rest = shown.substr(first.size());
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.find('\n'), rest.size() - 1) << shown;
  rest.pop_back();
  // Walks the pieces between carriage returns. For "\rScanned A\rScanned B\rEnumerated C  " it
  // skips the leading one, checks the two counts and stops with start at "Enumerated". A fast scan
  // may show no count, and then the loop body does not run.
  std::size_t start = rest.empty() || rest.front() != '\r' ? 0 : 1;
  for (std::size_t end; (end = rest.find('\r', start)) != std::string::npos; start = end + 1) {
    EXPECT_EQ(rest.compare(start, 8, "Scanned "), 0) << rest.substr(start, end - start);
  }
  // Trailing blanks are dropped, as the closing line may be padded to cover a longer count.
  std::string closing = rest.substr(start);
  while (!closing.empty() && closing.back() == ' ') closing.pop_back();
  EXPECT_EQ(timeless(closing), "Enumerated 302 files (0 skipped), 16 B in T s");
}

// Two links tempt the program to write outside the repository: a folder link that leads out, and a
// file link whose target does not exist yet. Messages about the project path show it in absolute
// form, while those about the output file repeat the argument as typed.
TEST_F(EnumerateProjectCommand, RefusedPathsAndOutputFiles) {
  TempDir outside;
  fs::create_directory_symlink(outside.path(), repo.path() / "escape");
  fs::create_symlink(outside / "dangling.json", repo.path() / "dangling.json");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string root = repo.path().string();
  const Case cases[] = {
      {{"enumerate-project", "missing"}, "Error: Project path does not exist: " + root + "/missing\n"},
      {{"enumerate-project", "README.md"}, "Error: Project path is not a directory: " + root + "/README.md\n"},
      {{"enumerate-project", "--output", (outside / "m.json").string()},
       "Error: Output file must be inside the repository root: " + (outside / "m.json").string() + "\n"},
      {{"enumerate-project", "--output", "../m.json"},
       "Error: Output file must be inside the repository root: ../m.json\n"},
      {{"enumerate-project", "--output", "escape/m.json"},
       "Error: Output file must be inside the repository root: escape/m.json\n"},
      {{"enumerate-project", "--output", "dangling.json"},
       "Error: Output file must be inside the repository root: dangling.json\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto r = run_program(c.args, in(repo));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // A refusal must come before any writing: no target may have appeared, and the link must still
  // be a link rather than a file put in its place.
  EXPECT_FALSE(outside.exists("m.json"));
  EXPECT_FALSE(outside.exists("dangling.json"));
  EXPECT_TRUE(fs::is_symlink(repo.path() / "dangling.json"));
  EXPECT_FALSE(util::path_exists(repo.path().parent_path() / "m.json"));

  // A usage error is held only to a non-zero status and the start of its message.
  const auto usage = run_program({"enumerate-project", "--max-file-size", "-1"}, in(repo));
  EXPECT_NE(usage.status, 0);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err.rfind("Error: --max-file-size", 0), 0u) << usage.err;
}

}  // namespace
}  // namespace quenz_brolt
