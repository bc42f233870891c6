// Printing stage answers: 68-column text boxes for stages, report chunks,
// completion, errors and templates, and the JSON document of an answer.
//
// Every emitter writes whole lines, each ended by a line feed, to the stream
// it is given (standard output by default); nothing goes to standard error
// and nothing is flushed. Widths count code points. A box line holds 64
// columns of text; a longer text is never cut by the box and pushes the right
// border out. An empty optional text, list or dictionary counts as absent.
#pragma once

#include "util/json_text.hpp"

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::core::answer {

inline constexpr int BOX_CONTENT_WIDTH = 64;
inline constexpr int BOX_BORDER_WIDTH = BOX_CONTENT_WIDTH + 2;
inline constexpr std::string_view BOX_TOP =
    "+------------------------------------------------------------------+";
inline constexpr std::string_view BOX_BOTTOM = BOX_TOP;
inline constexpr std::string_view BOX_SIDE = "|";
static_assert(BOX_TOP.size() == BOX_BORDER_WIDTH + 2);

// The process's standard output at the time of the call.
std::ostream& standard_output();

// An empty dictionary: the default of an absent context.
const util::Json& no_context();

namespace detail {

// Wraps a text to the box width: split at line feeds only; a line of at most
// `width` code points stays as it is, a longer one is filled word by word
// (words cut at single blanks), a word longer than the width alone on its line.
std::vector<std::string> wrap_content(std::string_view content, int width = BOX_CONTENT_WIDTH);

// "| " + the text padded with blanks to `width` code points + " |".
std::string format_box_line(std::string_view text, int width = BOX_CONTENT_WIDTH);

// What the box of a stage answer shows.
struct AnswerView {
  std::string_view skill{};
  long long stage = 0;
  long long total_stages = 0;
  std::string_view title{};
  const util::Json* context = nullptr;  // the answer's context dictionary
  std::string_view content{};           // the rendered prompt
  bool workflow_complete = false;
  std::string_view command{};           // empty when there is none
  const std::string* tool = nullptr;    // the next tool call, when there is one
  const util::Json* params = nullptr;
};

void emit_answer(const AnswerView& view, std::ostream& out);
void write_line(std::ostream& out, std::string_view text);

}  // namespace detail

// Stage box: header, wrapped content, optional context block, NEXT line
// ("NEXT: Workflow stage complete" without a next command; the alternative
// is shown only beside a next command).
void emit_stage(long long stage_num, long long total_stages, std::string_view title, std::string_view content,
                std::string_view next_cmd = {}, std::string_view alt_cmd = {},
                const util::Json& context = no_context(), std::ostream& out = standard_output());

// The same with a "RECORD: " line (the command that records the stage's
// progress) just above the NEXT line; without one, the box of emit_stage.
void emit_stage(long long stage_num, long long total_stages, std::string_view title, std::string_view content,
                std::string_view next_cmd, std::string_view alt_cmd, const util::Json& context,
                std::string_view record_cmd, std::ostream& out = standard_output());

// Box for one chunk of a report: the lines to generate (`line_range` is the
// fewest and the most), the content, the file and mode to write it with.
void emit_chunk(long long chunk_num, long long total_chunks, std::string_view title, std::string_view content,
                std::string_view file_path = {}, std::string_view mode = "CREATE",
                std::pair<long long, long long> line_range = {1, 50}, std::string_view next_cmd = {},
                std::ostream& out = standard_output());

// Completion box: summary, then artifacts, then next steps; no NEXT line.
void emit_complete(std::string_view title = "Workflow Complete", std::string_view summary = "",
                   const std::vector<std::string>& next_steps = {}, const std::vector<std::string>& artifacts = {},
                   std::ostream& out = standard_output());

// Error box: the message, indented details, and a RECOVERY line when given.
void emit_error(std::string_view error_type, std::string_view message, std::string_view recovery_cmd = {},
                std::string_view details = {}, std::ostream& out = standard_output());

// The stage described to `emit_template`.
struct StageInfo {
  long long num = 0;
  long long total = 0;
  std::string title{};
  std::string next_cmd{};
};

// Stage box handing the agent a template to fill and the file to create;
// template lines are shown whole (a long one pushes the right border out),
// context values are cut to their first 50 characters.
void emit_template(const StageInfo& stage_info, std::string_view template_content, const util::Json& context,
                   std::string_view output_file, std::ostream& out = standard_output());

// The answers below are `SkillResponse` records (core/reply_model.hpp). They
// are taken as templates so that this module depends on no answer record.

// The answer's JSON document (indented by two) and one line feed.
template <class Response>
void emit_json(const Response& response, std::ostream& file = standard_output()) {
  detail::write_line(file, response.to_json());
}

// The answer as a stage box: title, rendered prompt, the context's
// "dynamic" and "computed" entries, and the next command or tool call.
template <class Response>
void emit_text(const Response& response, std::ostream& file = standard_output()) {
  const auto& next = response.next;
  detail::emit_answer(
      detail::AnswerView{
          .skill = response.meta.skill,
          .stage = response.meta.stage,
          .total_stages = response.meta.total_stages,
          .title = response.meta.title,
          .context = &response.context,
          .content = response.prompt.rendered_content,
          .workflow_complete = next.workflow_complete,
          .command = next.command ? std::string_view(*next.command) : std::string_view(),
          .tool = next.mcp ? &next.mcp->tool : nullptr,
          .params = next.mcp ? &next.mcp->params : nullptr,
      },
      file);
}

}  // namespace quenz_brolt::core::answer
