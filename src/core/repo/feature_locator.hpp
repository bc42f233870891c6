// The feature folder of the current git branch.
//
// The branch is read from the repository's HEAD file (no child process);
// only a HEAD this reader does not understand is asked of git
// (`git rev-parse --abbrev-ref HEAD`, under git.checkTimeout). The folder is
// the branch name without branching.prefix (kept when
// branching.directory.includes_prefix is true) under
// branching.directory.base_path ("specs"), all from memory/config.json.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "util/paths.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace quenz_brolt::core::repo {

namespace fs = std::filesystem;

// The feature folder of the branch checked out at `repo_root`, printed
// relative to the working folder when it lies below it ("specs/001-x"),
// else absolute. None without git, on a detached head, when git fails or
// times out, and unless the folder exists, lies below the base folder and
// the base folder lies inside the root. Never throws.
std::optional<fs::path> find_feature_dir(const fs::path& repo_root);
// The same with memory/config.json already parsed (any value; what is not
// an object gives the defaults), and with `repo_root` resolved already when
// `paths` is given (for the root `repo_root`).
std::optional<fs::path> find_feature_dir(const fs::path& repo_root, const nlohmann::ordered_json& config,
                                         const util::ResolvedRoot* paths = nullptr);

// The branch HEAD names at or above `repo_root`: the name of the symbolic
// ref (also when the branch has no commit yet); none on a detached head,
// without a repository, or when git, asked about an unusual HEAD, fails.
std::optional<std::string> current_branch(const fs::path& repo_root, double git_timeout_seconds = 5);

// What the HEAD file of the nearest repository at or above `start` says,
// read without git. The repository is the nearest folder holding ".git": a
// folder, or a file "gitdir: <path>" (a linked worktree, a submodule).
struct HeadFile {
  enum class Kind {
    none,      // no ".git" found, or it or its HEAD could not be read
    branch,    // "ref: refs/heads/<name>", also before the branch's first commit
    detached,  // a commit id
    unusual,   // what only git can tell: HEAD is a link, names another ref, or lives elsewhere
  };
  Kind kind = Kind::none;
  std::string branch;  // the name, for a branch
  fs::path work_tree;  // the folder holding ".git" (not for none)
  fs::path git_dir;    // the folder holding HEAD (not for none)
};
HeadFile read_head_file(const fs::path& start);

}  // namespace quenz_brolt::core::repo
