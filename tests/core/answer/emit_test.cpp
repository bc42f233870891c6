/*
 * Checks the text boxes and the JSON document that a skill's answer is printed as. Emitters write
 * to the stream given, or to standard output without one, and the tests compare the captured text
 * with its borders and blanks. Stage content goes through wrap_content, which breaks lines at 64
 * code points; format_box_line then pads a line to 68 columns but does not cut it. Headers,
 * commands and context values are not wrapped, so long ones push the right border out. emit_text
 * prints a whole SkillResponse as the same kind of box.
 */
#include "core/answer/emit.hpp"

#include "core/answer/reply_model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quenz_brolt::core::answer {
namespace {

using util::Json;

// Gives each call a fresh stream, so no text of an earlier case can mix in. Callers bind the other
// arguments in a lambda, which lets one helper serve emitters with different parameters.
std::string printed(const std::function<void(std::ostream&)>& emit) {
  std::ostringstream out;
  emit(out);
  return out.str();
}

// The string constructor can repeat just a single byte, while é takes two in UTF-8, so such texts
// are built by appending.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Content lines at the edges of the box width.
const std::string L64 = "Exactly sixty-four columns of text fill this box line completely";
// A box line has 68 columns; less two sides and two blanks, 64 remain for text. This line is one
// over, so the last word moves down.
const std::string L65 = "This line has sixty-five columns, so the box wraps it at a blank.";
const std::string LE = "Café line: sixty-four code points, sixty-five bytes of UTF-8 txt";  // 64 code points, 65 bytes
// The word of 70 letters is wider than the box and has no blank to cut at.
const std::string LONG =
    "Before the long word " + std::string(70, 'w') + " and after it the words wrap as usual again.";
// Longer than 64 columns, so it is taken apart into words and joined again with single blanks.
const std::string BLANKS = "  Leading blanks   and runs   of three blanks   are lost once this line is wrapped.";
// Fits the width, so it is passed on untouched with its blanks. Next to the line above it shows
// that the loss of blanks depends on length alone.
const std::string KEEP = "  Short   lines keep   their blanks.";

TEST(BoxConstants, FrameIsSixtyEightColumns) {
  // Two corners and 66 dashes make the 68 columns that every padded line has to match.
  EXPECT_EQ(BOX_TOP, "+" + std::string(66, '-') + "+");
  EXPECT_EQ(BOX_BOTTOM, BOX_TOP);
  EXPECT_EQ(BOX_SIDE, "|");
  // An empty line is padded as well: one blank, 64 columns of text and one blank give 66 between
  // the sides.
  EXPECT_EQ(detail::format_box_line(""), "|" + std::string(66, ' ') + "|");
  EXPECT_EQ(detail::format_box_line(L64), "| " + L64 + " |");
  // Padding has to count code points. Counted in bytes, this line would be taken as one column too
  // long, and a shorter line with an accent would get one blank too few.
  EXPECT_EQ(detail::format_box_line(LE).size(), 69u);  // 68 columns, one of them two bytes
  EXPECT_EQ(detail::format_box_line(L65), "| " + L65 + " |");  // pushed out, not cut
}

TEST(WrapContent, CutsOnlyLongLinesAtBlanks) {
  // An empty text gives one empty line, but 70 blanks give no line at all, since wrapping finds no
  // word in them. A line feed at the end opens one more line: a, empty line, b, line feed gives
  // four.
  const struct {
    const char* name;
    // The line of 65 columns breaks after 58, because the blank and the last word of six would
    // make 65. The line with runs of blanks closes at 63 columns, as one more blank and is would
    // reach 66.
    std::string content;
    // In the tab row the b is followed by a tab and a blank; the cut falls there and both go. With
    // 40 and 23 accented letters and a blank, the words reach exactly 64 code points and share a
    // line, although they take 127 bytes. The long word is not split and gets a line to itself.
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {""}},
      {"exactly the width", L64, {L64}},
      {"one past the width", L65, {"This line has sixty-five columns, so the box wraps it at a", "blank."}},
      {"width in code points", LE, {LE}},
      {"line feeds only", "a\n\nb\n", {"a", "", "b", ""}},
      {"short line keeps its blanks", "  a   b  ", {"  a   b  "}},
      {"wrapped line loses leading blanks and runs",
       BLANKS,
       {"Leading blanks and runs of three blanks are lost once this line", "is wrapped."}},
      {"long word stands alone",
       LONG,
       {"Before the long word", std::string(70, 'w'), "and after it the words wrap as usual again."}},
      {"only blanks", std::string(70, ' '), {}},
      {"carriage return and tab count as characters", std::string(63, 'a') + "\r", {std::string(63, 'a') + "\r"}},
      {"trailing tab is stripped as white space", std::string(60, 'a') + " b\t " + std::string(10, 'c'),
       {std::string(60, 'a') + " b", std::string(10, 'c')}},
      {"words fit by code points", repeat("é", 40) + " " + repeat("é", 23) + " x",
       {repeat("é", 40) + " " + repeat("é", 23), "x"}},
  };
  // The carriage return row is 63 letters and one more character, so it just fits, and the
  // character is kept: only a line feed ends a line.
  for (const auto& c : cases) EXPECT_EQ(detail::wrap_content(c.content), c.lines) << c.name;
}

// One printed box: a name to show on failure, the call that prints it and the full text expected.
struct BoxCase {
  const char* name;
  std::function<void(std::ostream&)> emit;
  // The raw strings close on a line of their own, so the line feed after the bottom border is part
  // of what is compared.
  const char* expected;
};

// EXPECT_EQ does not stop the loop, so one run reports each box that differs.
void expect_boxes(const std::vector<BoxCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(printed(c.emit), c.expected) << c.name;
}

TEST(EmitStage, PrintsTheStageBox) {
  // Values of different types, to fix how they are printed: as in Python, with True, None, 1.0 and
  // single quotes. The doubled braces make limits an object, while files with single ones is a
  // list. The printed lines follow the order given here.
  const Json context = {{"feature_dir", "specs/002-auth"}, {"iterations", 3},   {"dry_run", true},
                        {"scope", nullptr},                {"ratio", 1.0},      {"files", {"a.py", 2}},
                        {"limits", {{"max", 10}}}};
  // Joins the edge lines from above into one text. The double line feed must show as one empty box
  // line between two paragraphs.
  const std::string content = L64 + "\n" + L65 + "\n" + LE + "\n" + LONG + "\n\n" + BLANKS + "\n" + KEEP;
  // Without content three empty lines follow the header: one that separates it, one for the empty
  // content and one before NEXT. Without a next command the box says that the stage is complete.
  expect_boxes({
      {"empty content, nothing else",
       [](std::ostream& out) { emit_stage(1, 5, "Specify", "", {}, {}, no_context(), out); },
       R"box(+------------------------------------------------------------------+
| STAGE: 1/5 - Specify                                             |
|                                                                  |
|                                                                  |
|                                                                  |
| NEXT: Workflow stage complete                                    |
+------------------------------------------------------------------+
)box"},
      {"every part",
       [&](std::ostream& out) {
         // The next command comes before the alternative, and the alternative is printed as an OR
         // line under NEXT. The accent in the title must not shift the right border.
         emit_stage(2, 5, "Plan é", content, "quenz-brolt plan --stage=3 --feature=specs/002-auth",
                    "quenz-brolt plan --stage=2", context, out);
       },
       R"box(+------------------------------------------------------------------+
| STAGE: 2/5 - Plan é                                              |
|                                                                  |
| Exactly sixty-four columns of text fill this box line completely |
| This line has sixty-five columns, so the box wraps it at a       |
| blank.                                                           |
| Café line: sixty-four code points, sixty-five bytes of UTF-8 txt |
| Before the long word                                             |
| wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww |
| and after it the words wrap as usual again.                      |
|                                                                  |
| Leading blanks and runs of three blanks are lost once this line  |
| is wrapped.                                                      |
|   Short   lines keep   their blanks.                             |
|                                                                  |
| Context:                                                         |
|   feature_dir: specs/002-auth                                    |
|   iterations: 3                                                  |
|   dry_run: True                                                  |
|   scope: None                                                    |
|   ratio: 1.0                                                     |
|   files: ['a.py', 2]                                             |
|   limits: {'max': 10}                                            |
|                                                                  |
| NEXT: quenz-brolt plan --stage=3 --feature=specs/002-auth        |
|   OR: quenz-brolt plan --stage=2                                 |
+------------------------------------------------------------------+
)box"},
      {"alternative without next command, empty context",
       [](std::ostream& out) {
         // An alternative needs a next command: with an empty one, the OR line is left out too. An
         // empty context object shows no Context block, the same as no_context().
         emit_stage(1, 1, "Review", "Check the diff.", "", "quenz-brolt review --stage=2", Json::object(), out);
       },
       R"box(+------------------------------------------------------------------+
| STAGE: 1/1 - Review                                              |
|                                                                  |
| Check the diff.                                                  |
|                                                                  |
| NEXT: Workflow stage complete                                    |
+------------------------------------------------------------------+
)box"},
  });
}

TEST(EmitStage, NeverWrapsHeaderNextOrContextLines) {
  // Longer than the 64 columns of text on its own. Broken into two lines, a command could no
  // longer be copied as one.
  const std::string next(100, 'n');
  const std::string title(70, 't');
  const std::string box = printed([&](std::ostream& out) {
    emit_stage(1, 2, title, "x", next, {}, Json{{"k", std::string(80, 'v')}}, out);
  });
  // The prefix has 13 columns and the title 70, so the text takes 83. No padding is left, and the
  // closing side follows after one blank.
  EXPECT_NE(box.find("| STAGE: 1/2 - " + title + " |\n"), std::string::npos);
  // A context value of 80 letters stays whole here, whereas emit_template cuts its values.
  EXPECT_NE(box.find("|   k: " + std::string(80, 'v') + " |\n"), std::string::npos);
  const std::string next_line = "| NEXT: " + next + " |\n";
  EXPECT_EQ(next_line.size(), 111u);  // 110 columns and the line feed
  EXPECT_NE(box.find(next_line), std::string::npos);
}

TEST(EmitChunk, PrintsTheChunkBox) {
  expect_boxes({
      {"defaults",
       [](std::ostream& out) {
         // No file is given, so the lines for file and mode are both missing, although a mode is
         // passed. The pair gives the first and last number of the line range in the instruction.
         emit_chunk(1, 3, "Overview", "Summarise the architecture.", {}, "CREATE", {1, 50}, {}, out);
       },
       R"box(+------------------------------------------------------------------+
| REPORT CHUNK: 1/3 - Overview                                     |
|                                                                  |
| Generate ONLY this section (1-50 lines).                         |
|                                                                  |
| Summarise the architecture.                                      |
|                                                                  |
| NEXT: Chunk complete                                             |
+------------------------------------------------------------------+
)box"},
      {"file, mode, range and next command",
       [](std::ostream& out) {
         // With a file the mode is shown below it, and the next command takes the place of the
         // text Chunk complete.
         emit_chunk(2, 3, "Components", "List every component.", "reports/analysis-report.md", "APPEND", {5, 20},
                    "quenz-brolt analyze-project --stage=16 --chunk=3", out);
       },
       R"box(+------------------------------------------------------------------+
| REPORT CHUNK: 2/3 - Components                                   |
|                                                                  |
| Generate ONLY this section (5-20 lines).                         |
|                                                                  |
| List every component.                                            |
|                                                                  |
| Write to: reports/analysis-report.md                             |
| Mode: APPEND                                                     |
|                                                                  |
| NEXT: quenz-brolt analyze-project --stage=16 --chunk=3           |
+------------------------------------------------------------------+
)box"},
  });
}

TEST(EmitComplete, PrintsTheCompletionBox) {
  // The empty summary still takes a line, so two empty lines stand above the border. Empty lists
  // leave out their headings, and this box has no NEXT line.
  expect_boxes({
      {"defaults", [](std::ostream& out) { emit_complete("Workflow Complete", "", {}, {}, out); },
       R"box(+------------------------------------------------------------------+
| COMPLETE: Workflow Complete                                      |
|                                                                  |
|                                                                  |
+------------------------------------------------------------------+
)box"},
      {"artifacts before next steps",
       [](std::ostream& out) {
         // The next steps come before the artifacts in the call but after them in the box. Both
         // are lists of texts, so exchanging them would compile and only show in the printed
         // order.
         emit_complete("Plan Complete", "The plan is written.", {"Run /quenz-brolt.tasks", "Review plan.md"},
                       {"specs/002-auth/plan.md", "specs/002-auth/research.md"}, out);
       },
       R"box(+------------------------------------------------------------------+
| COMPLETE: Plan Complete                                          |
|                                                                  |
| The plan is written.                                             |
|                                                                  |
| Generated artifacts:                                             |
|   - specs/002-auth/plan.md                                       |
|   - specs/002-auth/research.md                                   |
|                                                                  |
| Next steps:                                                      |
|   - Run /quenz-brolt.tasks                                       |
|   - Review plan.md                                               |
+------------------------------------------------------------------+
)box"},
  });
}

TEST(EmitError, PrintsTheErrorBox) {
  // Without details and recovery the border follows the message directly, with no empty line
  // between them.
  expect_boxes({
      {"without recovery",
       [](std::ostream& out) { emit_error("SpecMissing", "No spec.md in specs/002-auth.", {}, {}, out); },
       R"box(+------------------------------------------------------------------+
| ERROR: SpecMissing                                               |
|                                                                  |
| No spec.md in specs/002-auth.                                    |
+------------------------------------------------------------------+
)box"},
      {"details before recovery",
       [](std::ostream& out) {
         // Recovery is passed before details but printed after them. Detail lines are indented by
         // two and not wrapped: the first has 64 columns, becomes 66 and moves its right border
         // out by two.
         emit_error("GuardFailed", "The stage cannot run yet.",
                    "quenz-brolt specify --stage=1 --feature=specs/002-auth", L64 + "\nChecked: specs/002-auth", out);
       },
       R"box(+------------------------------------------------------------------+
| ERROR: GuardFailed                                               |
|                                                                  |
| The stage cannot run yet.                                        |
|                                                                  |
| Details:                                                         |
|   Exactly sixty-four columns of text fill this box line completely |
|   Checked: specs/002-auth                                        |
|                                                                  |
| RECOVERY: quenz-brolt specify --stage=1 --feature=specs/002-auth |
+------------------------------------------------------------------+
)box"},
  });
}

TEST(EmitTemplate, PrintsTheTemplateBox) {
  // A table row has to stay on one line to remain a row, so template lines are not wrapped. This
  // one just fits; the next has one blank more and pushes the border out by one.
  const std::string T64 = "| Column | Meaning                                             |";
  const std::string T65 = "| Column | Meaning                                              |";
  // Eleven characters and 60 accented letters make 71 code points, so this line also stands out of
  // the box uncut.
  const std::string TE = "Trop long: " + repeat("é", 60);
  // Values are cut to 50 code points: 50 of the 80 letters remain, and for feature the six
  // characters of the prefix and 44 accented letters. A cut by bytes would keep fewer of them and
  // could split a letter.
  const Json context = {
      {"title", std::string(80, 'v')}, {"feature", "Prix: " + repeat("é", 60)}, {"count", 3}, {"done", false}};
  expect_boxes({
      {"long template lines stay whole, long values are cut",
       [&](std::ostream& out) {
         // The placeholder for the title is printed as it stands; the template is not filled here,
         // the values are only listed below it. The line feed at the end of the template gives the
         // empty line before the closing rule.
         emit_template({.num = 3, .total = 9, .title = "Plan", .next_cmd = "quenz-brolt plan --stage=4"},
                       "# {{title}}\n" + T64 + "\n" + T65 + "\n" + TE + "\n", context, "specs/002-auth/plan.md",
                       out);
       },
       R"box(+------------------------------------------------------------------+
| STAGE: 3/9 - Plan                                                |
|                                                                  |
| Create file: specs/002-auth/plan.md                              |
|                                                                  |
| Use this template:                                               |
| ============================================================     |
| # {{title}}                                                      |
| | Column | Meaning                                             | |
| | Column | Meaning                                              | |
| Trop long: éééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé |
|                                                                  |
| ============================================================     |
|                                                                  |
| Fill with:                                                       |
|   title: vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv      |
|   feature: Prix: éééééééééééééééééééééééééééééééééééééééééééé    |
|   count: 3                                                       |
|   done: False                                                    |
|                                                                  |
| NEXT: quenz-brolt plan --stage=4                                 |
+------------------------------------------------------------------+
)box"},
      {"empty template and context",
       [](std::ostream& out) {
         // Unlike emit_stage, this box keeps its fixed parts when they are empty: the heading for
         // the values stays without any values, and NEXT stays without a command.
         emit_template({.num = 1, .total = 1, .title = "Start", .next_cmd = ""}, "", Json::object(), "out.md", out);
       },
       R"box(+------------------------------------------------------------------+
| STAGE: 1/1 - Start                                               |
|                                                                  |
| Create file: out.md                                              |
|                                                                  |
| Use this template:                                               |
| ============================================================     |
|                                                                  |
| ============================================================     |
|                                                                  |
| Fill with:                                                       |
|                                                                  |
| NEXT:                                                            |
+------------------------------------------------------------------+
)box"},
  });
}

// Builds an answer in which just context and next vary; the stage, the title and the two prompt
// lines are fixed and appear in the expected boxes below. The validation parts have to be there
// for the type but leave no trace in the printed text.
SkillResponse answer(Json context, NextSection next) {
  return SkillResponse{
      .meta = {.version = "1.0.0", .skill = "plan", .stage = 3, .stage_id = "03", .title = "Plan", .status = "ok",
               .total_stages = 9},
      .context = std::move(context),
      .pre_validation = ValidationSection::passed(),
      .execution_flow = {},
      .prompt = {.rendered_content = "Write the plan.\nKeep it short."},
      .post_validation = ValidationSection::pending(),
      .next = std::move(next),
  };
}

TEST(EmitText, PrintsTheAnswerAsAStageBox) {
  // The context lines start with command, stage and total_stages from the answer itself, followed
  // by the entries of dynamic and then of computed. The stage in dynamic replaces the value 3 but
  // keeps its place. The entries state and repo_root are left out, and so is other, which lies
  // outside the two sections.
  const Json context = {
      {"dynamic", {{"state", {{"stage", 2}}}, {"iterations", 2}, {"stage", "dyn"}}},
      {"computed", {{"repo_root", "/repo"}, {"skill", "plan"}, {"feature_dir", "specs/002-auth"}}},
      {"other", 1},
  };
  // For mcp the next step is printed as a tool call. Texts are quoted as in Python: single quotes
  // as a rule, double ones for the folder because it contains an apostrophe. The line is longer
  // than the box and is not wrapped.
  const SkillResponse response = answer(context, NextSection::continue_to(4, "plan", "specs/it's", "mcp"));
  EXPECT_EQ(printed([&](std::ostream& out) { emit_text(response, out); }),
            R"box(+------------------------------------------------------------------+
| STAGE: 3/9 - Plan                                                |
|                                                                  |
| Write the plan.                                                  |
| Keep it short.                                                   |
|                                                                  |
| Context:                                                         |
|   command: plan                                                  |
|   stage: dyn                                                     |
|   total_stages: 9                                                |
|   iterations: 2                                                  |
|   skill: plan                                                    |
|   feature_dir: specs/002-auth                                    |
|                                                                  |
| NEXT: quenz_brolt_execute_stage(skill='plan', stage=4, feature_dir="specs/it's") |
+------------------------------------------------------------------+
)box");
}

TEST(EmitText, ChoosesContextAndNextLines) {
  // Has a command and is marked complete as well, to show that the mark wins and the command is
  // not printed.
  NextSection complete_with_command = NextSection::continue_to(4, "plan", std::nullopt, "cli");
  complete_with_command.workflow_complete = true;
  // An empty command counts as none, and with no tool call to fall back on the stage is shown as
  // complete.
  NextSection empty_command;
  empty_command.command = "";
  // Has no command, so the tool call is used. Without parameters the brackets stay empty but are
  // still printed.
  NextSection bare_tool;
  bare_tool.mcp = MCPToolCall{.tool = "quenz_brolt_next", .params = Json::object()};
  const struct {
    const char* name;
    // An empty context drops the whole block. One with sections of the wrong type is not empty, so
    // the block appears, but it holds just the three lines taken from the answer itself.
    Json context;
    NextSection next;
    std::vector<std::string> context_lines;
    const char* next_line;
  } cases[] = {
      {"empty context shows no block", Json::object(), NextSection::continue_to(4, "plan", std::nullopt, "cli"),
       {},
       "NEXT: quenz-brolt plan --stage=4"},
      {"sections that are not dictionaries are skipped", Json{{"dynamic", "x"}, {"computed", {1, 2}}},
       NextSection::terminal(),
       {"command: plan", "stage: 3", "total_stages: 9"},
       "NEXT: Workflow stage complete"},
      {"complete workflow hides its command", Json::object(), complete_with_command, {},
       "NEXT: Workflow stage complete"},
      {"empty command without tool call", Json::object(), empty_command, {}, "NEXT: Workflow stage complete"},
      {"tool call without parameters", Json::object(), bare_tool, {}, "NEXT: quenz_brolt_next()"},
  };
  for (const auto& c : cases) {
    // Built with the formatting function itself, so this test is about which lines appear; the
    // layout is fixed by the literal boxes in the other tests.
    std::string expected = std::string(BOX_TOP) + "\n" + detail::format_box_line("STAGE: 3/9 - Plan") + "\n" +
                           detail::format_box_line("") + "\n" + detail::format_box_line("Write the plan.") + "\n" +
                           detail::format_box_line("Keep it short.") + "\n";
    // The empty line above the heading belongs to the block, so both go when there are no context
    // lines.
    if (!c.context_lines.empty()) {
      expected += detail::format_box_line("") + "\n" + detail::format_box_line("Context:") + "\n";
      for (const auto& line : c.context_lines) expected += detail::format_box_line("  " + line) + "\n";
    }
    expected += detail::format_box_line("") + "\n" + detail::format_box_line(c.next_line) + "\n" +
                std::string(BOX_BOTTOM) + "\n";
    const SkillResponse response = answer(c.context, c.next);
    EXPECT_EQ(printed([&](std::ostream& out) { emit_text(response, out); }), expected) << c.name;
  }
}

TEST(EmitJson, WritesTheDocumentAndOneLineFeed) {
  const SkillResponse response = answer(Json{{"k", "é"}}, NextSection::terminal());
  // The document comes without a line feed at its end, and emit_json adds exactly one. The
  // comparison is with to_json, so the content of the document is not tested here.
  EXPECT_EQ(printed([&](std::ostream& out) { emit_json(response, out); }), response.to_json() + "\n");
}

TEST(Emitters, WriteToStandardOutputByDefault) {
  const SkillResponse response = answer(Json::object(), NextSection::terminal());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both calls leave out the stream, and this one also leaves out the details, which must equal
  // passing them empty.
  emit_error("E", "m", "quenz-brolt fix");
  emit_json(response);
  // Both captures end before the first check, since a failure message printed during a capture
  // would be swallowed by it.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The two outputs must follow in the order of the calls. The error box goes to standard output
  // as well, which is why the error stream has to stay empty.
  EXPECT_EQ(out, printed([](std::ostream& s) { emit_error("E", "m", "quenz-brolt fix", {}, s); }) +
                     response.to_json() + "\n");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace quenz_brolt::core::answer
