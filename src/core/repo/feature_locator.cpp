/*
 * Turns the checked-out branch of a repository into the path of an existing feature folder.
 * find_git_dir locates the git folder, read_head_file classifies its HEAD, current_branch starts
 * git only for the unusual kind, and find_feature_dir joins the branch name, less its prefix, to
 * the configured base path. Failures travel as empty optionals or as a Kind, and find_feature_dir
 * catches the exceptions still thrown on the way. Nothing is cached, so a second call reads HEAD
 * again.
 */
#include "core/repo/feature_locator.hpp"

#include "core/repo/config.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/git_run.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>
#include <utility>

namespace quenz_brolt::core::repo {

namespace {

using util::Json;

constexpr util::log::Logger LOG{"quenz_brolt.core.feature_locator"};

constexpr std::string_view DEFAULT_PREFIX = "feature/";
constexpr std::string_view DEFAULT_BASE_PATH = "specs";
constexpr std::string_view HEADS = "refs/heads/";

// Works on the text alone, so links are not followed. When the working folder cannot be read the
// path stays relative; the walk in find_git_dir still ends, because taking parents finally leaves
// an empty path.
fs::path absolute_of(const fs::path& path) {
  if (path.is_absolute()) return path.lexically_normal();
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return (ec ? path : cwd / path).lexically_normal();
}

// Git's own trimming of a one-line file: trailing white space goes.
std::string trimmed(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t')) {
    --end;
  }
  return std::string(text.substr(0, end));
}

struct GitDir {
  fs::path work_tree;
  fs::path git_dir;
};

// The git folder of the nearest repository at or above `start`: a ".git"
// folder, or the folder a ".git" file points to ("gitdir: <path>").
std::optional<GitDir> find_git_dir(const fs::path& start) {
  fs::path dir = absolute_of(start);
  std::error_code ec;
  while (true) {
    const fs::path dot_git = dir / ".git";
    // With an error code, a missing or unreadable entry does not throw; it is neither folder nor
    // regular file, so the walk climbs on. Links are followed, so a ".git" link to a folder counts
    // as a folder.
    const auto status = fs::status(dot_git, ec);
    if (fs::is_directory(status)) return GitDir{dir, dot_git};
    if (fs::is_regular_file(status)) {
      const auto text = util::read_file(dot_git);
      if (!text) return std::nullopt;
      const std::string line = trimmed(*text);
      constexpr std::string_view KEY = "gitdir: ";
      // A ".git" file without a usable target ends the search; climbing on would pick an enclosing
      // repository and report its branch instead.
      if (!util::starts_with(line, KEY) || line.size() == KEY.size()) return std::nullopt;
      const fs::path target(line.substr(KEY.size()));
      // A relative target counts from the folder holding the ".git" file: "gitdir:
      // ../.git/modules/sub" in /r/sub gives /r/.git/modules/sub.
      return GitDir{dir, target.is_absolute() ? target : (dir / target).lexically_normal()};
    }
    // Tested after the lookup, so "/.git" is tried as well before the walk gives up at "/".
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

bool is_hex_id(std::string_view text) {
  // Git ids have 40 hex digits with SHA-1 and 64 with SHA-256. Upper-case digits do not match, so
  // such a HEAD stays unusual and is left to git.
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What git itself answers for the branch; none when it fails or says HEAD.
std::optional<std::string> ask_git(const fs::path& repo_root, double timeout_seconds) {
  const std::vector<std::string> args{"rev-parse", "--abbrev-ref", "HEAD"};
  util::GitOptions options;
  options.cwd = repo_root;
  options.timeout = util::git_timeout_from_seconds(timeout_seconds);
  const auto result = util::run_git(args, options);
  if (!result.ok()) {
    LOG.debug("Could not read the current branch: " + util::git_failure_text(args, result));
    return std::nullopt;
  }
  std::string branch = util::py_strip(result.out);
  // On a detached head git prints the word HEAD itself; taken as a branch it would lead to a
  // folder of that name.
  if (branch.empty() || branch == "HEAD") return std::nullopt;
  return branch;
}

// A text member of the branching settings, or the default.
std::string text_setting(const Json* section, std::string_view key, std::string_view fallback) {
  const Json* value = section ? util::member(*section, key) : nullptr;
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

}  // namespace

HeadFile read_head_file(const fs::path& start) {
  HeadFile head;
  const auto found = find_git_dir(start);
  if (!found) return head;
  const fs::path file = found->git_dir / "HEAD";
  std::error_code ec;
  // symlink_status looks at the link itself, where status would report its target and the link
  // would go unnoticed.
  const bool link = fs::is_symlink(fs::symlink_status(file, ec));
  const auto text = link ? std::nullopt : util::read_file(file);
  // Returns before the paths are filled in, which keeps them empty for Kind::none.
  if (!link && !text) return head;
  head.work_tree = found->work_tree;
  head.git_dir = found->git_dir;
  // The starting assumption, narrowed below only by content that is fully understood; whatever
  // matches neither form therefore reaches git.
  head.kind = HeadFile::Kind::unusual;
  if (link) return head;
  const std::string content = trimmed(*text);
  if (is_hex_id(content)) {
    head.kind = HeadFile::Kind::detached;
  } else if (util::starts_with(content, "ref:")) {
    std::string_view ref(content);
    ref.remove_prefix(4);
    while (!ref.empty() && (ref.front() == ' ' || ref.front() == '\t')) ref.remove_prefix(1);
    // ".invalid" is the placeholder of ref stores that keep HEAD elsewhere.
    if (util::starts_with(ref, HEADS) && ref.size() > HEADS.size() && ref.substr(HEADS.size()) != ".invalid") {
      head.kind = HeadFile::Kind::branch;
      // "ref: refs/heads/feature/001-x" loses "ref:", the blank and "refs/heads/", which leaves
      // "feature/001-x".
      head.branch = std::string(ref.substr(HEADS.size()));
    }
  }
  return head;
}

std::optional<std::string> current_branch(const fs::path& repo_root, double git_timeout_seconds) {
  HeadFile head = read_head_file(repo_root);
  switch (head.kind) {
    case HeadFile::Kind::branch:
      // A plain return of a member would copy the string; `head` is not used afterwards.
      return std::move(head.branch);
    case HeadFile::Kind::unusual:
      return ask_git(repo_root, git_timeout_seconds);
    case HeadFile::Kind::none:
    case HeadFile::Kind::detached:
      break;
  }
  return std::nullopt;
}

std::optional<fs::path> find_feature_dir(const fs::path& repo_root) {
  Json config = Json::object();
  if (auto text = util::read_file(repo_root / CONFIG_PATH)) {
    try {
      // Assigned only once parsing has succeeded, so after a missing or broken file `config` is
      // still the empty object.
      config = util::parse_json(*text);
    } catch (const util::InvalidValueError&) {
      // Unparsable configuration: the defaults apply.
    }
  }
  return find_feature_dir(repo_root, config);
}

std::optional<fs::path> find_feature_dir(const fs::path& repo_root, const Json& config,
                                         const util::ResolvedRoot* given_paths) {
  try {
    const auto branch = current_branch(repo_root, Config::from_document(config).git_check_timeout);
    if (!branch) return std::nullopt;

    const Json* branching = util::member(config, "branching");
    const Json* directory = branching ? util::member(*branching, "directory") : nullptr;
    const std::string prefix = text_setting(branching, "prefix", DEFAULT_PREFIX);
    const Json* includes = directory ? util::member(*directory, "includes_prefix") : nullptr;
    const bool keep_prefix = includes != nullptr && util::truthy(*includes);
    const std::string base_path = text_setting(directory, "base_path", DEFAULT_BASE_PATH);

    std::string name = *branch;
    // With the default prefix "feature/001-x" becomes "001-x", while "main" does not start with it
    // and stays whole. A branch equal to the prefix leaves nothing, and an empty name would stand
    // for the base folder itself.
    if (!keep_prefix && util::starts_with(name, prefix)) name.erase(0, prefix.size());
    if (name.empty()) return std::nullopt;

    std::optional<util::ResolvedRoot> own_paths;
    // `paths` may refer to the object held in `own_paths`, which is declared outside this line so
    // that it lives as long as the reference.
    const util::ResolvedRoot& paths = given_paths != nullptr ? *given_paths : own_paths.emplace(repo_root);
    const auto base = paths.resolve_inside(base_path);
    if (!base) return std::nullopt;
    // The folder lies inside the base folder, so inside the root too.
    const auto folder = name.find('\0') == std::string::npos ? paths.resolve(*base / name) : std::nullopt;
    // The name comes from the HEAD text unchecked, so it may be "." or hold ".."; comparing the
    // resolved folder demands a real descendant of the base.
    if (!folder || *folder == *base || !util::relative_to(*folder, *base) || !util::is_directory(*folder)) {
      return std::nullopt;
    }

    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    const auto below_cwd = ec ? std::nullopt : util::relative_to(*base, paths.real_path(cwd));
    // Built from `name` rather than from the resolved folder, so the branch's own spelling is
    // shown. With base /r/specs, working in /r gives "specs/001-x"; working in /r/src gives
    // "/r/specs/001-x".
    const fs::path shown = below_cwd ? fs::path(*below_cwd) / name : *base / name;
    return fs::path(util::display_path(shown.lexically_normal()));
  } catch (const std::exception& e) {
    LOG.debug(std::string("Could not find the feature folder: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace quenz_brolt::core::repo
