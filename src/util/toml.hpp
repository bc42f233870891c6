// A TOML reader (toml++, header-only, included by toml.cpp alone).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace quenz_brolt::util {

// A TOML document as a mapping with every table in document order; dates
// and times as their TOML text. Throws InvalidValueError when the text is
// no TOML document.
nlohmann::ordered_json parse_toml(std::string_view text);

}  // namespace quenz_brolt::util
