#include "util/repo_json.hpp"

#include "util/errors.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

namespace quenz_brolt::util {

nlohmann::ordered_json parse_repo_json(std::string_view text) {
  if (starts_with(text, "\xEF\xBB\xBF")) throw JsonParseError("unexpected UTF-8 byte-order mark");
  return parse_json(text);
}

}  // namespace quenz_brolt::util
