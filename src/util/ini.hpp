// An INI reader with the semantics of Python's configparser.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::util {

// An INI document as Python's configparser reads it in its default
// configuration (delimiters "=" and ":", full-line "#"/";" comments,
// continuation lines, lower-case option names, strict about repeated
// sections and options, a [DEFAULT] section inherited by every section),
// except that properties before the first section header are accepted and
// belong to no section, and values are taken literally ("%" is no
// reference). Throws InvalidValueError for a line it cannot read.
struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> options;  // own options, then inherited defaults
};
std::vector<IniSection> parse_ini(std::string_view text);

}  // namespace quenz_brolt::util
