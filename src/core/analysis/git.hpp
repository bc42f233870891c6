// Git branch operations of the analysis workflow: the work-tree test, the
// current branch, branch creation, and the mapping between an analysis
// branch "analysis/<folder>" and its folder ".analysis/<folder>".
//
// The work-tree test and the current branch read the repository's HEAD
// file (as the feature lookup does, linked worktrees included) wherever git
// would answer the same, and ask git only for what the files cannot tell.
// Every git call goes through util::run_git in the current folder with a
// 30-second time-out. The environment variable TALLWEN_ANALYSIS_BRANCH,
// when set and not empty, names the current analysis branch and replaces
// asking git; a successful branch creation sets it for this process and
// its children.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quenz_brolt::core::analysis::git {

namespace fs = std::filesystem;

inline constexpr const char* ANALYSIS_BRANCH_ENV = "TALLWEN_ANALYSIS_BRANCH";
inline constexpr std::string_view ANALYSIS_BRANCH_PREFIX = "analysis/";
inline constexpr std::chrono::seconds GIT_TIMEOUT{30};

// git reports no current branch.
class DetachedHeadError : public std::runtime_error {
 public:
  DetachedHeadError() : std::runtime_error("Git is in detached HEAD state") {}
};

// The current branch cannot be asked of git: git missing, failing or too slow.
class GitNotAvailableError : public std::runtime_error {
 public:
  explicit GitNotAvailableError(const std::string& message) : std::runtime_error(message) {}
};

// Whether the current folder lies inside a git work tree (false inside .git).
bool is_git_repo();

// The current branch: the environment variable when set, else git's answer.
// A repository without commits answers the branch it will create. Raises
// DetachedHeadError on a detached head, GitNotAvailableError when git
// cannot start ("Git is not installed"), fails ("Failed to get current
// branch: " and git's error output) or times out ("Git command timed out").
std::string get_current_branch();

// Whether a local branch of that name exists (refs/heads/<name>; a tag or a
// commit id of the same name does not count).
bool branch_exists(std::string_view branch_name);

// Creates the branch from the current head and checks it out; on success
// sets the environment variable. (false, message) when outside a
// repository, when the branch exists, when git fails or times out.
std::pair<bool, std::string> create_and_checkout_branch(std::string_view branch_name);

// Whether the current branch begins with "analysis/"; false on a detached
// head or when git cannot tell.
bool is_on_analysis_branch();

// The analysis folder name of the current branch: the part behind
// "analysis/". None when not on an analysis branch, when git cannot tell,
// or when that part is not a plain folder name (see is_plain_folder_name).
std::optional<std::string> get_folder_name_from_branch();

// The same two answers for a branch name already known.
bool is_analysis_branch(std::string_view branch);
std::optional<std::string> folder_name_of_branch(std::string_view branch);

// "analysis/" + project name + "-" + time stamp, unchanged.
std::string build_analysis_branch_name(std::string_view project_name, std::string_view timestamp);

void set_analysis_branch_env(std::string_view branch_name);
// Removes the variable when present.
void clear_analysis_branch_env();

// ".analysis/<folder>" of the current analysis branch when that folder
// exists, else the state store's newest analysis folder (its NotFoundError
// passes through).
fs::path find_current_analysis_folder();

// A name that stays one folder inside ".analysis": not empty, not "." or
// "..", without "/", "\" or NUL.
bool is_plain_folder_name(std::string_view name);

// A project folder name made usable as part of a branch name and of command
// lines: blanks, control characters, ~^:?*[\ (and the @ of "@{") and the
// shell's '"$`;&|<>(){}!# become "-", runs of dots fold to one, leading dots
// and hyphens and trailing dots and ".lock" go; "project" when nothing is left.
std::string ref_safe_name(std::string_view project_name);

}  // namespace quenz_brolt::core::analysis::git
