/*
 * Feeds generated reports to verify_analysis_report and checks both the returned flag and the
 * printed check list. A default Report sits exactly on the four limits, so a test can change one
 * field and see the effect of that rule. judge_text() writes the text to a temporary file and
 * hands its path to judge(), which captures the console output in a Verdict. Missing phases, too
 * few lines and placeholders fail the gate, while low counts of references or ratings only warn.
 */
#include "commands/project/project.hpp"

#include "support/support.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quenz_brolt::commands::project {
namespace {

using testing::TempDir;

// A report: the phase headings, `refs` file:line references and `ratings`
// severity words, padded with plain lines to `lines` lines.
struct Report {
  std::vector<int> phases{1, 2, 3, 4, 5, 6, 7, 8, 9};
  int lines = 3000;
  int refs = 50;
  int ratings = 20;
  std::string extra;  // one more line of text
  std::string eol = "\n";

  // Padding comes last and fills up to `lines`: the defaults give 9 + 50 + 20 = 79 lines, so 2921
  // plain ones follow. The extra line takes the place of a plain one and leaves the total
  // unchanged. Nothing is cut if the parts alone exceed `lines`.
  std::string text() const {
    std::vector<std::string> out;
    for (int p : phases) out.push_back("## Phase " + std::to_string(p) + " findings");
    for (int i = 0; i < refs; ++i) out.push_back("See src/app.py:" + std::to_string(i + 1));
    for (int i = 0; i < ratings; ++i) out.push_back("Severity HIGH");
    if (!extra.empty()) out.push_back(extra);
    while (static_cast<int>(out.size()) < lines) out.push_back("Plain analysis text.");
    std::string joined;
    // The last line gets its line end too, so the text holds exactly one `eol` per line.
    for (const std::string& l : out) joined += l + eol;
    return joined;
  }
};

struct Verdict {
  bool passed;
  std::string output;
};

Verdict judge(const std::string& path) {
  std::ostringstream out;
  // The width of 60 is also the width of the frame in the golden text below; changing one means
  // changing the other.
  util::Console console(out, false, 60);
  const bool passed = verify_analysis_report(path, console);
  return {passed, out.str()};
}

Verdict judge_text(const std::string& text) {
  // The folder lives until the verdict has been built, and the verdict holds no reference to it.
  TempDir dir;
  dir.write("reports/analysis-report.md", text);
  return judge((dir / "reports/analysis-report.md").string());
}

TEST(ReportGate, MissingReportIsOneLine) {
  // The second path holds a control character and square brackets, which have to come out
  // unchanged and not be taken as markup.
  for (const std::string& path : {std::string("no/such/report.md"), std::string("/tmp/qb-none-\x01[x].md")}) {
    const Verdict v = judge(path);
    EXPECT_FALSE(v.passed);
    EXPECT_EQ(v.output, "[x] Report file not found: " + path + "\n");
  }
}

TEST(ReportGate, PassingReportGolden) {
  TempDir dir;
  dir.write("r.md", Report{}.text());
  const std::string path = (dir / "r.md").string();
  const Verdict v = judge(path);
  EXPECT_TRUE(v.passed);
  // The temporary path differs from run to run, so it is put into the expected text afterwards.
  EXPECT_EQ(v.output, util::replace_all(R"(╭──────────────────────────────────────────────────────────╮
│ Analysis Report Verification Gate                        │
╰──────────────────────────────────────────────────────────╯
Report: @PATH@

Checking for all 9 phases...
[ok] Phase 1 found
[ok] Phase 2 found
[ok] Phase 3 found
[ok] Phase 4 found
[ok] Phase 5 found
[ok] Phase 6 found
[ok] Phase 7 found
[ok] Phase 8 found
[ok] Phase 9 found

[ok] Line count: 3000 (minimum: 3000)

[ok] File:line references: 50 (minimum: 50)

[ok] No placeholders found

[ok] Severity ratings: 20 (minimum: 20)

========================================
[ok] VERIFICATION PASSED
Report meets all quality gates.
)",
                                        "@PATH@", path));
}

TEST(ReportGate, FailingReportGolden) {
  Report r;
  r.phases = {1, 2, 3, 4, 5, 6, 7, 8};
  // Each value is one below its limit. The 8 + 49 + 19 + 1 lines made so far are padded to 2999.
  r.lines = 2999;
  r.refs = 49;
  r.ratings = 19;
  r.extra = "TODO: finish";
  const Verdict v = judge_text(r.text());
  EXPECT_FALSE(v.passed);
  // Every phase line is printed; the check list goes on after each miss.
  for (int n = 1; n <= 8; ++n)
    EXPECT_NE(v.output.find("[ok] Phase " + std::to_string(n) + " found\n"), std::string::npos);
  // judge_text() does not tell the path of its file, so the comparison starts after the line that
  // prints it. If "Phase 8" were missing, substr would throw and the test would fail there.
  const std::string body = v.output.substr(v.output.find("[ok] Phase 8"));
  EXPECT_EQ(body, R"([ok] Phase 8 found
[x] MISSING: Phase 9

[x] Report too short: 2999 lines (minimum: 3000)

[!] Few file:line references: 49 (recommended: 50+)

[x] Report contains placeholders (1 found)

[!] Few severity ratings: 19 (recommended: 20+)

========================================
[x] VERIFICATION FAILED

Please fix issues and re-run verification.
)");
}

TEST(ReportGate, EachRuleOnItsOwn) {
  struct Case {
    const char* name;
    Report report;
    bool passed;
    const char* line;  // a line the check list holds
  };
  // Applies one change to a fresh default report, so cases cannot influence each other.
  const auto with = [](auto change) {
    Report r;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"phase 1 found inside Phase 10", with([](Report& r) { r.phases = {10, 2, 3, 4, 5, 6, 7, 8, 9}; }), true,
       "[ok] Phase 1 found\n"},
      {"lower-case phase", with([](Report& r) {
         // Leaving out the heading makes the extra line the only candidate for phase 1, and the
         // search minds upper and lower case.
         r.phases = {2, 3, 4, 5, 6, 7, 8, 9};
         r.extra = "phase 1";
       }),
       false, "[x] MISSING: Phase 1\n"},
      {"two blanks", with([](Report& r) {
         // The phase name needs exactly one blank before its number.
         r.phases = {2, 3, 4, 5, 6, 7, 8, 9};
         r.extra = "Phase  1";
       }),
       false, "[x] MISSING: Phase 1\n"},
      {"2999 lines", with([](Report& r) { r.lines = 2999; }), false,
       "[x] Report too short: 2999 lines (minimum: 3000)\n"},
      {"CRLF line ends", with([](Report& r) { r.eol = "\r\n"; }), true, "[ok] Line count: 3000 (minimum: 3000)\n"},
      {"lone CR line ends", with([](Report& r) { r.eol = "\r"; }), true, "[ok] Line count: 3000 (minimum: 3000)\n"},
      {"form feeds break lines", with([](Report& r) {
         // The form feed splits one of the 2999 lines in two, which gives the 3000 needed to pass.
         r.lines = 2999;
         r.extra = "page\fbreak";
       }),
       true, "[ok] Line count: 3000 (minimum: 3000)\n"},
      {"49 references only warn", with([](Report& r) { r.refs = 49; }), true,
       "[!] Few file:line references: 49 (recommended: 50+)\n"},
      {"a clock time is a reference", with([](Report& r) {
         // A file name is not required: the colon between digits in "10:30" brings 49 references
         // to 50.
         r.refs = 49;
         r.extra = "at 10:30";
       }),
       true, "[ok] File:line references: 50 (minimum: 50)\n"},
      {"todo in lower case", with([](Report& r) { r.extra = "todo"; }), false,
       "[x] Report contains placeholders (1 found)\n"},
      {"Tbd", with([](Report& r) { r.extra = "Tbd"; }), false, "[x] Report contains placeholders (1 found)\n"},
      {"Will Be Analyzed", with([](Report& r) { r.extra = "Will Be Analyzed"; }), false,
       "[x] Report contains placeholders (1 found)\n"},
      {"inside a word", with([](Report& r) { r.extra = "a mastodon"; }), false,
       "[x] Report contains placeholders (1 found)\n"},
      {"bracketed TBD counts once", with([](Report& r) { r.extra = "[TBD] and TODO"; }), false,
       "[x] Report contains placeholders (2 found)\n"},
      {"19 ratings only warn", with([](Report& r) { r.ratings = 19; }), true,
       "[!] Few severity ratings: 19 (recommended: 20+)\n"},
      {"whole upper-case words only", with([](Report& r) {
         // Three words are added to the 17: MEDIUM in brackets, LOW before the hyphen and the last
         // HIGH. Mixed case, lower case and HIGHLIGHT do not count.
         r.ratings = 17;
         r.extra = "High high HIGHLIGHT (MEDIUM) LOW-risk HIGH";
       }),
       true, "[ok] Severity ratings: 20 (minimum: 20)\n"},
      // Word characters are letters, digits and "_"; a combining mark or
      // another connector ends a word.
      {"words end where letters, digits and underscores do", with([](Report& r) {
         // The first two words count, as a combining accent and a full-width low line follow them,
         // giving 18 + 2 = 20. The other three touch an underscore, a digit and the letter "é" and
         // do not count.
         r.ratings = 18;
         r.extra = "HIGH\xCC\x81 LOW\xEF\xBC\xBF _HIGH HIGH2 \xC3\xA9LOW";
       }),
       true, "[ok] Severity ratings: 20 (minimum: 20)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = judge_text(c.report.text());
    EXPECT_EQ(v.passed, c.passed);
    // The expected line is searched for on its own, so a case fails if the right verdict was
    // reached for another reason.
    EXPECT_NE(v.output.find(c.line), std::string::npos) << v.output;
    EXPECT_NE(v.output.find(c.passed ? "[ok] VERIFICATION PASSED\n" : "[x] VERIFICATION FAILED\n"), std::string::npos);
  }
}

TEST(ReportGate, ReportThatCannotBeReadFails) {
  TempDir dir;
  // Writing a file below it turns folder.md into a folder, so the path exists but has no text to
  // read.
  dir.write("folder.md/inside", "");
  // The byte E9 followed by a line feed is not valid UTF-8. The report is refused as a whole,
  // although "Phase 1" in front of it is readable.
  dir.write("latin1.md", "Phase 1 caf\xe9\n");
  for (const char* name : {"folder.md", "latin1.md"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    const Verdict v = judge(path);
    EXPECT_FALSE(v.passed);
    // The message differs from the one for a missing file, and no frame or check list is printed.
    EXPECT_EQ(v.output, "[x] Cannot read report file: " + path + "\n");
  }
}

}  // namespace
}  // namespace quenz_brolt::commands::project
