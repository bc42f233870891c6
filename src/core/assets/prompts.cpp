/*
 * Finds fragment and template files by name, derives stage order from folder listings and fills
 * placeholders in prompt text. A fragment id is tried as a file of its own first; only an
 * all-digit id falls back to the sorted listing. Listings come from one mutex-guarded cache that
 * is checked against the folder's stamp on each call. Rendering is three left-to-right passes,
 * each building a new string from the result of the one before.
 */
#include "core/assets/prompts.hpp"

#include "core/assets/templates.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/folder_walk.hpp"
#include "util/json_access.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>

namespace quenz_brolt::core::assets {

namespace fs = std::filesystem;

namespace {

constexpr util::log::Logger LOG{"quenz_brolt.core.prompts"};

// Explicit ASCII ranges keep these tests independent of the locale, and bytes of 0x80 and above
// never pass.
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_var_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_include_char(char c) { return is_var_char(c) || c == '-' || c == '.' || c == '/'; }

// The empty case needs its own test, since std::all_of is true for an empty range.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::optional<std::string> read_text(const fs::path& path, util::FileStamp* stamp = nullptr) {
  auto text = util::read_file(path, nullptr, stamp);
  if (!text) return std::nullopt;
  if (text->find('\r') == std::string::npos) return text;
  return util::universal_newlines(*text);
}

// Checks nothing itself: the name must have passed util::is_safe_name before it becomes part of a
// path.
fs::path workflow_dir(std::string_view workflow) {
  return get_assets_base() / "prompts" / std::string(workflow);
}

fs::path templates_dir() { return get_assets_base() / "templates"; }

// The fragment ids of one listing of a workflow folder; `cacheable` when
// every fragment entry was a file itself (the type of a link's target can
// change without its folder).
constexpr std::size_t LISTING_BUFFER = 16 * 1024;

struct Listing {
  std::vector<std::string> ids;
  bool cacheable = true;
};

// Throws on an open or read error instead of answering a partial list, because a missing id would
// shift the stage numbers and next stages after it.
Listing list_folder(std::string_view workflow, const fs::path& dir) {
  Listing listing;
  const util::Folder folder = util::Folder::open(dir);
  std::vector<util::FolderEntry> entries;
  int error = folder.error();
  if (folder.ok()) {
    util::FolderReader reader(LISTING_BUFFER);
    reader.entries(folder, entries, &error);
  }
  if (error != 0) {
    throw util::OsError("Cannot list prompt fragments of " + std::string(workflow) + ": " +
                        std::system_category().message(error));
  }
  for (util::FolderEntry& e : entries) {
    if (!is_fragment_file(workflow, e.name)) continue;
    struct stat st {};
    // Runs before the is_file test so that a link whose target is no file at present also bars
    // caching: the target could become one while the folder's stamp stays the same. An entry of
    // unknown type that cannot be examined is treated like a link.
    if (e.type == DT_LNK || (e.type == DT_UNKNOWN && (!folder.stat_entry(e.name, st) || S_ISLNK(st.st_mode)))) {
      listing.cacheable = false;
    }
    if (!folder.is_file(e)) continue;
    // is_fragment_file has confirmed the ".md" ending, so "01-a.md" becomes "01-a".
    e.name.resize(e.name.size() - 3);
    listing.ids.push_back(std::move(e.name));
  }
  // Folder entries come in no fixed order. By byte value "-" precedes digits and letters, which
  // puts "01-a" before "01b-b".
  std::sort(listing.ids.begin(), listing.ids.end());
  return listing;
}

// Listings kept while their folder's stamp stays as it was (a process that
// answers many stages, the tool server, lists each folder once).
struct KeptListing {
  util::FileStamp stamp;
  std::vector<std::string> ids;
};

// Fragment ids of a workflow folder, sorted; none when the folder is missing.
std::optional<std::vector<std::string>> scan_fragments(std::string_view workflow) {
  if (!util::is_safe_name(workflow)) return std::nullopt;
  const fs::path dir = workflow_dir(workflow);
  static std::mutex mutex;
  static std::map<std::string, KeptListing, std::less<>> kept;
  // Clock and stamp are both taken before the listing. If the folder changes while it is being
  // listed, the kept stamp is the older one, and the next call sees the difference and lists
  // again.
  const util::TimePoint moment = util::now();
  bool is_folder = false;
  const auto stamp = util::file_stamp(dir, &is_folder);
  // Held during the listing as well, so callers for other workflows wait too; `found` stays valid
  // only under this lock.
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = kept.find(dir.native());
  // No value means no folder, which list_fragments reports as an error; a folder without fragments
  // gives an empty list instead.
  if (!stamp || !is_folder) {
    if (found != kept.end()) kept.erase(found);
    return std::nullopt;
  }
  if (found != kept.end() && found->second.stamp == *stamp) return found->second.ids;
  Listing listing = list_folder(workflow, dir);
  // A folder changed within the clock's last ticks may change again unseen.
  if (listing.cacheable && util::is_settled(*stamp, moment)) {
    kept.insert_or_assign(dir.native(), KeptListing{*stamp, listing.ids});
  } else if (found != kept.end()) {
    // An entry still present here has an outdated stamp, so it must go when the new listing may
    // not replace it.
    kept.erase(found);
  }
  // A member of a local is not moved implicitly on return; without std::move the ids would be
  // copied.
  return std::move(listing.ids);
}

// The position of an id in the order: the id itself, or for a bare stage
// number the first id beginning with it and "-".
std::optional<std::size_t> find_in_order(const std::vector<std::string>& order, std::string_view id) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == id) return i;
  }
  // The "-" in the prefix keeps "01" from selecting "01b-x" or "012-x". An exact id has already
  // won in the loop above.
  if (all_digits(id)) {
    const std::string prefix = std::string(id) + "-";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (util::starts_with(order[i], prefix)) return i;
    }
  }
  return std::nullopt;
}

std::string fragment_not_found(std::string_view workflow, std::string_view fragment_id) {
  return "Prompt fragment not found: " + std::string(workflow) + "/" + std::string(fragment_id);
}

// Replaces every "{{include:path}}" of the text by the file's text.
std::string expand_includes(std::string_view text) {
  constexpr std::string_view OPEN = "{{include:";
  if (text.find(OPEN) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Input before `pos` is already dealt with in `out`, and each turn moves `pos` forward, so the
  // loop ends. The two scanners below work the same way.
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = text.find(OPEN, pos);
    if (start == std::string_view::npos) break;
    std::size_t end = start + OPEN.size();
    while (end < text.size() && is_include_char(text[end])) ++end;
    const std::string_view path = text.substr(start + OPEN.size(), end - start - OPEN.size());
    // Only the two braces are copied before the search resumes, so a marker starting inside a
    // malformed one is still found: in "{{include:{{include:a.md}}" the second is expanded.
    if (path.empty() || text.substr(end, 2) != "}}") {
      out.append(text.substr(pos, start + 2 - pos));
      pos = start + 2;
      continue;
    }
    out.append(text.substr(pos, start - pos));
    std::optional<std::string> included;
    if (auto file = util::resolve_inside(templates_dir(), path)) included = read_text(*file);
    if (included) {
      out.append(*included);
    } else {
      LOG.warning("Include not found: " + std::string(path));
      out.append(text.substr(start, end + 2 - start));
    }
    pos = end + 2;
  }
  out.append(text.substr(pos));
  return out;
}

// Keeps the text of every "{{if:name}}...{{/if}}" whose value is true and
// drops the others; a line end right after a marker goes with it. The first
// "{{/if}}" closes a block; an opening without one stays as written.
std::string apply_conditions(std::string_view text, const Json& variables) {
  constexpr std::string_view OPEN = "{{if:";
  constexpr std::string_view CLOSE = "{{/if}}";
  if (text.find(OPEN) == std::string_view::npos) return std::string(text);
  const auto past_marker = [&](std::size_t end) { return end < text.size() && text[end] == '\n' ? end + 1 : end; };
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = text.find(OPEN, pos);
    if (start == std::string_view::npos) break;
    std::size_t end = start + OPEN.size();
    while (end < text.size() && is_var_char(text[end])) ++end;
    const std::string name(text.substr(start + OPEN.size(), end - start - OPEN.size()));
    // Searching for the first close makes an inner opening plain text: "{{if:a}}x{{if:b}}y{{/if}}"
    // with `a` true gives "x{{if:b}}y".
    const std::size_t close = text.find(CLOSE, end);
    if (name.empty() || text.substr(end, 2) != "}}" || close == std::string_view::npos) {
      out.append(text.substr(pos, start + 2 - pos));
      pos = start + 2;
      continue;
    }
    out.append(text.substr(pos, start - pos));
    // Variables that are not a mapping make every condition false, so all complete blocks are
    // dropped.
    const auto it = variables.is_object() ? variables.find(name) : variables.end();
    if (it != variables.end() && util::truthy(*it)) {
      // The close marker cannot begin before `body`, even when a line end was skipped, so the
      // length below never wraps; an empty block gives zero.
      const std::size_t body = past_marker(end + 2);
      out.append(text.substr(body, close - body));
    }
    pos = past_marker(close + CLOSE.size());
  }
  out.append(text.substr(pos));
  return out;
}

constexpr std::string_view SHELL_FORM = "|shell";

// Replaces every "{{name}}" and "{{name|shell}}" whose name the mapping holds.
std::string fill_variables(std::string_view text, const Json& variables) {
  if (!variables.is_object() || variables.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = text.find("{{", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = start + 2;
    while (end < text.size() && is_var_char(text[end])) ++end;
    const std::string name(text.substr(start + 2, end - start - 2));
    // `end` is at most text.size(), where substr answers an empty view rather than throwing, so an
    // unfinished "{{x" at the end simply fails the tests.
    const bool shell = text.substr(end, SHELL_FORM.size()) == SHELL_FORM;
    if (shell) end += SHELL_FORM.size();
    if (name.empty() || text.substr(end, 2) != "}}") {
      // Not a variable; go on after the first brace so "{{{x}}" still fills {{x}}.
      out.append(text.substr(pos, start + 1 - pos));
      pos = start + 1;
      continue;
    }
    out.append(text.substr(pos, start - pos));
    const auto it = variables.find(name);
    if (it != variables.end()) {
      out.append(shell ? util::shell_quote(util::py_str(*it)) : util::py_str(*it));
    } else {
      out.append(text.substr(start, end + 2 - start));
    }
    pos = end + 2;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace


bool is_fragment_file(std::string_view workflow, std::string_view file_name) {
  // The ending is tested before the cut; for a name shorter than three characters the subtraction
  // would wrap.
  return util::is_safe_name(workflow) && util::ends_with(file_name, ".md") &&
         detail::is_fragment_id(file_name.substr(0, file_name.size() - 3));
}

namespace detail {

bool is_fragment_id(std::string_view id) {
  // The shortest id is like "01-a", and the size test also guards the indexing. In "01b-input" the
  // scan stops at index 3 on "-" and a letter follows; "01b-" fails because nothing does. What
  // comes later is held only to is_safe_name.
  if (!util::is_safe_name(id) || id.size() < 4 || !is_digit(id[0]) || !is_digit(id[1])) return false;
  std::size_t i = 2;
  while (i < id.size() && is_lower_alnum(id[i])) ++i;
  return i + 1 < id.size() && id[i] == '-' && is_lower_alnum(id[i + 1]);
}

}  // namespace detail

std::optional<fs::path> direct_fragment_file(std::string_view workflow, std::string_view fragment_id) {
  if (!util::is_safe_name(workflow) || !util::is_safe_name(fragment_id)) return std::nullopt;
  return workflow_dir(workflow) / (std::string(fragment_id) + ".md");
}

FragmentText read_prompt_fragment(std::string_view workflow, std::string_view fragment_id) {
  const auto direct = direct_fragment_file(workflow, fragment_id);
  if (!direct) throw util::NotFoundError(fragment_not_found(workflow, fragment_id));
  FragmentText out;
  // An existing "03.md" wins over "03-x.md". `file` records which one was read, and
  // load_parsed_fragment relies on it when deciding what to keep.
  if (auto text = read_text(*direct, &out.stamp)) {
    out.text = std::move(*text);
    out.file = *direct;
    return out;
  }
  if (all_digits(fragment_id)) {
    if (auto order = scan_fragments(workflow)) {
      if (auto i = find_in_order(*order, fragment_id)) {
        fs::path file = workflow_dir(workflow) / ((*order)[*i] + ".md");
        // A listed file may be gone by now; that ends in the same NotFoundError as an unknown id.
        if (auto text = read_text(file, &out.stamp)) {
          out.text = std::move(*text);
          out.file = std::move(file);
          return out;
        }
      }
    }
  }
  throw util::NotFoundError(fragment_not_found(workflow, fragment_id));
}

std::string get_prompt_fragment(std::string_view workflow, std::string_view fragment_id) {
  return read_prompt_fragment(workflow, fragment_id).text;
}

std::vector<std::string> get_stage_order(std::string_view workflow) {
  auto order = scan_fragments(workflow);
  return order ? std::move(*order) : std::vector<std::string>{};
}

std::optional<std::string> get_next_stage(std::string_view workflow, std::string_view fragment_id) {
  const std::vector<std::string> order = get_stage_order(workflow);
  const auto i = find_in_order(order, fragment_id);
  if (!i) throw util::NotFoundError(fragment_not_found(workflow, fragment_id));
  // With "01-a" and "02-b", "01" resolves to index 0 and gives "02-b", while "02-b" is last and
  // gives nothing.
  if (*i + 1 >= order.size()) return std::nullopt;
  return order[*i + 1];
}

std::vector<std::string> list_fragments(std::string_view workflow) {
  auto order = scan_fragments(workflow);
  if (!order) throw util::NotFoundError("No prompt folder for workflow: " + std::string(workflow));
  return std::move(*order);
}

std::string load_template(std::string_view name) {
  if (util::is_safe_name(name)) {
    if (auto text = read_text(templates_dir() / std::string(name))) return *text;
  }
  throw util::NotFoundError("Template not found: " + std::string(name));
}

std::optional<ArtifactTemplate> first_artifact_template(const Json& output) {
  const Json* artifacts = util::member(output, "artifacts_expected");
  if (artifacts == nullptr || !artifacts->is_array() || artifacts->empty()) return std::nullopt;
  const Json& first = artifacts->front();
  if (!first.is_string() || first.get_ref<const std::string&>().empty()) return std::nullopt;
  const std::string& output_file = first.get_ref<const std::string&>();
  const auto slash = output_file.rfind('/');
  // "out/spec.md" is looked up as "spec-template.md"; a name without ".md" is looked up unchanged.
  const std::string name = util::replace_all(
      slash == std::string::npos ? std::string_view(output_file) : std::string_view(output_file).substr(slash + 1),
      ".md", "-template.md");
  try {
    return ArtifactTemplate{output_file, load_template(name)};
  } catch (const util::NotFoundError&) {
    // Only a missing template, or a derived name that load_template refuses, counts as none; other
    // errors pass on.
    return std::nullopt;
  }
}

std::string render_prompt(std::string_view text, const Json& variables) {
  // Includes go first so that their own conditions and variables take effect. Variables go last so
  // that a value containing "{{if:x}}" or an include marker stays plain text.
  return fill_variables(apply_conditions(expand_includes(text), variables), variables);
}

}  // namespace quenz_brolt::core::assets
