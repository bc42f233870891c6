/*
 * Audits the Markdown files below the prompts and templates folders and prints a line per finding.
 * FragmentAudit::run gathers the paths with search and passes each one not named README.md to
 * process_file, which reads the bytes, rejects invalid UTF-8, turns line ends into "\n" and then
 * hands the same text to the validators. A validator prints its own findings and returns a bool;
 * these bools and the search results are joined without short-circuiting, so one failure does not
 * hide the next. Include results are kept in include_problems_ across files, so a name used by
 * many prompts is looked up on disk once.
 */
#include "lint/fragment_audit.hpp"

#include "core/assets/headblock.hpp"
#include "core/assets/prompts.hpp"
#include "util/files.hpp"
#include "util/glob.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"
#include "util/values.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

namespace quenz_brolt::lint {

namespace {

using Json = nlohmann::ordered_json;

// Must also stand in KNOWN_TOOLS; otherwise a list holding this required entry would be reported
// for an unknown tool.
constexpr std::string_view REQUIRED_TOOL = "quenz-vektan";
// Names are compared exactly, case included: "Bash" is known, "bash" is not.
constexpr std::array<std::string_view, 12> KNOWN_TOOLS = {
    "Analysis", "Bash", "Edit", "quenz-vektan", "Glob", "Grep", "Read", "Run", "Test", "Vektan", "WebFetch", "Write"};
constexpr std::string_view BOM = "\xEF\xBB\xBF";
// The front matter starts on the file's second line, below the opening "---".
constexpr std::size_t FRONT_MATTER_FIRST_LINE = 2;

// Spelled out as ASCII ranges so that the locale has no say and the bytes of multi-byte UTF-8
// characters never match.
bool is_var_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Braces are not in the set, so a scan over these characters stops by itself at the closing "}}".
bool is_include_char(char c) { return is_var_char(c) || c == '-' || c == '.' || c == '/'; }

// The paths of every `{{include:<path>}}` (path: ASCII letters, digits and
// "_-./"), left to right and without overlaps. Linear: the characters a
// failed candidate scanned hold no further candidate.
std::vector<std::string_view> include_names(std::string_view text) {
  // The returned views point into the text, which must outlive them.
  constexpr std::string_view OPEN = "{{include:";
  std::vector<std::string_view> names;
  for (std::size_t pos = text.find(OPEN); pos != std::string_view::npos; pos = text.find(OPEN, pos)) {
    const std::size_t begin = pos + OPEN.size();
    std::size_t end = begin;
    while (end < text.size() && is_include_char(text[end])) ++end;
    // An empty path is no include. `end` is at most text.size(), so substr cannot throw here; at
    // the end of the text it gives an empty view, which fails the comparison.
    if (end > begin && text.substr(end, 2) == "}}") {
      names.push_back(text.substr(begin, end - begin));
      // Continue behind the closing braces. For "{{include:a/b.md}}" at 0, begin is 10, end is 16
      // and the next search starts at 18.
      pos = end + 2;
    } else {
      pos += 1;
    }
  }
  return names;
}

// Both views point into the scanned line and are valid only as long as it is.
struct Variable {
  std::string_view inner;  // between the braces, blanks included
  // Holds the "|shell" form too when there is one, so it differs from `inner` by the surrounding
  // blanks alone.
  std::string_view name;
};

// Returns the offset of the first non-blank at or after i, or s.size() when there is none. It
// steps by whole code points, so blanks outside ASCII count as well and the result never falls
// inside a character.
std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t next = i;
    if (!util::is_py_space(util::utf8::decode_next(s, next))) break;
    i = next;
  }
  return i;
}

// Every `{{name}}` and `{{name|shell}}` of a line, blanks allowed around the
// name (ASCII letters, digits, "_") and its form, left to right and without
// overlaps; linear like include_names.
std::vector<Variable> variables(std::string_view line) {
  constexpr std::string_view SHELL_FORM = "|shell";
  std::vector<Variable> found;
  for (std::size_t pos = line.find("{{"); pos != std::string_view::npos; pos = line.find("{{", pos)) {
    const std::size_t name_begin = skip_blanks(line, pos + 2);
    std::size_t name_end = name_begin;
    while (name_end < line.size() && is_var_char(line[name_end])) ++name_end;
    const bool named = name_end > name_begin;
    // The form must follow the name directly: "{{name |shell}}" leaves "|s" where "}}" is expected
    // and is not taken as a variable.
    if (named && line.substr(name_end, SHELL_FORM.size()) == SHELL_FORM) name_end += SHELL_FORM.size();
    const std::size_t close = skip_blanks(line, name_end);
    // An include never matches here, since the ":" after "include" is neither a name character nor
    // a blank.
    if (named && line.substr(close, 2) == "}}") {
      // For "{{ name }}" at 0, name_begin is 3, name_end 7 and close 8: inner is " name " (6
      // bytes), name is "name" (4 bytes), and the search goes on at 10.
      found.push_back({line.substr(pos + 2, close - pos - 2), line.substr(name_begin, name_end - name_begin)});
      pos = close + 2;
    } else {
      // Advance by one byte, not two, so that in "{{{x}}" the pair starting at the second brace is
      // still tried.
      pos += 1;
    }
  }
  return found;
}

bool is_known_tool(const Json& entry) {
  // Must come first: get_ref throws when the value is not a string.
  if (!entry.is_string()) return false;
  const auto& name = entry.get_ref<const std::string&>();
  return std::find(KNOWN_TOOLS.begin(), KNOWN_TOOLS.end(), name) != KNOWN_TOOLS.end();
}

// Why a text opening with "---" holds no block the parser accepts.
std::string_view structure_issue(std::string_view content) {
  // The tests go from the opening line downwards, so the first thing wrong is the one named.
  // "---\na: 1\n--- x" passes the first three and is blamed on its closing line.
  const std::size_t nl = content.find('\n');
  if (util::py_strip(content.substr(0, nl)) != "---") return "the opening line must hold '---' alone";
  if (nl == std::string_view::npos) return "missing closing ---?";
  const std::string_view rest = content.substr(nl + 1);
  if (!rest.starts_with("---") && rest.find("\n---") == std::string_view::npos) return "missing closing ---?";
  return "the closing line must hold '---' alone";
}

// Byte offset of the first sequence that is not UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  // Valid text, the usual case, leaves here without the decoding loop.
  if (util::utf8::is_valid(s)) return std::nullopt;
  constexpr std::string_view ENCODED_REPLACEMENT = "\xEF\xBF\xBD";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    // The decoder yields U+FFFD for a bad sequence, but a file may also hold that character
    // properly encoded. Comparing the source bytes tells the two apart.
    if (util::utf8::decode_next(s, i) == util::utf8::REPLACEMENT && s.substr(at, 3) != ENCODED_REPLACEMENT) return at;
  }
  return std::nullopt;
}

// `at` must be a valid index into s.
std::string invalid_utf8_text(std::string_view s, std::size_t at) {
  char byte[8];
  // Going through unsigned char keeps a byte such as 0xFF from being sign-extended; the text then
  // needs 5 of the 8 bytes, terminator included.
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(s[at])));
  return std::string("not valid UTF-8: byte ") + byte + " at offset " + std::to_string(at);
}

// Every "*.md" below `root` (links to folders are not followed), sorted,
// appended to `files`. Prints a line for each folder that cannot be read and
// for each linked folder (which the program would read through), and answers
// false then.
bool search(const fs::path& root, bool warn_missing, std::vector<fs::path>& files, std::ostream& out) {
  std::error_code ec;
  // status follows links, so a root that is itself a link to a folder is searched, unlike linked
  // folders further down.
  const fs::file_status root_status = fs::status(root, ec);
  // A missing root is not a failure: it adds no files and at most prints a warning.
  if (root_status.type() == fs::file_type::not_found) {
    if (warn_missing) out << "[WARNING] Prompts directory not found at " << root.string() << '\n';
    return true;
  }
  if (!fs::is_directory(root_status)) {
    out << "[ERROR] Cannot search " << root.string() << ": " << (ec ? ec.message() : "Not a directory") << '\n';
    return false;
  }
  bool ok = true;
  // Paths from an earlier call stay in front; only those added from this index on are sorted.
  const std::size_t first = files.size();
  // A work list instead of recursion. The order of the visits does not matter, because the result
  // is sorted at the end.
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(dir, ec), end;
    // A failed open or increment sets ec, which ends the loop; the check below then reports the
    // folder.
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // symlink_status does not follow links, so only real folders are queued and a link back to a
      // parent cannot cause an endless walk.
      const fs::file_type type = it->symlink_status(type_ec).type();
      if (type == fs::file_type::directory) {
        pending.push_back(it->path());
      } else if (type == fs::file_type::symlink && it->is_directory(type_ec)) {
        out << "[ERROR] Linked folder is not checked: " << it->path().string() << '\n';
        ok = false;
      } else if (util::fnmatch(it->path().filename().string(), "*.md")) {
        files.push_back(it->path());
      }
    }
    // The failure is recorded, and the folders still pending are searched all the same.
    if (ec) {
      out << "[ERROR] Cannot search " << dir.string() << ": " << ec.message() << '\n';
      ok = false;
      ec.clear();
    }
  }
  std::sort(files.begin() + static_cast<std::ptrdiff_t>(first), files.end());
  return ok;
}

}  // namespace

// The prompts and templates paths are built from assets_dir_, which therefore has to stay declared
// before them. The stream is held by reference and must outlive the object.
FragmentAudit::FragmentAudit(const fs::path& current_dir, std::ostream& out)
    : assets_dir_(current_dir / "assets"),
      prompts_dir_(assets_dir_ / "prompts"),
      templates_dir_(assets_dir_ / "templates"),
      out_(out) {}

std::string FragmentAudit::rel_path(const fs::path& file_path) const {
  // "." means the path is the asset folder itself, which has no useful relative form, so the file
  // name is used as it is for paths outside.
  if (auto rel = util::relative_to(file_path, assets_dir_); rel && *rel != ".") return *rel;
  return file_path.filename().string();
}

// The prompts folder itself does not count as lying inside.
bool FragmentAudit::is_prompt(const fs::path& file_path) const {
  const auto rel = util::relative_to(file_path, prompts_dir_);
  return rel && *rel != ".";
}

bool FragmentAudit::validate_headblock(std::string_view content, const fs::path& file_path) const {
  const std::string rel = rel_path(file_path);
  // With the mark in front, the text no longer starts with "---" and would pass the next test as a
  // file without front matter, so this case is caught first.
  if (content.starts_with(BOM) && content.substr(BOM.size()).starts_with("---")) {
    out_ << "[ERROR] " << rel << ": Byte-order mark before the opening '---': the front matter would be read as text\n";
    return false;
  }
  if (!content.starts_with("---")) return true;
  const auto split = core::assets::parse_headblock_block(content);
  if (!split) {
    // Outside prompts, a leading "---" that opens no accepted block is let through as ordinary
    // text.
    if (!is_prompt(file_path)) return true;
    out_ << "[ERROR] " << rel << ": Headblock structure issue (" << structure_issue(content) << ")\n";
    return false;
  }
  // Passing the first line number makes reported lines count from the top of the file, not of the
  // block.
  const core::assets::FrontMatterLoad loaded = core::assets::load_front_matter(split->front_matter, FRONT_MATTER_FIRST_LINE);
  if (loaded.outcome != core::assets::FrontMatterLoad::Outcome::Loaded) {
    out_ << "[ERROR] " << rel << ": Invalid YAML: " << loaded.error << '\n';
    return false;
  }
  // Repeated keys do not make the load fail, so they need their own test. Only the first one is
  // printed.
  if (!loaded.duplicates.empty()) {
    const util::YamlDuplicate& d = loaded.duplicates.front();
    out_ << "[ERROR] " << rel << ": Invalid YAML: Duplicate key '" << d.key << "' at line " << d.line << '\n';
    return false;
  }
  if (is_prompt(file_path)) {
    // What the stage executor would refuse as an unparsable fragment.
    try {
      (void)core::assets::parse_headblock(content);
    } catch (const std::exception& e) {
      out_ << "[ERROR] " << rel << ": Headblock refused by the front-matter parser: " << e.what() << '\n';
      return false;
    }
  }
  return true;
}

bool FragmentAudit::validate_includes(std::string_view content, const fs::path& file_path) const {
  std::vector<std::string> errors;
  for (const std::string_view found : include_names(content)) {
    const std::string name(found);
    // A new name starts with an empty string, which means no problem; the branches below fill it
    // in when there is one. The key is the name alone, which suffices because templates_dir_ is
    // fixed for the object.
    auto [it, fresh] = include_problems_.try_emplace(name);
    if (fresh) {
      // The program expands a regular file inside templates/, links resolved.
      const auto target = util::resolve_inside(templates_dir_, name);
      if (!target) {
        it->second = "Include outside the templates folder: '" + name + "'";
      } else if (!util::path_exists(*target)) {
        it->second = "Include not found: '" + name + "'";
      } else if (!util::is_regular_file(*target)) {
        it->second = "Include is not a file: '" + name + "'";
      }
    }
    // The cached text is added for each occurrence, so a bad include used twice in a file gives
    // two lines.
    if (!it->second.empty()) errors.push_back(it->second);
  }
  const std::string name = file_path.filename().string();
  for (const auto& e : errors) out_ << "[ERROR] " << name << ": " << e << '\n';
  return errors.empty();
}

bool FragmentAudit::validate_syntax(std::string_view content, const fs::path& file_path) const {
  std::vector<std::string> errors;
  // Lines are scanned one by one, so a variable whose braces stand on different lines is not seen.
  const std::vector<std::string> lines = util::py_splitlines(content);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("{{") == std::string::npos) continue;
    for (const Variable& v : variables(lines[i])) {
      // The name is part of inner, so equal lengths mean no blanks: "{{name}}" compares 4 with 4
      // and passes, "{{ name }}" compares 6 with 4 and is reported.
      if (v.inner.size() == v.name.size()) continue;
      errors.push_back("Line " + std::to_string(i + 1) + ": Invalid variable syntax with spaces '{{" +
                       std::string(v.inner) + "}}'. Use '{{" + std::string(v.name) + "}}'.");
    }
  }
  const std::string name = file_path.filename().string();
  for (const auto& e : errors) out_ << "[ERROR] " << name << ": " << e << '\n';
  return errors.empty();
}

bool FragmentAudit::validate_null_list_entries(std::string_view content, const fs::path& file_path) const {
  const auto split = core::assets::parse_headblock_block(content);
  // Without a block there is no list to check; a malformed block in a prompt is reported by
  // validate_headblock.
  if (!split) return true;
  const std::vector<std::string> lines = util::py_splitlines(split->front_matter);
  // True from a "-" line until a blank line or other content ends the list; comment lines leave it
  // unchanged.
  bool in_list = false;
  std::string list_key;
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string stripped = util::py_strip(lines[i]);
    if (stripped.starts_with("- ") || stripped == "-") {
      in_list = true;
    } else if (stripped.empty() && in_list) {
      std::string next_non_blank;
      // Skips a whole run of blank lines, stopping at the first line with text.
      for (std::size_t j = i + 1; j < lines.size() && next_non_blank.empty(); ++j) {
        next_non_blank = util::py_strip(lines[j]);
      }
      if (next_non_blank.starts_with("- ")) {
        errors.push_back("Line " + std::to_string(i + FRONT_MATTER_FIRST_LINE) +
                         " in headblock: Blank line inside YAML list (near '" + list_key + "') creates null entry");
      }
      // Reset so that further blanks in the same run give no second finding; the next "-" line
      // sets it again.
      in_list = false;
    } else if (!stripped.empty() && !stripped.starts_with("#")) {
      in_list = false;
      // Remembers the last key seen, for the message; "allowed_tools:" gives "allowed_tools". A
      // line without a colon keeps the earlier key.
      if (const std::size_t colon = stripped.find(':'); colon != std::string::npos) {
        list_key = util::py_strip(std::string_view(stripped).substr(0, colon));
      }
    }
  }
  if (errors.empty()) return true;
  const std::string rel = rel_path(file_path);
  for (const auto& e : errors) out_ << "[ERROR] " << rel << ": " << e << '\n';
  return false;
}

bool FragmentAudit::validate_metadata(std::string_view content, const fs::path& file_path) const {
  const auto split = core::assets::parse_headblock_block(content);
  if (!split) return true;
  const std::string rel = rel_path(file_path);
  const bool prompt = is_prompt(file_path);
  auto error = [&](std::string_view message) { out_ << "[ERROR] " << rel << ": " << message << '\n'; };
  try {
    const core::assets::FrontMatterLoad loaded = core::assets::load_front_matter(split->front_matter, FRONT_MATTER_FIRST_LINE);
    // validate_headblock reports the same failure in its own words, so a file with unreadable YAML
    // gets two lines.
    if (loaded.outcome != core::assets::FrontMatterLoad::Outcome::Loaded) {
      error("Metadata validation error: " + loaded.error);
      return false;
    }
    const Json& data = loaded.data;
    // An empty block passes here, in prompts too, before the required keys are looked for.
    if (data.empty()) return true;
    bool valid = true;
    if (prompt && !data.contains("estimated_tokens")) {
      error("Missing 'estimated_tokens' in headblock");
      valid = false;
    }
    if (const auto g = data.find("guardrails"); g != data.end()) {
      if (!g->is_object()) {
        error("'guardrails' is not a mapping");
        valid = false;
      } else {
        if (!g->contains("enforcement")) {
          error("Missing 'guardrails.enforcement'");
          valid = false;
        }
        // The tool checks run only on a list; a missing allowed_tools or one of another type gives
        // no finding here.
        if (const auto tools = g->find("allowed_tools"); tools != g->end() && tools->is_array()) {
          if (std::any_of(tools->begin(), tools->end(), [](const Json& e) { return e.is_null(); })) {
            error("'allowed_tools' contains null entry (blank line in YAML list)");
            valid = false;
          }
          // none_of is true for an empty list, so that is reported as lacking the required tool as
          // well.
          if (std::none_of(tools->begin(), tools->end(), [](const Json& e) {
                return e.is_string() && e.get_ref<const std::string&>() == REQUIRED_TOOL;
              })) {
            error("Missing 'quenz-vektan' in 'allowed_tools'");
            valid = false;
          }
          for (const Json& entry : *tools) {
            // A null entry already has its finding from above, so it is not also called unknown.
            if (!util::truthy(entry)) continue;
            // A nested list or mapping ends the check of this file's metadata at once: later
            // entries and the version key are not looked at.
            if (entry.is_structured()) {
              error("Metadata validation error: an 'allowed_tools' entry is a " +
                    std::string(entry.is_array() ? "list" : "mapping") + ": " + util::py_repr(entry));
              return false;
            }
            if (!is_known_tool(entry)) {
              error("Unknown tool '" + util::py_str(entry) + "' in 'allowed_tools'");
              valid = false;
            }
          }
        }
      }
    }
    if (prompt && !data.contains("version")) {
      error("Missing 'version' in headblock");
      valid = false;
    }
    return valid;
  } catch (const std::exception& e) {
    error(std::string("Metadata validation error: ") + e.what());
    return false;
  }
}

bool FragmentAudit::validate_fragment_path(const fs::path& file_path) const {
  const auto rel = util::relative_to(file_path, prompts_dir_);
  // Files outside prompts, such as templates, have no layout to keep.
  if (!rel || *rel == ".") return true;
  const std::size_t slash = rel->find('/');
  // Exactly one slash is wanted: "flow/01-a.md" splits into "flow" and "01-a.md" for
  // is_fragment_file, while "a.md" and "a/b/c.md" fail before that call.
  if (slash != std::string::npos && rel->find('/', slash + 1) == std::string::npos &&
      core::assets::is_fragment_file(std::string_view(*rel).substr(0, slash), std::string_view(*rel).substr(slash + 1))) {
    return true;
  }
  out_ << "[ERROR] " << rel_path(file_path)
       << ": Not a prompt fragment: the prompt library reads only prompts/<workflow>/<fragment-id>.md\n";
  return false;
}

bool FragmentAudit::process_file(const fs::path& file_path) const {
  const std::string name = file_path.filename().string();
  auto failed = [&](std::string_view why) {
    out_ << "[ERROR] Failed to process " << name << ": " << why << '\n';
    return false;
  };
  // Runs before the read, so a misplaced file is reported even when its content cannot be read.
  const bool path_ok = validate_fragment_path(file_path);
  std::string read_error;
  const auto bytes = util::read_file(file_path, &read_error);
  if (!bytes) return failed(read_error);
  // Checked on the raw bytes, so the offset printed fits the file on disk; converting line ends
  // first could shift it.
  if (const auto at = first_invalid_utf8(*bytes)) return failed(invalid_utf8_text(*bytes, *at));
  const std::string content = util::universal_newlines(*bytes);
  try {
    // Each result gets its own variable so that all five checks run; calling them inside the &&
    // chain would stop at the first failure.
    const bool valid_yaml = validate_headblock(content, file_path);
    const bool valid_includes = validate_includes(content, file_path);
    const bool valid_syntax = validate_syntax(content, file_path);
    const bool valid_metadata = validate_metadata(content, file_path);
    const bool valid_nulls = validate_null_list_entries(content, file_path);
    return path_ok && valid_yaml && valid_includes && valid_syntax && valid_metadata && valid_nulls;
  } catch (const std::exception& e) {
    // An exception fails this file alone: its remaining checks are dropped and run goes on to the
    // next file.
    return failed(e.what());
  }
}

int FragmentAudit::run() const {
  out_ << "Linting prompts in " << assets_dir_.string() << "...\n";
  if (!util::is_directory(assets_dir_)) {
    out_ << "[ERROR] Assets directory not found at " << assets_dir_.string() << '\n';
    return 1;
  }
  std::vector<fs::path> files;
  bool has_errors = !search(prompts_dir_, true, files, out_);
  // The call stands left of || so that templates are searched even after prompts failed.
  has_errors = !search(templates_dir_, false, files, out_) || has_errors;
  // The count includes README.md files, which the loop then skips.
  out_ << "Checking " << files.size() << " files...\n";
  for (const fs::path& file : files) {
    if (file.filename() == "README.md") continue;
    if (!process_file(file)) has_errors = true;
  }
  out_ << '\n' << (has_errors ? "Linting FAILED - Errors found." : "All prompts passed validation.") << '\n';
  return has_errors ? 1 : 0;
}

// The object lives for one run, so the cached include results never carry over into another.
int run_fragment_audit(const fs::path& current_dir, std::ostream& out) {
  return FragmentAudit(current_dir, out).run();
}

}  // namespace quenz_brolt::lint
