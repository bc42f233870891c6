// The vocabulary of the analysis: stage ids and titles, chunk tables,
// where chunks write, and the detection of the next stage from the state.
#include "commands/survey_driver/survey_driver.hpp"

#include "util/pytext.hpp"

#include <algorithm>

namespace quenz_brolt::commands::survey_driver::detail {

namespace {

// The match is exact: "a" or an empty text is not a scope.
bool valid_scope(std::string_view scope) {
  return std::find(VALID_SCOPES.begin(), VALID_SCOPES.end(), scope) != VALID_SCOPES.end();
}

// The number in "stage_<n>[_...]"; none when it is missing or no integer.
std::optional<long long> stage_key_number(std::string_view id) {
  // "stage_12_x" splits into "stage", "12" and "x", so the number is always the second piece.
  const std::vector<std::string> pieces = util::py_split(id, "_");
  if (pieces.size() < 2) return std::nullopt;
  return util::py_int(pieces[1]);
}

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and nobody frees
// it. The loop must bind by reference, or it would return the address of a copy.
const StageEntry* stage_entry(long long stage) {
  for (const auto& entry : STAGE_MAP) {
    if (entry.stage == stage) return &entry;
  }
  return nullptr;
}

bool has_chunks(long long stage) { return stage == 9 || stage == 10 || stage == 16; }

std::string report_path(std::string_view analysis_dir_path) {
  return (fs::path(analysis_dir_path) / "reports" / "analysis-report.md").string();
}

std::string reset_state_command(std::string_view analysis_dir_path) {
  // The path is quoted as a whole so that spaces in a folder name survive the shell, and "&&"
  // starts stage 1 again only if the delete succeeded.
  return "rm " + util::shell_quote(std::string(analysis_dir_path) + "/state.json") +
         " && quenz-brolt analyze-project --stage=1";
}

std::string get_stage_id(long long stage, std::string_view scope, util::Console& notices) {
  if (!valid_scope(scope)) {
    // The scope is escaped because the console reads square brackets as markup.
    notices.print("[yellow]Warning:[/yellow] Unknown scope '" + util::escape_markup(scope) +
                  "', defaulting to 'A'");
    notices.print("  Valid scopes are: A, B");
    scope = "A";
  }
  // Stage 16 must be handled before the table lookup: the table holds only the scope "A" id, while
  // scope "B" records "06e-cross-cutting-artifacts".
  if (stage == 16) return std::string(chunk_fragments(16, scope).front());
  if (const StageEntry* entry = stage_entry(stage)) return std::string(entry->fragment);
  return "stage_" + std::to_string(stage);
}

std::string get_stage_title(long long stage) {
  if (const StageEntry* entry = stage_entry(stage)) return std::string(entry->title);
  return "Stage " + std::to_string(stage);
}

// Tries the strictest reading first: the "stage_<n>" form, then an exact fragment id, then a
// prefix in either direction. The exact pass runs over the whole table before any prefix is tried,
// so a loose match on an early stage cannot hide an exact one later.
long long get_stage_num_from_id(std::string_view stage_id) {
  if (stage_id.empty()) return 0;
  if (util::starts_with(stage_id, "stage_")) return stage_key_number(stage_id).value_or(0);
  for (const auto& entry : STAGE_MAP) {
    if (entry.fragment == stage_id) return entry.stage;
  }
  // Drops a file extension before the prefix test: "03a.md" becomes "03a", which begins
  // "03a-full-app" and gives stage 9. The first entry in table order wins, so "02" gives stage 4.
  const std::string_view before_dot = stage_id.substr(0, stage_id.find('.'));
  for (const auto& entry : STAGE_MAP) {
    if (util::starts_with(stage_id, entry.fragment) || util::starts_with(entry.fragment, before_dot)) {
      return entry.stage;
    }
  }
  return 0;
}

// Takes the highest stage reached from both the completed list and the stage records, then steps
// on from it. An empty state leaves highest at 0 and so starts at stage 1.
std::optional<long long> auto_detect_stage_from_state(const core::store::AnalysisState& state, util::Console& notices) {
  if (state.workflow_complete) return std::nullopt;
  const std::string scope = state.inputs.scope.empty() ? "A" : state.inputs.scope;

  long long highest = 0;
  bool done_9 = false;
  bool done_10 = false;
  for (const auto& id : state.stages_complete) {
    const long long num = get_stage_num_from_id(id);
    highest = std::max(highest, num);
    done_9 = done_9 || num == 9;
    done_10 = done_10 || num == 10;
  }
  std::optional<long long> chunked_in_progress;
  for (const auto& [id, record] : state.stages) {
    const long long num = get_stage_num_from_id(id);
    // Ids that map to no stage are left out of the detection.
    if (num == 0) continue;
    if (record.status == "completed") {
      highest = std::max(highest, num);
    } else if (record.status == "in_progress") {
      // With several chunked stages in progress the lowest wins: 9 and 16 together resume 9.
      if (has_chunks(num)) chunked_in_progress = std::min(chunked_in_progress.value_or(num), num);
      // An unchunked stage whose prompt was shown counts as done.
      highest = std::max(highest, num);
    }
  }
  // Returning here also skips the scope warnings below.
  if (chunked_in_progress) return chunked_in_progress;

  // The warnings only inform; the stage chosen below is the same with or without them.
  if (scope == "A" && done_10 && !done_9) {
    notices.print("[yellow]Warning:[/yellow] Stage 10 (Cross-cutting) was completed but scope is 'A'");
    notices.print("  Scope 'A' uses Stage 9 (Full App) instead. State may be inconsistent.");
    notices.print("  Consider deleting .analysis/ folder and restarting with correct scope.");
  } else if (scope == "B" && done_9 && !done_10) {
    notices.print("[yellow]Warning:[/yellow] Stage 9 (Full App) was completed but scope is 'B'");
    notices.print("  Scope 'B' uses Stage 10 (Cross-cutting) instead. State may be inconsistent.");
    notices.print("  Consider deleting .analysis/ folder and restarting with correct scope.");
  }

  // Stages 9 and 10 are alternatives, so plain counting would be wrong on both sides: after 8 the
  // scope picks one, and after either the next is 11. From 4 the next is simply 5, and from 16
  // there is none.
  if (highest == 8) return scope == "A" ? 9 : 10;
  if (highest == 9 || highest == 10) return 11;
  const long long next = highest + 1;
  if (next > 16) return std::nullopt;
  return next;
}

std::span<const std::string_view> chunk_fragments(long long stage, std::string_view scope) {
  if (stage == 9) return STAGE_9_CHUNKS;
  if (stage == 10) return STAGE_10_CHUNKS;
  if (stage == 16) return scope == "B" ? std::span<const std::string_view>(STAGE_16_CHUNKS_B) : STAGE_16_CHUNKS_A;
  return {};
}

// For stage 16 the lines count within the file, elsewhere across the stage's chunks: chunk 3 of
// stage 9 covers 101 to 150.
ChunkTarget chunk_target(long long stage, long long chunk, std::string_view scope) {
  const std::pair<long long, long long> window{(chunk - 1) * CHUNK_LINES + 1, chunk * CHUNK_LINES};
  if (stage == 9 || stage == 10) return {"", "", window};  // questions and answers, no file
  if (stage != 16) {
    return {"stage" + std::to_string(stage) + "-chunk" + std::to_string(chunk) + ".md",
            chunk > 1 ? "append" : "create", window};
  }
  const std::span<const std::string_view> files =
      scope == "A" ? std::span<const std::string_view>(STAGE_16_FILES_A) : STAGE_16_FILES_B;
  const auto file_of = [&](long long c) -> std::string {
    if (c >= 1 && c <= static_cast<long long>(files.size())) return std::string(files[static_cast<std::size_t>(c - 1)]);
    return "stage16-chunk" + std::to_string(c) + ".md";
  };
  const std::string file = file_of(chunk);
  // Chunks before this one that continue the same file.
  long long earlier = 0;
  while (chunk - earlier - 1 >= 1 && file_of(chunk - earlier - 1) == file) ++earlier;
  return {file, earlier == 0 ? "create" : "append",
          {earlier * CHUNK_LINES + 1, (earlier + 1) * CHUNK_LINES}};
}

// Cuts the text into sections at the headings and deals them out in order, so a section is never
// split between chunks.
std::string extract_chunk(std::string_view fragment, long long chunk, long long total_chunks) {
  const std::vector<std::string> rows = util::py_splitlines(fragment);
  const auto total_lines = static_cast<long long>(rows.size());

  std::vector<std::pair<long long, long long>> sections;
  long long start = 0;
  for (long long i = 0; i < total_lines; ++i) {
    const std::string& line = rows[static_cast<std::size_t>(i)];
    if (util::starts_with(line, "## ") || util::starts_with(line, "### ")) {
      // Text before the first heading becomes a section of its own; a heading on the first row
      // adds no empty one.
      if (i > start) sections.emplace_back(start, i);
      start = i;
    }
  }
  if (start < total_lines) sections.emplace_back(start, total_lines);

  const auto joined = [&](long long from, long long to) {
    std::vector<std::string> part(rows.begin() + from, rows.begin() + to);
    return util::join(part, "\n");
  };
  if (total_chunks < 1) total_chunks = 1;
  if (!sections.empty()) {
    const auto count = static_cast<long long>(sections.size());
    // The last chunk takes the remainder: 7 sections in 3 chunks give 2, 2 and 3. With fewer
    // sections than chunks each gets one, and later chunks get the notice below: 2 sections in 4
    // chunks leave 3 and 4 without text.
    const long long per_chunk = std::max(1LL, count / total_chunks);
    const long long first = (chunk - 1) * per_chunk;
    const long long end = chunk < total_chunks ? first + per_chunk : count;
    if (first < 0 || first >= count) return "# Chunk Complete\n\nNo additional content for this chunk.";
    const long long last_line = end > count ? total_lines : sections[static_cast<std::size_t>(end - 1)].second;
    return joined(sections[static_cast<std::size_t>(first)].first, last_line);
  }
  // Reached only when the fragment has no rows, since a single row already makes a section; both
  // bounds then come out as 0.
  const long long size = total_lines / total_chunks;
  const long long from = std::clamp((chunk - 1) * size, 0LL, total_lines);
  const long long to = std::clamp(chunk < total_chunks ? from + size : total_lines, from, total_lines);
  return joined(from, to);
}

}  // namespace quenz_brolt::commands::survey_driver::detail

namespace quenz_brolt::commands::survey_driver {

// Stricter than get_stage_num_from_id: ids must match exactly, with no prefixes. Checking the
// scope first also means get_stage_id never prints its unknown-scope warning from here.
std::optional<std::pair<long long, std::string>> recorded_stage_of(std::string_view stage, std::string_view scope) {
  if (scope != "A" && scope != "B") return std::nullopt;
  long long number = 0;
  // Two digits at most keep the conversion from overflowing and refuse signs and spaces. "07" is
  // read as 7.
  const bool digits = !stage.empty() && stage.size() <= 2 &&
                      std::all_of(stage.begin(), stage.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    number = std::stoll(std::string(stage));
  } else {
    for (const auto& entry : STAGE_MAP) {
      // In scope "B" both the table's id and "06e-cross-cutting-artifacts" name stage 16, and both
      // come back with the latter as the recorded id.
      if (entry.fragment == stage || (entry.stage == 16 && detail::chunk_fragments(16, scope).front() == stage)) {
        number = entry.stage;
      }
    }
  }
  // Each scope runs one of the two analysis stages.
  if (detail::stage_entry(number) == nullptr || (number == 9 && scope == "B") || (number == 10 && scope == "A")) {
    return std::nullopt;
  }
  return std::pair<long long, std::string>{number, detail::get_stage_id(number, scope, util::stderr_console())};
}

}  // namespace quenz_brolt::commands::survey_driver
