#include "core/analysis/git.hpp"

#include "core/repo/feature_locator.hpp"
#include "core/store/state.hpp"
#include "util/files.hpp"
#include "util/git_run.hpp"
#include "util/process.hpp"
#include "util/pytext.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace quenz_brolt::core::analysis::git {

namespace {

util::ProcessResult git(const std::vector<std::string>& args) {
  util::GitOptions options;
  options.timeout = GIT_TIMEOUT;
  return util::run_git(args, options);
}

std::optional<std::string> env_branch() {
  const char* value = std::getenv(ANALYSIS_BRANCH_ENV);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool started(const util::ProcessResult& r) { return r.ran() || r.status == util::ProcessStatus::TimedOut; }

// Whether a git program is on PATH, as run_git would find one. The program
// found is remembered with the PATH it was found on and checked again with
// one look at it, so a process that asks often looks along PATH once.
bool git_on_path() {
  static std::mutex mutex;
  static std::optional<std::pair<std::string, fs::path>> found;  // PATH, program
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env != nullptr ? path_env : "";
  const std::lock_guard<std::mutex> lock(mutex);
  if (found && found->first == path && ::access(found->second.c_str(), X_OK) == 0 &&
      util::is_regular_file(found->second)) {
    return true;
  }
  found.reset();
  const auto program = util::which("git");
  if (program) found.emplace(path, *program);
  return program.has_value();
}

// Variables that tell git where the repository is, or how far to look.
constexpr const char* GIT_LOCATION_ENV[] = {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_CEILING_DIRECTORIES",
                                            "GIT_DISCOVERY_ACROSS_FILESYSTEM"};

// Whether a git folder holds, itself or in the folder its "commondir" names,
// the "objects" and "refs" folders git requires of a repository.
bool has_objects_and_refs(const fs::path& git_dir) {
  fs::path common = git_dir;
  if (const auto text = util::read_file(git_dir / "commondir")) {
    const fs::path named(util::py_strip(*text));
    common = named.is_absolute() ? named : git_dir / named;
  }
  return util::is_directory(common / "objects") && util::is_directory(common / "refs");
}

// The current folder's HEAD read from the files, where git would answer the
// same: a branch or a detached head of the nearest repository. None where
// only git can tell: git's location variables are set, HEAD is unusual, the
// folder lies inside the git folder or on another file system than the work
// tree, another user owns the work tree or the git folder (git then asks
// safe.directory), or the git folder is no repository. Without a git to run
// git cannot answer either, so neither do the files.
std::optional<repo::HeadFile> head_without_git() {
  for (const char* name : GIT_LOCATION_ENV) {
    if (std::getenv(name) != nullptr) return std::nullopt;
  }
  if (!git_on_path()) return std::nullopt;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  repo::HeadFile head = repo::read_head_file(cwd);
  if (head.kind != repo::HeadFile::Kind::branch && head.kind != repo::HeadFile::Kind::detached) return std::nullopt;
  for (const fs::path& part : cwd.lexically_relative(head.work_tree)) {
    if (part == ".git") return std::nullopt;
  }
  struct stat here {};
  struct stat top {};
  struct stat dir {};
  if (::stat(cwd.c_str(), &here) != 0 || ::stat(head.work_tree.c_str(), &top) != 0 ||
      ::stat(head.git_dir.c_str(), &dir) != 0) {
    return std::nullopt;
  }
  const uid_t me = ::geteuid();
  if (here.st_dev != top.st_dev || top.st_uid != me || dir.st_uid != me) return std::nullopt;
  if (!has_objects_and_refs(head.git_dir)) return std::nullopt;
  return head;
}

}  // namespace

bool is_git_repo() {
  if (head_without_git()) return true;
  const auto r = git({"rev-parse", "--is-inside-work-tree"});
  return r.ok() && util::ascii_lower(util::py_strip(r.out)) == "true";
}

std::string get_current_branch() {
  if (auto branch = env_branch()) return *branch;
  if (auto head = head_without_git()) {
    if (head->kind == repo::HeadFile::Kind::detached) throw DetachedHeadError();
    return std::move(head->branch);
  }
  const auto r = git({"rev-parse", "--abbrev-ref", "HEAD"});
  if (r.status == util::ProcessStatus::TimedOut) throw GitNotAvailableError("Git command timed out");
  if (!started(r)) throw GitNotAvailableError("Git is not installed");
  if (!r.ok()) {
    // A repository without commits has no HEAD commit, but HEAD still names
    // the branch it is on.
    const auto unborn = git({"symbolic-ref", "--quiet", "--short", "HEAD"});
    if (unborn.ok()) {
      const std::string name = util::py_strip(unborn.out);
      if (!name.empty()) return name;
    }
    throw GitNotAvailableError("Failed to get current branch: " + r.err);
  }
  std::string branch = util::py_strip(r.out);
  if (branch == "HEAD") throw DetachedHeadError();
  return branch;
}

bool branch_exists(std::string_view branch_name) {
  const auto r = git({"rev-parse", "--verify", "--quiet", "--end-of-options",
                      "refs/heads/" + std::string(branch_name)});
  return r.ok();
}

std::pair<bool, std::string> create_and_checkout_branch(std::string_view branch_name) {
  if (!is_git_repo()) return {false, "Not inside a git repository"};
  const std::string name(branch_name);
  if (branch_exists(name)) return {false, "Branch '" + name + "' already exists"};
  const auto r = git({"checkout", "-b", name});
  if (r.status == util::ProcessStatus::TimedOut) return {false, "Git command timed out"};
  if (!r.ok()) return {false, "Failed to create branch: " + (started(r) ? r.err : std::string("git not found"))};
  set_analysis_branch_env(name);
  return {true, "Created and checked out branch: " + name};
}

bool is_analysis_branch(std::string_view branch) { return util::starts_with(branch, ANALYSIS_BRANCH_PREFIX); }

std::optional<std::string> folder_name_of_branch(std::string_view branch) {
  if (!is_analysis_branch(branch)) return std::nullopt;
  const std::string_view folder = branch.substr(ANALYSIS_BRANCH_PREFIX.size());
  if (!is_plain_folder_name(folder)) return std::nullopt;
  return std::string(folder);
}

bool is_on_analysis_branch() {
  try {
    return is_analysis_branch(get_current_branch());
  } catch (const DetachedHeadError&) {
  } catch (const GitNotAvailableError&) {
  }
  return false;
}

std::optional<std::string> get_folder_name_from_branch() {
  try {
    return folder_name_of_branch(get_current_branch());
  } catch (const DetachedHeadError&) {
  } catch (const GitNotAvailableError&) {
  }
  return std::nullopt;
}

std::string build_analysis_branch_name(std::string_view project_name, std::string_view timestamp) {
  return std::string(ANALYSIS_BRANCH_PREFIX) + std::string(project_name) + "-" + std::string(timestamp);
}

void set_analysis_branch_env(std::string_view branch_name) {
  ::setenv(ANALYSIS_BRANCH_ENV, std::string(branch_name).c_str(), 1);
}

void clear_analysis_branch_env() { ::unsetenv(ANALYSIS_BRANCH_ENV); }

fs::path find_current_analysis_folder() {
  if (is_git_repo() && is_on_analysis_branch()) {
    if (const auto name = get_folder_name_from_branch()) {
      const fs::path folder = fs::path(".analysis") / *name;
      std::error_code ec;
      if (fs::exists(folder, ec)) return folder;
    }
  }
  return store::find_latest_analysis_folder();
}

bool is_plain_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string ref_safe_name(std::string_view project_name) {
  // Besides what git refuses in a ref, the characters a shell reads: the
  // folder name is printed into command lines of the analysis prompts.
  constexpr std::string_view REPLACED = " ~^:?*[\\'\"$`;&|<>(){}!#";
  std::string out;
  out.reserve(project_name.size());
  for (std::size_t i = 0; i < project_name.size(); ++i) {
    const char c = project_name[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || REPLACED.find(c) != std::string_view::npos ||
        (c == '@' && i + 1 < project_name.size() && project_name[i + 1] == '{')) {
      out += '-';
    } else if (c == '.' && !out.empty() && out.back() == '.') {
      // ".." folds to "."
    } else {
      out += c;
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    while (!out.empty() && (out.front() == '.' || out.front() == '-')) {
      out.erase(0, 1);
      changed = true;
    }
    while (!out.empty() && out.back() == '.') {
      out.pop_back();
      changed = true;
    }
    if (util::ends_with(out, ".lock")) {
      out.resize(out.size() - 5);
      changed = true;
    }
  }
  return out.empty() ? "project" : out;
}

}  // namespace quenz_brolt::core::analysis::git
