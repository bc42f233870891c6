#include "core/assets/headblock.hpp"

#include "util/errors.hpp"
#include "util/json_access.hpp"
#include "util/log.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"
#include "util/yaml.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace quenz_brolt::core::assets {

namespace {

constexpr util::log::Logger LOG{"quenz_brolt.core.headblock"};

using detail::Kind;

constexpr std::size_t RAW_PREFIX = 100;
constexpr std::string_view TRUNCATED = "...(truncated)";
constexpr const char* EXPANSION_WARNING = "YAML expansion too large, possible billion-laughs attack";
constexpr std::size_t PREAMBLE_CUT = 500;
constexpr std::size_t INSTRUCTIONS_CUT = 1000;
constexpr std::size_t MIN_PARAGRAPH = 20;

constexpr std::array<std::string_view, 9> STEP_TYPES = {
    "action", "input_required", "input_loop", "conditional", "fan_out", "merge", "loop", "parallel", "decision"};

// A missing member is nullptr, which every kind test treats like null.
using util::member;

bool has_kind(const Json* value, Kind kind) { return value && detail::passes(*value, kind); }

// A non-empty text of ASCII digits that fits 64 bits.
std::optional<std::int64_t> digit_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n)) return std::nullopt;
  }
  return n;
}

bool is_digit_text(const Json& value) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view kind_of(const Json& value) {
  if (value.is_object()) return "a mapping";
  if (value.is_array()) return "a list";
  if (value.is_string()) return "a text";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  return "null";
}

void require_mapping(const Json& data, std::string_view key) {
  if (!data.is_object()) {
    throw util::TypeError("cannot look up '" + std::string(key) + "' in " + std::string(kind_of(data)) +
                          ": a mapping is needed");
  }
}

// Checks with the given text fields, entries without any left out.
Json extract_checks(const Json& data, std::string_view key,
                    std::initializer_list<std::pair<std::string_view, Kind>> fields) {
  Json out = Json::array();
  const Json* section = member(data, key);
  if (!section) return out;
  for (const Json& entry : detail::filter_list_by_type(*section, Kind::Mapping)) {
    Json check = Json::object();
    detail::extract_typed_fields(entry, check, fields);
    if (!check.empty()) out.push_back(std::move(check));
  }
  return out;
}

Json text_entries(const Json* value) { return value ? detail::filter_list_by_type(*value, Kind::Text) : Json::array(); }

std::string truncated(std::string_view front_matter) {
  return std::string(util::utf8::prefix(front_matter, RAW_PREFIX)) + std::string(TRUNCATED);
}

bool empty_or_absent(const std::optional<std::string>& s) { return !s || s->empty(); }

// A section's text stripped and cut to `cut` code points.
std::optional<std::string> section_text(std::optional<std::string_view> section, std::size_t cut) {
  if (!section) return std::nullopt;
  const std::string text = util::py_strip(*section);
  return std::string(util::utf8::prefix(text, cut));
}

}  // namespace

// ---- kind tests and readers ---------------------------------------------------

namespace detail {

bool passes(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::Mapping: return value.is_object();
    case Kind::List: return value.is_array();
    case Kind::Text: return value.is_string();
    case Kind::Boolean: return value.is_boolean();
    case Kind::Integer: return value.is_number_integer() || value.is_boolean();
  }
  return false;
}

std::optional<std::string> get_str(const Json& data, std::string_view key) {
  require_mapping(data, key);
  const Json* v = member(data, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> get_int(const Json& data, std::string_view key) {
  require_mapping(data, key);
  const Json* v = member(data, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return digit_text(*v);
}

void extract_typed_fields(const Json& source, Json& target,
                          std::initializer_list<std::pair<std::string_view, Kind>> fields) {
  require_mapping(source, fields.size() ? fields.begin()->first : std::string_view("field"));
  for (const auto& [name, kind] : fields) {
    const Json* v = member(source, name);
    if (has_kind(v, kind)) target[std::string(name)] = *v;
  }
}

Json filter_list_by_type(const Json& items, Kind kind) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  for (const Json& item : items) {
    if (passes(item, kind)) out.push_back(item);
  }
  return out;
}

// ---- block splitter and body heuristics ----------------------------------------

}  // namespace detail

std::optional<Split> parse_headblock_block(std::string_view content) {
  if (!content.starts_with("---")) return std::nullopt;
  const std::size_t first_nl = content.find('\n');
  if (first_nl == std::string_view::npos) return std::nullopt;
  if (util::py_strip(content.substr(0, first_nl)) != "---") return std::nullopt;
  const std::size_t start = first_nl + 1;
  std::string_view front;
  std::size_t marker_end = 0;
  if (content.substr(start).starts_with("---")) {
    marker_end = start + 3;
  } else {
    const std::size_t close = content.find("\n---", start);
    if (close == std::string_view::npos) return std::nullopt;
    front = content.substr(start, close - start);
    marker_end = close + 4;
  }
  std::string_view body;
  if (marker_end < content.size()) {
    const std::size_t nl = content.find('\n', marker_end);
    const std::string_view rest =
        content.substr(marker_end, nl == std::string_view::npos ? std::string_view::npos : nl - marker_end);
    if (!util::py_strip(rest).empty()) return std::nullopt;
    if (nl != std::string_view::npos) body = content.substr(nl + 1);
  }
  return Split{front, body};
}

namespace detail {

PromptStructure extract_prompt_structure(std::string_view content) {
  PromptStructure out;
  if (auto role = match_role(content)) out.role = util::py_strip(*role);
  out.preamble = section_text(match_preamble_section(content), PREAMBLE_CUT);
  if (!out.preamble) {
    const std::size_t end = content.find("\n\n");
    const std::string_view paragraph = content.substr(0, end);
    if (util::utf8::length(paragraph) > MIN_PARAGRAPH) {
      out.preamble = std::string(util::utf8::prefix(paragraph, PREAMBLE_CUT));
    }
  }
  out.instructions = section_text(match_instructions_section(content), INSTRUCTIONS_CUT);
  return out;
}

// ---- body matchers ------------------------------------------------------------------

namespace {

constexpr std::size_t NONE = std::string_view::npos;

struct Char {
  char32_t cp;
  std::size_t size;
};

// The code point at `at`; none at the end or where no valid sequence starts
// (U+FFFD written out is valid).
std::optional<Char> char_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return std::nullopt;
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return Char{b, 1};
  std::size_t next = at;
  const char32_t cp = util::utf8::decode_next(s, next);
  if (cp == util::utf8::REPLACEMENT && s.substr(at, 3) != "\xEF\xBF\xBD") return std::nullopt;
  return Char{cp, next - at};
}

// The end of the valid characters from `at` that pass `test`.
template <class Test>
std::size_t skip_while(std::string_view s, std::size_t at, Test test) {
  while (auto c = char_at(s, at)) {
    if (!test(c->cp)) break;
    at += c->size;
  }
  return at;
}

// The end of `word` (lower case) matched with case ignored at `at`, or NONE.
std::size_t word_end(std::string_view s, std::size_t at, std::string_view word) {
  for (const char w : word) {
    const auto c = char_at(s, at);
    if (!c || !(w == ' ' ? c->cp == ' ' : matches_letter(c->cp, w))) return NONE;
    at += c->size;
  }
  return at;
}

constexpr std::array<std::string_view, 3> PREAMBLE_WORDS = {"purpose", "overview", "about"};
constexpr std::array<std::string_view, 4> INSTRUCTION_WORDS = {"instructions", "steps", "tasks", "what to do"};

// The section after the first heading with one of `words`: from the last
// line break of the white space after the word up to the next line that
// begins with "##", the end, or a sequence that is not UTF-8.
template <std::size_t N>
std::optional<std::string_view> match_section(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::size_t hash = text.find('#'); hash != NONE; hash = text.find('#', hash + 1)) {
    // A heading's second "#" needs no case of its own: it starts the same match.
    const std::size_t at = util::utf8::white_space_end(text, hash + 1);
    std::size_t word = 0, head = NONE;
    while (word < N && (head = word_end(text, at, words[word])) == NONE) ++word;
    if (head == NONE) continue;
    // The white space after the word; the section starts after its last line break.
    std::size_t start = NONE;
    std::size_t end = head;
    while (auto c = char_at(text, end)) {
      if (!util::utf8::is_white_space(c->cp)) break;
      if (c->cp == '\n') start = end + 1;
      end += c->size;
    }
    if (start == NONE) continue;
    std::size_t stop = start;
    while (auto c = char_at(text, stop)) {
      if (c->cp == '\n' && text.substr(stop + 1, 2) == "##") break;
      stop += c->size;
    }
    return text.substr(start, stop - start);
  }
  return std::nullopt;
}

}  // namespace

bool matches_letter(char32_t cp, char letter) {
  if (cp == static_cast<char32_t>(letter) || cp == static_cast<char32_t>(letter - 'a' + 'A')) return true;
  return (letter == 'k' && cp == 0x212A) || (letter == 's' && cp == 0x017F);
}

std::optional<std::string_view> match_role(std::string_view text) {
  // A run without a full stop ends where it ends from any start inside it,
  // so one scan serves every line the run covers.
  std::size_t run_start = NONE, run_end = 0;
  for (std::size_t line = 0; line < text.size();) {
    if (const std::size_t after = word_end(text, line, "you are "); after != NONE) {
      if (!(run_start <= after && after < run_end)) {
        run_start = after;
        run_end = skip_while(text, after, [](char32_t cp) { return cp != '.'; });
      }
      if (run_end < text.size() && text[run_end] == '.') {
        // An article is left to the run when nothing would follow it.
        for (const std::string_view article : {"a ", "an "}) {
          const std::size_t from = word_end(text, after, article);
          if (from != NONE && from < run_end) return text.substr(from, run_end - from);
        }
        if (after < run_end) return text.substr(after, run_end - after);
      }
    }
    const std::size_t nl = text.find('\n', line);
    if (nl == NONE) break;
    line = nl + 1;
  }
  return std::nullopt;
}

std::optional<std::string_view> match_preamble_section(std::string_view text) {
  return match_section(text, PREAMBLE_WORDS);
}

std::optional<std::string_view> match_instructions_section(std::string_view text) {
  return match_section(text, INSTRUCTION_WORDS);
}

}  // namespace detail


// ---- section normalisers ----------------------------------------------------------

Json extract_context(const Json& data) {
  Json out = Json::object();
  const Json* context = member(data, "context");
  if (!has_kind(context, Kind::Mapping)) return out;
  if (const Json* s = member(*context, "static"); has_kind(s, Kind::Mapping)) out["static"] = *s;
  for (std::string_view key : {"dynamic", "computed"}) {
    const Json* entries = member(*context, key);
    if (has_kind(entries, Kind::List)) out[std::string(key)] = detail::filter_list_by_type(*entries, Kind::Mapping);
  }
  return out;
}

Json extract_pre_validation(const Json& data) {
  return extract_checks(data, "pre_validation",
                        {{"check", Kind::Text}, {"condition", Kind::Text}, {"message", Kind::Text},
                         {"recovery", Kind::Text}});
}

Json extract_post_validation(const Json& data) {
  return extract_checks(data, "post_validation",
                        {{"check", Kind::Text}, {"file", Kind::Text}, {"description", Kind::Text},
                         {"severity", Kind::Text}});
}

Json extract_output(const Json& data) {
  Json out = Json::object();
  const Json* output = member(data, "output");
  if (!has_kind(output, Kind::Mapping)) return out;
  if (const Json* v = member(*output, "artifacts_expected"); has_kind(v, Kind::List)) {
    out["artifacts_expected"] = text_entries(v);
  }
  if (const Json* v = member(*output, "state_update"); has_kind(v, Kind::Mapping)) out["state_update"] = *v;
  if (const Json* v = member(*output, "completion_command"); has_kind(v, Kind::Text)) out["completion_command"] = *v;
  return out;
}

Json extract_next_stage(const Json& data) {
  Json out = Json::object();
  const Json* next = member(data, "next");
  if (!has_kind(next, Kind::Mapping)) return out;
  if (const Json* v = member(*next, "stage")) {
    if (detail::passes(*v, Kind::Integer)) {
      out["stage"] = *v;
    } else if (auto n = digit_text(*v)) {
      out["stage"] = *n;
    }
  }
  detail::extract_typed_fields(*next, out,
                               {{"stage_id", Kind::Text}, {"command", Kind::Text}, {"is_terminal", Kind::Boolean},
                                {"auto_continue", Kind::Boolean}, {"condition", Kind::Text}});
  return out;
}

Json extract_execution_flow(const Json& data) {
  Json out = Json::array();
  const Json* flow = member(data, "execution_flow");
  if (!has_kind(flow, Kind::List)) return out;
  std::int64_t counter = 0;
  for (const Json& entry : *flow) {
    if (!entry.is_object()) continue;
    ++counter;
    Json step = Json::object();
    const Json* given = member(entry, "step");
    if (!given) {
      step["step"] = counter;
    } else if (detail::passes(*given, Kind::Integer)) {
      step["step"] = *given;
    } else if (is_digit_text(*given)) {
      // Digit text too large for 64 bits gives no step number.
      if (auto n = digit_text(*given)) step["step"] = *n;
    } else if (given->is_string()) {
      step["step"] = counter;
      step["instruction"] = *given;
      step["type"] = "action";
      if (const Json* tool = member(entry, "tool"); has_kind(tool, Kind::Text)) {
        step["name"] = "use_" + util::py_lower(tool->get_ref<const std::string&>());
      }
      out.push_back(std::move(step));
      continue;
    }
    const Json* type = member(entry, "type");
    std::string_view kind = "action";
    if (has_kind(type, Kind::Text)) {
      const auto& t = type->get_ref<const std::string&>();
      if (std::find(STEP_TYPES.begin(), STEP_TYPES.end(), t) != STEP_TYPES.end()) kind = t;
    }
    step["type"] = kind;
    detail::extract_typed_fields(entry, step,
                                 {{"name", Kind::Text}, {"instruction", Kind::Text}, {"condition", Kind::Text},
                                  {"id", Kind::Text}, {"prompt", Kind::Text}, {"blocking", Kind::Boolean},
                                  {"output_variable", Kind::Text}});
    out.push_back(std::move(step));
  }
  return out;
}

Json extract_guardrails(const Json& data) {
  Json out = Json::object();
  const Json* guardrails = member(data, "guardrails");
  if (!has_kind(guardrails, Kind::Mapping)) return out;
  for (std::string_view key : {"allowed_tools", "forbidden_actions"}) {
    if (const Json* v = member(*guardrails, key); has_kind(v, Kind::List)) out[std::string(key)] = text_entries(v);
  }
  if (const Json* fr = member(*guardrails, "file_restrictions"); has_kind(fr, Kind::Mapping)) {
    Json restrictions = Json::object();
    for (std::string_view key : {"allowed_paths", "forbidden_paths"}) {
      if (const Json* v = member(*fr, key); has_kind(v, Kind::List)) restrictions[std::string(key)] = text_entries(v);
    }
    if (!restrictions.empty()) out["file_restrictions"] = std::move(restrictions);
  }
  if (const Json* v = member(*guardrails, "read_only"); has_kind(v, Kind::Boolean)) out["read_only"] = *v;
  return out;
}

Json extract_tier(const Json& data) {
  Json out = Json::object();
  const Json* tier = member(data, "tier");
  if (has_kind(tier, Kind::Mapping)) detail::extract_typed_fields(*tier, out, {{"name", Kind::Text}, {"hint", Kind::Text}});
  return out;
}

Json extract_swarm(const Json& data) {
  Json out = Json::object();
  const Json* swarm = member(data, "swarm");
  if (!has_kind(swarm, Kind::Mapping)) return out;
  detail::extract_typed_fields(*swarm, out,
                               {{"enabled", Kind::Boolean}, {"fan_out_by", Kind::Text}, {"merge_strategy", Kind::Text}});
  if (const Json* v = member(*swarm, "max_concurrency"); has_kind(v, Kind::Integer)) {
    // A boolean counts as 0 or 1 here.
    const bool positive = v->is_boolean()           ? v->get<bool>()
                          : v->is_number_unsigned() ? v->get<std::uint64_t>() > 0
                                                    : v->get<std::int64_t>() > 0;
    if (positive) out["max_concurrency"] = *v;
  }
  return out;
}

Json extract_requires(const Json& data) {
  const Json* value = member(data, "requires");
  if (has_kind(value, Kind::Text)) return Json::array({*value});
  return text_entries(value);
}

// ---- the parser --------------------------------------------------------------------

Json ParsedHeadblock::to_dict() const {
  Json d = Json::object();
  auto optional = [&d](const char* key, const auto& value) {
    if (value) d[key] = *value;
  };
  d["raw"] = raw;
  d["data"] = data;
  optional("title", title);
  optional("stage", stage);
  optional("stage_id", stage_id);
  optional("workflow", workflow);
  d["context"] = context;
  d["pre_validation"] = pre_validation;
  d["execution_flow"] = execution_flow;
  d["guardrails"] = guardrails;
  d["post_validation"] = post_validation;
  d["output"] = output;
  d["next_stage"] = next_stage;
  optional("role", role);
  optional("preamble", preamble);
  optional("instructions", instructions);
  d["content"] = content;
  d["tier"] = tier;
  d["swarm"] = swarm;
  d["requires"] = requires_;
  return d;
}

ParsedHeadblock parse_headblock(std::string_view content) {
  const auto split = parse_headblock_block(content);
  if (!split) {
    ParsedHeadblock record("", Json::object());
    auto guessed = detail::extract_prompt_structure(content);
    record.role = std::move(guessed.role);
    record.preamble = std::move(guessed.preamble);
    record.instructions = std::move(guessed.instructions);
    record.content = std::string(content);
    return record;
  }
  const std::string_view front = split->front_matter;
  auto refused = [content](std::string raw) {
    ParsedHeadblock record(std::move(raw), Json::object());
    record.content = std::string(content);
    return record;
  };

  FrontMatterLoad loaded = load_front_matter(front);
  switch (loaded.outcome) {
    case FrontMatterLoad::Outcome::Loaded:
      break;
    case FrontMatterLoad::Outcome::TooLarge:
      return refused(truncated(front));
    case FrontMatterLoad::Outcome::Unreadable:
      LOG.warning("YAML headblock parse failed: " + loaded.error);
      return refused(std::string(front));
    case FrontMatterLoad::Outcome::TooExpanded:
      LOG.warning(EXPANSION_WARNING);
      return refused(truncated(front));
  }

  ParsedHeadblock record(std::string(front), std::move(loaded.data));
  const Json& d = record.data;
  record.title = detail::get_str(d, "title");
  record.stage = detail::get_int(d, "stage");
  record.stage_id = detail::get_str(d, "stage_id");
  record.workflow = detail::get_str(d, "workflow");
  record.context = extract_context(d);
  record.pre_validation = extract_pre_validation(d);
  record.execution_flow = extract_execution_flow(d);
  record.guardrails = extract_guardrails(d);
  record.post_validation = extract_post_validation(d);
  record.output = extract_output(d);
  record.next_stage = extract_next_stage(d);
  record.content = util::py_lstrip(split->body);
  record.tier = extract_tier(d);
  record.swarm = extract_swarm(d);
  record.requires_ = extract_requires(d);

  // A `context` without `static` reads as an empty one; a `static` that is
  // there but no mapping makes the lookup fail.
  const Json no_static = Json::object();
  const Json* static_context = &no_static;
  if (const Json* context = member(d, "context"); has_kind(context, Kind::Mapping)) {
    if (const Json* s = member(*context, "static")) static_context = s;
  }
  record.role = detail::get_str(*static_context, "persona");
  if (empty_or_absent(record.role)) record.role = detail::get_str(d, "role");
  record.preamble = detail::get_str(d, "preamble");
  record.instructions = detail::get_str(d, "instructions");

  if (empty_or_absent(record.role) || empty_or_absent(record.preamble) || empty_or_absent(record.instructions)) {
    auto guessed = detail::extract_prompt_structure(record.content);
    if (empty_or_absent(record.role)) record.role = std::move(guessed.role);
    if (empty_or_absent(record.preamble)) record.preamble = std::move(guessed.preamble);
    if (empty_or_absent(record.instructions)) record.instructions = std::move(guessed.instructions);
  }
  return record;
}

bool has_headblock(std::string_view content) { return parse_headblock_block(content).has_value(); }

std::string_view headblock_body(std::string_view content) {
  const auto split = parse_headblock_block(content);
  return split ? split->body : content;
}

FrontMatterLoad load_front_matter(std::string_view front_matter, std::size_t first_line) {
  FrontMatterLoad out;
  // Bytes bound code points from above: only a long text needs counting.
  if (front_matter.size() > MAX_HEADBLOCK_SIZE) {
    if (const std::size_t n = util::utf8::length(front_matter); n > MAX_HEADBLOCK_SIZE) {
      out.outcome = FrontMatterLoad::Outcome::TooLarge;
      out.error = "front matter of " + std::to_string(n) + " characters is over the limit of " +
                  std::to_string(MAX_HEADBLOCK_SIZE);
      return out;
    }
  }
  // Leading line feeds shift the reader's line numbers and change nothing else.
  std::string shifted;
  if (first_line > 1) {
    shifted.reserve(first_line - 1 + front_matter.size());
    shifted.assign(first_line - 1, '\n');
    shifted.append(front_matter);
  }
  try {
    const util::YamlDocument doc(first_line > 1 ? std::string_view(shifted) : front_matter, MAX_HEADBLOCK_EXPANSION);
    if (doc.is_mapping()) {
      if (doc.expanded_size() > MAX_HEADBLOCK_EXPANSION) {
        out.outcome = FrontMatterLoad::Outcome::TooExpanded;
        out.error = "expansion past " + std::to_string(MAX_HEADBLOCK_EXPANSION) +
                    " bytes written out, possible billion-laughs attack";
        return out;
      }
      out.data = doc.to_json();
    }
    out.duplicates = doc.duplicates();
  } catch (const util::YamlError& e) {
    out.outcome = FrontMatterLoad::Outcome::Unreadable;
    out.error = e.what();
  }
  return out;
}

}  // namespace quenz_brolt::core::assets
