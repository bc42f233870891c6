// The four answers of the analysis, as text boxes or JSON stage answers.
#include "commands/survey_driver/survey_driver.hpp"

#include "core/answer/emit.hpp"
#include "core/answer/reply_model.hpp"

namespace quenz_brolt::commands::survey_driver::detail {

namespace {

// The prompt text of every dry run.
constexpr std::string_view DRY_RUN_PROMPT = "[Dry run - prompt not loaded]";

// Builds the frame the JSON forms share: the meta block and a terminal next section. The emit
// functions add validation, prompt and context on top. Error and completion answers keep the
// terminal next section, so a new kind of answer that leads on to another call must replace it, as
// the stage, dry-run and chunk answers do.
core::answer::SkillResponse answer(long long stage_num, long long total_stages, std::string_view title,
                           std::string_view status) {
  core::answer::SkillResponse response;
  response.meta.version = "1.0.0";
  response.meta.skill = std::string(WORKFLOW);
  response.meta.stage = stage_num;
  response.meta.stage_id = core::answer::stage_id_for(stage_num);
  response.meta.title = std::string(title);
  response.meta.status = std::string(status);
  response.meta.total_stages = total_stages;
  response.next = core::answer::NextSection::terminal();
  return response;
}

// The command decides whether the workflow goes on: with an empty one the section is terminal,
// even when next_stage is set. A command without next_stage is allowed and leaves the stage number
// and id unset.
core::answer::NextSection next_section(std::string_view next_cmd, std::optional<long long> next_stage) {
  if (next_cmd.empty()) return core::answer::NextSection::terminal();
  core::answer::NextSection next;
  next.workflow_complete = false;
  if (next_stage) {
    next.stage = *next_stage;
    next.stage_id = core::answer::stage_id_for(*next_stage);
  }
  next.command = std::string(next_cmd);
  return next;
}

// Starts with a blank line and ends without a newline, so blocks can follow the summary and each
// other directly. Items "a" and "b" under "Next steps:" give two lines, "  - a" and "  - b". An
// empty list would leave a bare heading, so callers test for that first.
std::string item_block(std::string_view heading, const std::vector<std::string>& items) {
  std::string block = "\n\n" + std::string(heading) + "\n";
  for (std::size_t i = 0; i < items.size(); ++i) block += (i ? "\n  - " : "  - ") + items[i];
  return block;
}

}  // namespace

// The text form has no place for the stage numbers and ignores them; in JSON the error type
// becomes the title.
void emit_error_output(const Io& io, std::string_view error_type, std::string_view message,
                       std::string_view recovery_cmd, long long stage_num, long long total_stages) {
  if (io.text) {
    core::answer::emit_error(error_type, message, recovery_cmd, {}, io.out);
    return;
  }
  core::answer::SkillResponse response = answer(stage_num, total_stages, error_type, "error");
  core::answer::ValidationResult check{"prerequisite", "failed", std::string(message)};
  // Recovery stays unset for an empty command, so a reader can tell "no recovery" from an empty
  // command.
  if (!recovery_cmd.empty()) check.recovery = std::string(recovery_cmd);
  response.pre_validation = core::answer::ValidationSection{"failed", {check}};
  // The message appears both in the failed check and as the prompt text, so a reader of either
  // field gets it.
  response.prompt.rendered_content = std::string(message);
  response.post_validation = core::answer::ValidationSection::skipped();
  core::answer::emit_json(response, io.out);
}

// The next steps are prose inside the content, not a command: the next section stays terminal.
void emit_complete_output(const Io& io, std::string_view title, std::string_view summary,
                          const std::vector<std::string>& next_steps, const std::vector<std::string>& artifacts,
                          long long stage_num, long long total_stages) {
  if (io.text) {
    core::answer::emit_complete(title, summary, next_steps, artifacts, io.out);
    return;
  }
  core::answer::SkillResponse response = answer(stage_num, total_stages, title, "ok");
  std::string content(summary);
  if (!artifacts.empty()) content += item_block("Generated artifacts:", artifacts);
  if (!next_steps.empty()) content += item_block("Next steps:", next_steps);
  response.pre_validation = core::answer::ValidationSection::passed();
  response.prompt.rendered_content = std::move(content);
  // Completion is the one answer whose post-validation is marked passed; the other kinds mark it
  // skipped.
  response.post_validation = core::answer::ValidationSection::passed();
  core::answer::emit_json(response, io.out);
}

// A null context is allowed: the text form substitutes the shared empty context, while JSON leaves
// the response's own default in place.
void emit_stage_output(const Io& io, long long stage_num, long long total_stages, std::string_view title,
                       std::string_view content, std::string_view next_cmd, const util::Json* context,
                       std::optional<long long> next_stage) {
  if (io.text) {
    core::answer::emit_stage(stage_num, total_stages, title, content, next_cmd, {},
                     context ? *context : core::answer::no_context(), io.out);
    return;
  }
  core::answer::SkillResponse response = answer(stage_num, total_stages, title, "ok");
  // Only an object is copied into the JSON answer; any other kind of value is dropped here, though
  // the text form is handed it unchanged.
  if (context && context->is_object()) response.context = *context;
  response.pre_validation = core::answer::ValidationSection::passed();
  response.prompt.rendered_content = std::string(content);
  response.post_validation = core::answer::ValidationSection::skipped();
  response.next = next_section(next_cmd, next_stage);
  core::answer::emit_json(response, io.out);
}

void emit_dry_run_output(const Io& io, long long stage_num, long long total_stages, std::string_view title,
                         const util::Json& context, std::string_view next_cmd, std::optional<long long> next_stage) {
  const std::string shown = "Dry Run: " + std::string(title);
  if (io.text) {
    core::answer::emit_stage(stage_num, total_stages, shown, DRY_RUN_PROMPT, next_cmd, {}, context, io.out);
    return;
  }
  core::answer::SkillResponse response = answer(stage_num, total_stages, shown, "ok");
  response.context = context;
  response.pre_validation = core::answer::ValidationSection::passed();
  response.prompt.rendered_content = std::string(DRY_RUN_PROMPT);
  response.post_validation = core::answer::ValidationSection::skipped();
  response.next = next_section(next_cmd, next_stage);
  // Set only in dry runs, so a program can recognise one without parsing the title.
  response.output = util::Json{{"dry_run", true}};
  core::answer::emit_json(response, io.out);
}

// The text form passes the parts on separately, while JSON has to fold chunk number, line range
// and target file into the prompt text. Chunk 2 of 4 with range 51 to 100 opens with "CHUNK: 2/4"
// and asks for "(51-100 lines)".
void emit_chunk_output(const Io& io, const ChunkAnswer& a) {
  if (io.text) {
    core::answer::emit_chunk(a.chunk_num, a.total_chunks, a.title, a.content, a.file_path, a.mode, a.line_range,
                     a.next_cmd, io.out);
    return;
  }
  core::answer::SkillResponse response = answer(a.stage_num, a.total_stages, a.title, "ok");
  response.context = util::Json{{"chunk", a.chunk_num}, {"total_chunks", a.total_chunks}};
  std::string text = "CHUNK: " + std::to_string(a.chunk_num) + "/" + std::to_string(a.total_chunks) + "\n" +
                     "Generate ONLY this section (" + std::to_string(a.line_range.first) + "-" +
                     std::to_string(a.line_range.second) + " lines).\n\n" + a.content;
  // Path and mode go together: without a file, as for stages 9 and 10 in chunk_target, neither
  // line is written.
  if (!a.file_path.empty()) text += "\n\nWrite to: " + a.file_path + "\nMode: " + a.mode;
  response.pre_validation = core::answer::ValidationSection::passed();
  response.prompt.rendered_content = std::move(text);
  response.post_validation = core::answer::ValidationSection::skipped();
  response.next = next_section(a.next_cmd, a.next_stage);
  core::answer::emit_json(response, io.out);
}

// Works on a copy, so the caller's variables stay as they were. An empty command is turned into an
// absent one before it is handed on.
util::Json with_answer_commands(const util::Json& variables, const std::string& next_cmd) {
  util::Json values = variables;
  core::answer::put_answer_commands(values, std::nullopt,
                            next_cmd.empty() ? std::nullopt : std::optional<std::string>(next_cmd), std::nullopt);
  return values;
}

}  // namespace quenz_brolt::commands::survey_driver::detail
