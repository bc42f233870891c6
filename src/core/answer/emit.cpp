/*
 * Prints stage answers, report chunks, completions, errors and templates as fixed-width text boxes
 * on a stream. Each emitter makes one local Box, which prints its top border at once, sends each
 * text through format_box_line and write_line, and is ended by an explicit close(). Prose goes
 * through wrap_content first, while commands, paths and template lines stay whole. The context
 * dictionaries are only read; emit_answer gathers the values it shows in a local object.
 */
#include "core/answer/emit.hpp"

#include "util/pytext.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

namespace quenz_brolt::core::answer {

using util::Json;

namespace {

constexpr std::size_t VALUE_CUT = 50;      // code points shown of a template context value
constexpr std::size_t RULE_WIDTH = 60;

std::size_t width_of(int width) { return width < 0 ? 0 : static_cast<std::size_t>(width); }

// Collects the lines of one box and writes each as soon as it is complete.
class Box {
 public:
  // The top border goes out on construction, but no destructor prints the bottom one: the box
  // stays open until close() is called, so that is the last call of each emitter.
  explicit Box(std::ostream& out) : out_(out) { detail::write_line(out_, BOX_TOP); }
  void line(std::string_view text) { detail::write_line(out_, detail::format_box_line(text)); }
  void empty() { line({}); }
  void wrapped(std::string_view text, std::string_view prefix = {}) {
    for (const auto& piece : detail::wrap_content(text)) line(std::string(prefix) + piece);
  }
  void close() { detail::write_line(out_, BOX_BOTTOM); }

 private:
  std::ostream& out_;
};

// The label brings its own colon and blank: "STAGE: ", 2, 5 and "Plan" give "STAGE: 2/5 - Plan".
std::string header(std::string_view label, long long num, long long total, std::string_view title) {
  return std::string(label) + std::to_string(num) + "/" + std::to_string(total) + " - " + std::string(title);
}

// Needs a JSON object, since it.key() throws for other types; the callers make sure of this before
// the call. Values are shown in full here, unlike in emit_template.
void context_block(Box& box, const Json& context) {
  box.empty();
  box.line("Context:");
  for (auto it = context.begin(); it != context.end(); ++it) {
    box.line("  " + it.key() + ": " + util::py_str(it.value()));
  }
}

void list_block(Box& box, std::string_view heading, const std::vector<std::string>& items) {
  box.empty();
  box.line(heading);
  for (const auto& item : items) box.line("  - " + item);
}

bool has_entries(const Json& dict) { return dict.is_object() && !dict.empty(); }

// Puts the entries of `section` of the context into `display`, except `skip`.
void merge_section(Json& display, const Json& context, const char* section, const char* skip) {
  const auto found = context.find(section);
  if (found == context.end() || !found->is_object()) return;
  for (auto it = found->begin(); it != found->end(); ++it) {
    // Assignment overwrites, so for a repeated key the section merged last wins: a value in
    // "computed" replaces one from "dynamic", and either replaces the command and stage entries
    // put in before.
    if (it.key() != skip) display[it.key()] = it.value();
  }
}

}  // namespace

std::ostream& standard_output() { return std::cout; }

const Json& no_context() {
  static const Json empty = Json::object();
  return empty;
}

namespace detail {

void write_line(std::ostream& out, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Cuts at line feeds, then fills each overlong line greedily. With width 10, "alpha beta gamma"
// gives "alpha beta" (5 + 4 + 1 = 10 fits) and "gamma" (10 + 5 + 1 = 16 does not). Empty content
// gives one empty line, and a closing line feed gives an extra empty line at the end.
std::vector<std::string> wrap_content(std::string_view content, int width) {
  const std::size_t limit = width_of(width);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = content.find('\n', start);
    const std::string_view line =
        content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (util::utf8::length(line) <= limit) {
      lines.emplace_back(line);
    } else {
      std::string current;
      std::size_t current_len = 0;
      std::size_t word_start = 0;
      while (true) {
        const std::size_t word_end = line.find(' ', word_start);
        const std::string_view word = line.substr(
            word_start, word_end == std::string_view::npos ? std::string_view::npos : word_end - word_start);
        const std::size_t word_len = util::utf8::length(word);
        // The 1 is the joining blank. It is counted for the first word too, but a first word of
        // exactly the limit still comes out whole through the other branch, with nothing pushed
        // before it.
        if (current_len + word_len + 1 <= limit) {
          std::string joined = current;
          joined.push_back(' ');
          joined.append(word);
          // Stripping removes the blank put before the first word and those left by the empty
          // words between repeated blanks, so the length has to be measured again.
          current = util::py_strip(joined);
          current_len = util::utf8::length(current);
        } else {
          if (!current.empty()) lines.push_back(current);
          current.assign(word);
          current_len = word_len;
        }
        if (word_end == std::string_view::npos) break;
        word_start = word_end + 1;
      }
      if (!current.empty()) lines.push_back(current);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string format_box_line(std::string_view text, int width) {
  const std::size_t len = util::utf8::length(text);
  // The comparison guards the unsigned subtraction: 60 code points get 4 blanks, while 70 get none
  // instead of a wrapped-around count.
  const std::size_t fill = len < width_of(width) ? width_of(width) - len : 0;
  std::string line;
  line.reserve(text.size() + fill + 4);
  line.append(BOX_SIDE);
  line.push_back(' ');
  line.append(text);
  line.append(fill, ' ');
  line.push_back(' ');
  line.append(BOX_SIDE);
  return line;
}

void emit_answer(const AnswerView& view, std::ostream& out) {
  Json display = Json::object();
  // The command and stage entries are added only beside a context with entries, so an answer
  // without one shows no context block.
  if (view.context && has_entries(*view.context)) {
    display["command"] = std::string(view.skill);
    display["stage"] = view.stage;
    display["total_stages"] = view.total_stages;
    merge_section(display, *view.context, "dynamic", "state");
    merge_section(display, *view.context, "computed", "repo_root");
  }

  std::string next_text;
  // A complete workflow hides any command or tool call; otherwise a command comes before a tool
  // call. An empty next_text selects the completion line below.
  if (!view.workflow_complete) {
    if (!view.command.empty()) {
      next_text = view.command;
    } else if (view.tool) {
      next_text = util::py_call(*view.tool, view.params ? *view.params : Json::object());
    }
  }

  Box box(out);
  box.line(header("STAGE: ", view.stage, view.total_stages, view.title));
  box.empty();
  box.wrapped(view.content);
  if (!display.empty()) context_block(box, display);
  box.empty();
  box.line(next_text.empty() ? std::string("NEXT: Workflow stage complete") : "NEXT: " + next_text);
  box.close();
}

}  // namespace detail

void emit_stage(long long stage_num, long long total_stages, std::string_view title, std::string_view content,
                std::string_view next_cmd, std::string_view alt_cmd, const Json& context, std::ostream& out) {
  // The empty text stands for the record command. The type of the eighth argument picks the
  // overload: a stream selects this one, a text the next one.
  emit_stage(stage_num, total_stages, title, content, next_cmd, alt_cmd, context, {}, out);
}

void emit_stage(long long stage_num, long long total_stages, std::string_view title, std::string_view content,
                std::string_view next_cmd, std::string_view alt_cmd, const Json& context, std::string_view record_cmd,
                std::ostream& out) {
  Box box(out);
  box.line(header("STAGE: ", stage_num, total_stages, title));
  box.empty();
  box.wrapped(content);
  if (has_entries(context)) context_block(box, context);
  box.empty();
  // Commands are never wrapped: a long one pushes the border out.
  if (!record_cmd.empty()) box.line("RECORD: " + std::string(record_cmd));
  if (!next_cmd.empty()) {
    box.line("NEXT: " + std::string(next_cmd));
    if (!alt_cmd.empty()) box.line("  OR: " + std::string(alt_cmd));
  } else {
    box.line("NEXT: Workflow stage complete");
  }
  box.close();
}

void emit_chunk(long long chunk_num, long long total_chunks, std::string_view title, std::string_view content,
                std::string_view file_path, std::string_view mode, std::pair<long long, long long> line_range,
                std::string_view next_cmd, std::ostream& out) {
  const auto [fewest, most] = line_range;
  Box box(out);
  box.line(header("REPORT CHUNK: ", chunk_num, total_chunks, title));
  box.empty();
  box.line("Generate ONLY this section (" + std::to_string(fewest) + "-" + std::to_string(most) + " lines).");
  box.empty();
  box.wrapped(content);
  box.empty();
  if (!file_path.empty()) {
    box.line("Write to: " + std::string(file_path));
    box.line("Mode: " + std::string(mode));
    box.empty();
  }
  box.line(next_cmd.empty() ? std::string("NEXT: Chunk complete") : "NEXT: " + std::string(next_cmd));
  box.close();
}

void emit_complete(std::string_view title, std::string_view summary, const std::vector<std::string>& next_steps,
                   const std::vector<std::string>& artifacts, std::ostream& out) {
  Box box(out);
  box.line("COMPLETE: " + std::string(title));
  box.empty();
  // An empty summary still prints one blank line, as wrap_content returns one empty piece for it.
  box.wrapped(summary);
  // Artifacts come first in the box although the parameters are in the other order; both are lists
  // of texts, so swapped arguments would compile.
  if (!artifacts.empty()) list_block(box, "Generated artifacts:", artifacts);
  if (!next_steps.empty()) list_block(box, "Next steps:", next_steps);
  box.close();
}

void emit_error(std::string_view error_type, std::string_view message, std::string_view recovery_cmd,
                std::string_view details, std::ostream& out) {
  Box box(out);
  box.line("ERROR: " + std::string(error_type));
  box.empty();
  box.wrapped(message);
  if (!details.empty()) {
    box.empty();
    box.line("Details:");
    box.wrapped(details, "  ");
  }
  if (!recovery_cmd.empty()) {
    box.empty();
    box.line("RECOVERY: " + std::string(recovery_cmd));
  }
  box.close();
}

void emit_template(const StageInfo& stage_info, std::string_view template_content, const Json& context,
                   std::string_view output_file, std::ostream& out) {
  const std::string rule(RULE_WIDTH, '=');
  Box box(out);
  box.line(header("STAGE: ", stage_info.num, stage_info.total, stage_info.title));
  box.empty();
  box.line("Create file: " + std::string(output_file));
  box.empty();
  box.line("Use this template:");
  box.line(rule);
  // Template lines stay whole, so the template can be copied from the box;
  // a long one pushes the right border out.
  std::size_t start = 0;
  // Splits like wrap_content but without filling; an empty template still prints one empty line
  // between the rules.
  while (true) {
    const std::size_t end = template_content.find('\n', start);
    box.line(template_content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  box.line(rule);
  box.empty();
  box.line("Fill with:");
  if (context.is_object()) {
    for (auto it = context.begin(); it != context.end(); ++it) {
      box.line("  " + it.key() + ": " + std::string(util::utf8::prefix(util::py_str(it.value()), VALUE_CUT)));
    }
  }
  box.empty();
  box.line("NEXT: " + stage_info.next_cmd);
  box.close();
}

}  // namespace quenz_brolt::core::answer
