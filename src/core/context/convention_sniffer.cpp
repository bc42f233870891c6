/*
 * Collects a repository's written conventions by walking a fixed search list and gathering one
 * text per file found. Documents are taken as they are, while configuration files are dispatched
 * by file name to an extractor that parses them and renders selected settings as indented lines.
 * Extractors report trouble by throwing, and extract_patterns_from_file turns that into an empty
 * text, which the detection loop then drops. One FileReads object is handed through the whole
 * pass, so file contents are obtained through it alone.
 */
#include "core/context/convention_sniffer.hpp"

#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/ini.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/repo_json.hpp"
#include "util/toml.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

namespace quenz_brolt::core::context {

namespace {

constexpr util::log::Logger LOG{"quenz_brolt.core.convention_sniffer"};

using detail::Lines;
using util::FileReads;
using util::kind_name;
using util::member;

// The text of a file for an extractor: OsError when it cannot be read,
// InvalidValueError when it is not UTF-8.
std::string read_config_text(const fs::path& path, FileReads& reads) {
  std::string error;
  const auto& bytes = reads.read(path, &error);
  if (!bytes) throw util::OsError(error);
  if (!util::utf8::is_valid(*bytes)) throw util::InvalidValueError("the file is not valid UTF-8 text");
  return *bytes;
}

Json read_config_json(const fs::path& path, FileReads& reads) {
  return util::parse_repo_json(read_config_text(path, reads));
}

const Json& require_mapping(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    throw util::TypeError(std::string(what) + " is " + kind_name(value) + ", not a mapping");
  }
  return value;
}

// "\n[name]" and the lines of the mapping under it.
void add_section(Lines& out, std::string_view name, const Json& value, int max_depth = 3) {
  // Checked here although format_dict_patterns checks too: this message names the section, such as
  // "tool.ruff", where the other says only "the value". Nothing has been added to the output when
  // it throws.
  require_mapping(value, name);
  out.push_back("\n[" + std::string(name) + "]");
  Lines lines = detail::format_dict_patterns(value, 2, max_depth);
  out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

}  // namespace

// --- detection -----------------------------------------------------------

Json detect_repo_guidelines(const fs::path& repo_root) {
  FileReads reads;
  return detect_repo_guidelines(repo_root, reads);
}

Json detect_repo_guidelines(const fs::path& repo_root, FileReads& reads) {
  using convention_sniffer::FIRST_CONFIG_ENTRY;
  using convention_sniffer::SEARCH_LIST;
  Json found = Json::object();
  // Filled by the first entry that needs resolving and reused for later ones; a repository with
  // only plain files at its top never pays for it.
  std::optional<util::ResolvedRoot> root;
  for (std::size_t i = 0; i < SEARCH_LIST.size(); ++i) {
    const std::string_view entry = SEARCH_LIST[i];
    struct stat st {};
    // lstat describes a link itself rather than its target, so a link never passes for a plain
    // file in the test below. Absent entries cost just this one call.
    if (::lstat(util::joined_path(repo_root, entry).c_str(), &st) != 0) continue;
    const fs::path path = repo_root / fs::path(entry);
    // A plain file directly in the root lies inside it; a link, or a file
    // in a folder that may be a link, is resolved first. One that leads out
    // of the repository counts as missing.
    if (!S_ISREG(st.st_mode) || entry.find('/') != std::string_view::npos) {
      if (!util::is_regular_file(path)) continue;
      if (!root) root.emplace(repo_root);
      if (!root->resolve(path)) continue;
    }

    std::string text;
    // The choice goes by position, not by name: index 5 is the last document taken whole and index
    // 6 the first file for an extractor. Inserting a document into SEARCH_LIST means moving
    // FIRST_CONFIG_ENTRY as well.
    if (i >= FIRST_CONFIG_ENTRY) {
      text = detail::extract_patterns_from_file(path, reads);
    } else {
      std::string error;
      const auto& bytes = reads.read(path, &error);
      if (!bytes || !util::utf8::is_valid(*bytes)) {
        // A failed read has already filled in its reason; bytes that were read but are no valid
        // text need one of their own.
        if (bytes) error = "the file is not valid UTF-8 text";
        if (LOG.enabled(util::log::Level::Debug)) LOG.debug("Could not read " + std::string(entry) + ": " + error);
        continue;
      }
      text = util::universal_newlines(*bytes);
    }
    // Drops failed extractions as well as empty documents. An extractor that succeeds without
    // finding any settings still answers its heading, so a package.json without "prettier" or
    // "eslintConfig" is kept as a heading alone.
    if (util::is_blank(text)) continue;
    const std::string key = fs::path(entry).make_preferred().string();
    if (LOG.enabled(util::log::Level::Debug)) LOG.debug("Found guidelines in " + key);
    // The ordered JSON type keeps insertion order, which is how the result follows the search
    // list.
    found[key] = std::move(text);
  }
  LOG.info("Detected " + std::to_string(found.size()) + " guideline file(s)");
  return found;
}

namespace detail {

std::string extract_patterns_from_file(const fs::path& path) {
  FileReads reads;
  return extract_patterns_from_file(path, reads);
}

std::string extract_patterns_from_file(const fs::path& path, FileReads& reads) {
  const std::string name = path.filename().string();
  Lines lines;
  try {
    if (name == ".editorconfig") {
      lines = extract_editorconfig(path, reads);
    } else if (name == "pyproject.toml") {
      lines = extract_pyproject_toml(path, reads);
    } else if (name == "package.json") {
      lines = extract_package_json(path, reads);
    } else if (name == ".prettierrc" || name == ".prettierrc.json") {
      lines = extract_prettier(path, reads);
    } else if (name == "tsconfig.json") {
      lines = extract_tsconfig(path, reads);
    } else if (name == ".eslintrc" || name == ".eslintrc.json") {
      lines = extract_eslint(path, reads);
    }
  } catch (const std::exception& e) {
    if (LOG.enabled(util::log::Level::Debug)) {
      LOG.debug("Could not extract patterns from " + name + ": " + e.what());
    }
    // A file counts entirely or not at all: if "prettier" in package.json is a mapping but
    // "eslintConfig" is a text, the prettier lines already gathered are lost with the exception.
    return "";
  }
  return util::join(lines, "\n");
}

Lines extract_editorconfig(const fs::path& path, FileReads& reads) {
  // A file that cannot be opened reads as an empty document.
  const auto& bytes = reads.read(path);
  std::string text;
  if (bytes) {
    if (!util::utf8::is_valid(*bytes)) throw util::InvalidValueError("the file is not valid UTF-8 text");
    text = util::universal_newlines(*bytes);
  }
  Lines out{"# EditorConfig Rules"};
  for (const util::IniSection& section : util::parse_ini(text)) {
    // Written before the options are filtered, so a section with none of the reported properties
    // still shows its name.
    out.push_back("\n[" + section.name + "]");
    for (const auto& [name, value] : section.options) {
      const auto& reported = convention_sniffer::EDITORCONFIG_PROPERTIES;
      if (std::find(reported.begin(), reported.end(), name) != reported.end()) {
        out.push_back("  " + name + " = " + value);
      }
    }
  }
  return out;
}

Lines extract_pyproject_toml(const fs::path& path, FileReads& reads) {
  const Json doc = util::parse_toml(read_config_text(path, reads));
  Lines out{"# Python Tool Configurations (pyproject.toml)"};
  const Json* tool = member(doc, "tool");
  if (!tool) return out;
  require_mapping(*tool, "tool");
  for (std::string_view name : convention_sniffer::PYPROJECT_TOOLS) {
    // The order comes from PYPROJECT_TOOLS, not from the file. A table tool.pytest.ini_options
    // appears as "ini_options:" under "[tool.pytest]", with its settings indented by four blanks.
    if (const Json* table = member(*tool, name)) add_section(out, "tool." + std::string(name), *table);
  }
  return out;
}

Lines extract_package_json(const fs::path& path, FileReads& reads) {
  const Json doc = read_config_json(path, reads);
  require_mapping(doc, "the document");
  Lines out{"# Node.js Tool Configurations (package.json)"};
  if (const Json* v = member(doc, "prettier")) add_section(out, "prettier", *v);
  if (const Json* v = member(doc, "eslintConfig")) add_section(out, "eslintConfig", *v);
  return out;
}

Lines extract_prettier(const fs::path& path, FileReads& reads) {
  const Json doc = read_config_json(path, reads);
  require_mapping(doc, "the document");
  Lines out{"# Prettier Configuration"};
  Lines lines = format_dict_patterns(doc, 2);
  out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  return out;
}

Lines extract_tsconfig(const fs::path& path, FileReads& reads) {
  const Json doc = read_config_json(path, reads);
  require_mapping(doc, "the document");
  Lines out{"# TypeScript Configuration"};
  if (const Json* v = member(doc, "compilerOptions")) add_section(out, "compilerOptions", *v);
  return out;
}

Lines extract_eslint(const fs::path& path, FileReads& reads) {
  const Json doc = read_config_json(path, reads);
  require_mapping(doc, "the document");
  Lines out{"# ESLint Configuration"};
  // One level fewer than the default: a mapping that is a rule's direct value is still spread over
  // lines, but one nested inside it stays on a single line.
  if (const Json* v = member(doc, "rules")) add_section(out, "rules", *v, 2);
  if (const Json* v = member(doc, "extends")) {
    // A list is joined here without the five-element limit of format_dict_patterns, so a long one
    // is reported in full.
    if (v->is_array()) {
      std::vector<std::string> names;
      for (const Json& e : *v) {
        if (!e.is_string()) throw util::TypeError(std::string("an extends entry is ") + kind_name(e) + ", not a text");
        names.push_back(e.get<std::string>());
      }
      out.push_back("\nextends: " + util::join(names, ", "));
    } else {
      // Values other than lists are not checked for their kind; a single text is the plain case.
      out.push_back("\nextends: " + util::py_str(*v));
    }
  }
  return out;
}

Lines format_dict_patterns(const Json& data, int indent, int max_depth, int current_depth) {
  Lines lines;
  // Comes before the mapping check, so a max_depth of 0 gives no lines whatever the value is. The
  // recursion below stops one level earlier and never gets here.
  if (current_depth >= max_depth) return lines;
  require_mapping(data, "the value");
  // A negative indent would turn into a huge length in the cast, hence the clamp to 0.
  const std::string prefix(static_cast<std::size_t>(std::max(indent, 0)), ' ');
  for (auto it = data.begin(); it != data.end(); ++it) {
    const Json& value = it.value();
    // On the last allowed level a mapping falls through to the final branch and is written on one
    // line. With indent 2 and max_depth 3, {"a": {"b": {"c": {"d": 1}}}} gives "a:" after two
    // blanks, "b:" after four, and "c: " after six, followed by the whole inner mapping.
    if (value.is_object() && current_depth < max_depth - 1) {
      lines.push_back(prefix + it.key() + ":");
      Lines nested = format_dict_patterns(value, indent + 2, max_depth, current_depth + 1);
      lines.insert(lines.end(), std::make_move_iterator(nested.begin()), std::make_move_iterator(nested.end()));
    } else if (value.is_array()) {
      // Longer lists vanish together with their key: five elements give a line, six give no trace.
      if (value.size() <= 5) lines.push_back(prefix + it.key() + ": " + util::py_repr(value));
    } else {
      lines.push_back(prefix + it.key() + ": " + util::py_str(value));
    }
  }
  return lines;
}

}  // namespace detail

}  // namespace quenz_brolt::core::context
