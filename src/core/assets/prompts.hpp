// The prompt library: stage fragments under `prompts/<workflow>/<id>.md` and
// artifact templates under `templates/` of the asset tree, and placeholder
// filling.
//
// Workflow ids, fragment ids and template names come from agents: a name
// outside [a-z0-9][a-z0-9._-]* or holding ".." is never looked up; it is
// simply not found.
#pragma once

#include "util/files.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::core::assets {

using Json = nlohmann::ordered_json;

// The fragment's full text (front matter included, line ends as "\n"). A
// bare stage number ("03") without a file of its own selects the first
// fragment in stage order whose id begins with it and "-". NotFoundError when
// there is none.
std::string get_prompt_fragment(std::string_view workflow, std::string_view fragment_id);

// The same text with the file it was read from and that file's stamp.
struct FragmentText {
  std::string text;
  std::filesystem::path file;
  util::FileStamp stamp;
};
FragmentText read_prompt_fragment(std::string_view workflow, std::string_view fragment_id);
// The file a fragment id names itself, `prompts/<workflow>/<fragment_id>.md`,
// whether it exists or not; none for a name that is never looked up.
std::optional<std::filesystem::path> direct_fragment_file(std::string_view workflow, std::string_view fragment_id);

// The workflow's fragment ids in stage order (position + 1 = stage number):
// the names of its `.md` files that are fragment ids (two digits, optional
// letters and digits, "-", a name), sorted by byte value, so "01-a",
// "01b-b", "02-c". Empty for a workflow without fragments. A listing is kept
// for the process while the folder's stamp stays as it was (and is older
// than the clock's racy window), unless a fragment entry is a link.
std::vector<std::string> get_stage_order(std::string_view workflow);

// The id after `fragment_id` in stage order, none after the last one. A bare
// stage number is resolved as by get_prompt_fragment. NotFoundError when the
// id is not among the workflow's fragments.
std::optional<std::string> get_next_stage(std::string_view workflow, std::string_view fragment_id);

// The workflow's fragment ids (as get_stage_order); NotFoundError when the
// workflow has no prompt folder.
std::vector<std::string> list_fragments(std::string_view workflow);

// The text of `templates/<name>`; NotFoundError when there is none.
std::string load_template(std::string_view name);

// The template of the first artifact an output section (a front matter's
// `output`) expects: for ".../<name>.md" the text of
// `templates/<name>-template.md`. None when the section names no artifact
// first or there is no such template.
struct ArtifactTemplate {
  std::string output_file;  // the artifact as the section names it
  std::string content;
};
std::optional<ArtifactTemplate> first_artifact_template(const Json& output);

// Fills `{{name}}` (letters, digits, "_") from the mapping with the value's
// text form (texts as they are, numbers in decimal, True/False/None, lists
// and mappings as Python prints them), and `{{name|shell}}` with that text
// shell-quoted as one word (util::shell_quote: a safe word as it is, anything
// else in single quotes); a name the mapping lacks stays as written.
// `{{if:name}}...{{/if}}` keeps its text when the value of `name` is true
// (util::truthy; an absent name is false) and drops it otherwise; a line end
// right after a marker goes with it; blocks do not nest.
// `{{include:path}}` (letters, digits, "_-./") becomes the text of that file
// under `templates/`, once: included text is filled but not expanded again,
// and substituted values are never scanned. An include that
// is missing or leaves `templates/` stays as written, with a warning.
std::string render_prompt(std::string_view text, const Json& variables);

// Whether `prompts/<workflow>/<file_name>` is a file the library reads as a
// fragment: a safe workflow id and a fragment id followed by ".md".
bool is_fragment_file(std::string_view workflow, std::string_view file_name);

namespace detail {

// Two digits, optional letters and digits, "-", a name: "01b-input-collection".
bool is_fragment_id(std::string_view id);

}  // namespace detail

}  // namespace quenz_brolt::core::assets
