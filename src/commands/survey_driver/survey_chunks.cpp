// One chunk of a chunked analysis stage: its prompt, the progress it
// records, the file it writes and the command after it; the last chunk of
// the last stage completes the analysis and may check the final report.
#include "commands/project/project.hpp"
#include "commands/survey_driver/survey_driver.hpp"

#include "core/assets/prompts.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <ostream>
#include <utility>

namespace quenz_brolt::commands::survey_driver::detail {

namespace {

std::string stage_command(long long stage) {
  return "quenz-brolt analyze-project --stage=" + std::to_string(stage);
}

// A missing key and a value that is not a JSON integer, such as "16" in quotes or 16.0, both give
// the fallback.
long long integer_member(const util::Json& context, std::string_view key, long long fallback) {
  const util::Json* value = util::member(context, key);
  return value && value->is_number_integer() ? value->get<long long>() : fallback;
}

}  // namespace

// Emits the error itself before returning false, so a caller only has to turn the result into an
// exit code. It changes no state, which lets the dry run share it.
bool chunk_accepted(const Io& io, long long stage, long long chunk, std::string_view scope) {
  const std::span<const std::string_view> chunk_info = chunk_fragments(stage, scope);
  if (chunk_info.empty()) {
    emit_error_output(io, "Stage not chunked", "Stage " + std::to_string(stage) + " does not support chunking",
                      stage_command(stage));
    return false;
  }
  const auto total_chunks = static_cast<long long>(chunk_info.size());
  // Chunks are numbered from 1: with four fragments, 0 and 5 are refused. emit_chunk_stage relies
  // on this check before it indexes with chunk - 1.
  if (chunk < 1 || chunk > total_chunks) {
    emit_error_output(io, "Invalid chunk",
                      "Chunk " + std::to_string(chunk) + " is not valid (1-" + std::to_string(total_chunks) + ")",
                      stage_command(stage) + " --chunk=1");
    return false;
  }
  return true;
}

// Only builds the list of changes; the caller hands it to update_stages. If stage X is in progress
// and Y starts, the list closes X as completed and then opens Y, so no earlier stage stays open.
std::vector<core::store::AnalysisStateManager::StageChange> starting_stage(const core::store::AnalysisState& state,
                                                                           const std::string& stage_id,
                                                                           core::store::StageUpdate update) {
  std::vector<core::store::AnalysisStateManager::StageChange> changes;
  for (const auto& [id, record] : state.stages) {
    // The starting stage itself is left out, so a repeated start does not first mark it completed.
    if (record.status == "in_progress" && id != stage_id) changes.push_back({id, "completed", {}});
  }
  changes.push_back({stage_id, "in_progress", std::move(update)});
  return changes;
}

int emit_chunk_stage(const Io& io, long long stage, long long chunk, const std::string& analysis_dir_path,
                     const util::Json& context, core::store::AnalysisStateManager& state_manager, bool verify) {
  const util::Json* scope_value = util::member(context, "scope");
  // Scope "A" stands in when the context holds no text for it, as in the driver.
  const std::string scope = scope_value && scope_value->is_string() ? scope_value->get<std::string>() : "A";
  const long long total_stages = integer_member(context, "total_stages", TOTAL_STAGES);

  if (!chunk_accepted(io, stage, chunk, scope)) return 1;
  const std::span<const std::string_view> chunk_info = chunk_fragments(stage, scope);
  const auto total_chunks = static_cast<long long>(chunk_info.size());
  const std::string fragment_id(chunk_info[static_cast<std::size_t>(chunk - 1)]);
  std::string fragment;
  try {
    fragment = core::assets::get_prompt_fragment(WORKFLOW, fragment_id);
  } catch (const util::NotFoundError&) {
    emit_error_output(io, "Fragment not found", "Chunk fragment not found: " + fragment_id, stage_command(stage));
    return 1;
  }
  const std::string stage_id = get_stage_id(stage, scope, io.notices);
  std::string next_cmd;
  std::optional<long long> next_stage;
  if (chunk < total_chunks) {
    // The 1-based number of this chunk is also the 0-based index of the next: after chunk 2 the
    // command says --chunk=3 and names chunk_info[2]. The part from "#" on is a comment to the
    // shell.
    next_cmd = stage_command(stage) + " --chunk=" + std::to_string(chunk + 1) + "  # -> " +
               std::string(chunk_info[static_cast<std::size_t>(chunk)]);
    next_stage = stage;
  } else if (stage < total_stages) {
    // Stages 9 and 10 are alternatives chosen by scope, so both lead to 11. After the last chunk
    // of the last stage neither branch runs, and the empty next_cmd marks the end.
    next_stage = (stage == 9 || stage == 10) ? 11 : stage + 1;
    next_cmd = "quenz-brolt analyze-project # -> " + get_stage_id(*next_stage, scope, io.notices);
  }
  // The stages of the table have one fragment per chunk; any other chunked
  // stage would cut one fragment into parts.
  const std::string rendered =
      core::assets::render_prompt(has_chunks(stage) ? fragment : extract_chunk(fragment, chunk, total_chunks),
                                  with_answer_commands(context, next_cmd));

  // Progress is recorded before anything is printed.
  if (chunk == 1) {
    // Chunk 1 needs the whole state to find other stages still in progress; later chunks touch
    // only their own record.
    core::store::AnalysisState current;
    try {
      current = state_manager.load();
    } catch (const util::JsonParseError& e) {
      emit_error_output(io, "Corrupted state file", std::string("Analysis state file is corrupted: ") + e.what(),
                        reset_state_command(analysis_dir_path));
      // Returning here leaves the unreadable state as it is and hands out no prompt whose progress
      // could not be recorded.
      return 1;
    }
    // The first chunk starts the stage over: it passes an empty artifact list and sets the current
    // chunk to 1.
    state_manager.update_stages(
        starting_stage(current, stage_id, {.artifacts = std::vector<std::string>{}, .stage_num = stage, .current_chunk = 1}));
  } else {
    // Stores the chunk number that emit_chunked_entry later reads to resume the stage.
    state_manager.update_stage(stage_id, "in_progress", {.stage_num = stage, .current_chunk = chunk});
  }

  // The stage counts as completed once its last chunk is handed out, not when the work is done. A
  // stage with a single chunk passes through both steps: it is started above and completed here.
  if (chunk == total_chunks) {
    state_manager.update_stage(stage_id, "completed", {.stage_num = stage, .clear_chunk = true});
    if (stage >= total_stages) state_manager.mark_complete();
  }

  const util::Json* dir_value = util::member(context, "analysis_dir");
  const std::string analysis_dir =
      dir_value && dir_value->is_string() ? dir_value->get<std::string>() : analysis_dir_path;
  const ChunkTarget target = chunk_target(stage, chunk, scope);
  ChunkAnswer answer;
  answer.chunk_num = chunk;
  answer.total_chunks = total_chunks;
  answer.title = get_stage_title(stage) + " - Chunk " + std::to_string(chunk);
  answer.content = rendered;
  // Left unset when the chunk has no target file, so the answer does not carry a bare folder path.
  if (!target.file.empty()) answer.file_path = analysis_dir + "/" + target.file;
  answer.mode = target.mode;
  answer.line_range = target.line_range;
  answer.next_cmd = next_cmd;
  answer.stage_num = stage;
  answer.total_stages = total_stages;
  answer.next_stage = next_stage;
  emit_chunk_output(io, answer);

  // Verification applies only at the very end of the analysis; on any earlier chunk the flag has
  // no effect and the call succeeds.
  if (!verify || !next_cmd.empty()) return 0;
  const std::string report = report_path(analysis_dir_path);
  std::ostream& plain = io.notices.stream();
  // The chunk has already been emitted and the analysis marked complete by now; only the exit code
  // tells that the check did not take place.
  if (!util::path_exists(report)) {
    plain << "\n[Note] Verification skipped: report not found at " << report << "\n";
    return 1;
  }
  plain << "\n\n";
  // The exit code follows the gate, so missing phases or placeholders give 1 while mere warnings
  // still give 0.
  return project::verify_analysis_report(report, io.notices) ? 0 : 1;
}

}  // namespace quenz_brolt::commands::survey_driver::detail
