/*
 * Reads INI text in one pass over its lines, then builds the result. During the pass, `current`
 * names the section that takes new options, `option` the value a deeper indented line extends, and
 * `indent_level` what "deeper" is measured against. Values are collected as lists of lines and
 * joined at the end, when the [DEFAULT] options are also merged in, so that section may stand
 * anywhere in the text.
 */
#include "util/ini.hpp"

#include "util/errors.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"

#include <deque>

namespace quenz_brolt::util {

namespace {

// Code points of white space before the first other character.
std::size_t indent_of(std::string_view line) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < line.size();) {
    // decode_next moves i past the character, so the loop has no increment. A tab counts as one,
    // like a space.
    if (!is_py_space(utf8::decode_next(line, i))) return count;
    ++count;
  }
  return count;
}

}  // namespace

std::vector<IniSection> parse_ini(std::string_view text) {
  using Option = std::pair<std::string, std::vector<std::string>>;
  struct Section {
    std::string name;
    std::vector<Option> options;
    Option* find(std::string_view option) {
      for (Option& o : options) {
        if (o.first == option) return &o;
      }
      return nullptr;
    }
  };
  Section preamble;  // properties before the first header: never reported
  Section defaults{"DEFAULT", {}};
  std::deque<Section> sections;
  Section* current = &preamble;
  Option* option = nullptr;  // the option a continuation line extends
  // Set by header and option lines only: after "key = a" at 0, lines indented 2 and then 1 both
  // continue the value.
  std::size_t indent_level = 0;

  std::size_t lineno = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineno;
    const auto where = [&] { return "line " + std::to_string(lineno) + ": " + py_repr_str(line); };

    std::string value = py_strip(line);
    const bool comment = starts_with(value, "#") || starts_with(value, ";");
    // A comment line does not end the value: an indented line after it still continues the option.
    if (comment || value.empty()) {
      // A blank line inside a value is kept there; trailing ones go at the end.
      if (!comment && option) option->second.emplace_back();
      continue;
    }
    const std::size_t indent = indent_of(line);
    if (option && indent > indent_level) {
      option->second.push_back(std::move(value));
      continue;
    }
    indent_level = indent;
    if (value.front() == '[') {
      const std::size_t close = value.rfind(']');
      // The last bracket closes the name, so "[a]b]" names "a]b". "[]" is no header and is read as
      // an option line instead.
      if (close != std::string::npos && close >= 2) {
        std::string name = value.substr(1, close - 1);
        if (name == defaults.name) {
          current = &defaults;
        } else {
          for (const Section& s : sections) {
            if (s.name == name) throw InvalidValueError("section " + py_repr_str(name) + " already exists");
          }
          current = &sections.emplace_back(Section{std::move(name), {}});
        }
        // No value is open after a header, so an indented first option is not taken for a
        // continuation.
        option = nullptr;
        continue;
      }
    }
    // The first delimiter wins: "a:b=c" gives the name "a" and the value "b=c".
    const std::size_t delimiter = value.find_first_of("=:");
    std::string name = delimiter == std::string::npos ? "" : py_lower(py_rstrip(value.substr(0, delimiter)));
    if (name.empty()) throw InvalidValueError("cannot read " + where());
    if (current->find(name)) {
      throw InvalidValueError("option " + py_repr_str(name) + " in section " +
                              py_repr_str(current == &preamble ? "" : current->name) + " already exists (" + where() +
                              ")");
    }
    current->options.emplace_back(std::move(name), std::vector<std::string>{py_strip(value.substr(delimiter + 1))});
    option = &current->options.back();
  }

  // The parts "a", "", "b", "" become "a\n\nb": inner blank lines stay, trailing ones go.
  const auto joined = [](const std::vector<std::string>& parts) { return py_rstrip(join(parts, "\n")); };
  std::vector<IniSection> out;
  out.reserve(sections.size());
  for (Section& s : sections) {
    IniSection& section = out.emplace_back();
    section.name = std::move(s.name);
    // The options are copied, not moved, because find still searches them below.
    for (const Option& o : s.options) section.options.emplace_back(o.first, joined(o.second));
    for (const Option& o : defaults.options) {
      if (!s.find(o.first)) section.options.emplace_back(o.first, joined(o.second));
    }
  }
  return out;
}

}  // namespace quenz_brolt::util
