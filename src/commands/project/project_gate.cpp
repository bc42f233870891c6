// The gate a final analysis report passes: the nine phases, a minimum
// length and no placeholders decide; file:line references and severity
// ratings only warn.
#include "commands/project/project.hpp"

#include "util/files.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace quenz_brolt::commands::project {

namespace {

constexpr int PHASES = 9;
// The messages in verify_analysis_report spell out 9, 3000, 50 and 20 as plain text, so a changed
// limit needs its message changed as well.
constexpr std::size_t MIN_LINES = 3000;
constexpr std::size_t MIN_REFERENCES = 50;
constexpr std::size_t MIN_SEVERITY_RATINGS = 20;
constexpr const char* RULE_LINE = "========================================";

// Compiles the pattern on each call, which suits the three one-off counts of a verification but
// not a loop over many texts.
std::size_t count_matches(std::string_view pattern, unsigned flags, std::string_view text) {
  return util::Regex(pattern, flags).find_all(text).size();
}

bool nothing_at(const std::string& path) {
  // stat would read the C string only up to the NUL and so test a different, shorter path; such a
  // name is reported as not found instead.
  if (path.find('\0') != std::string::npos) return true;
  struct stat st {};
  // A failure of another kind, judged by is_missing_error, returns false here, so the caller goes
  // on to the read and reports "Cannot read" rather than "not found".
  return ::stat(path.c_str(), &st) != 0 && detail::is_missing_error(errno);
}

// The report's text with universal line ends; none when it cannot be read
// or is not UTF-8.
std::optional<std::string> read_report(const std::string& path) {
  const std::optional<std::string> raw = util::read_file(path);
  if (!raw || !util::utf8::is_valid(*raw)) return std::nullopt;
  return util::universal_newlines(*raw);
}

}  // namespace

bool verify_analysis_report(const std::string& report_file, util::Console& console) {
  // The path goes into strings that carry console markup, so brackets in a file name must be
  // escaped before they are printed.
  const std::string shown = util::escape_markup(report_file);
  if (nothing_at(report_file)) {
    console.print("[red][x][/red] Report file not found: " + shown);
    return false;
  }
  const std::optional<std::string> text = read_report(report_file);
  if (!text) {
    console.print("[red][x][/red] Cannot read report file: " + shown);
    return false;
  }
  const std::size_t lines = util::py_splitlines(*text).size();
  // A failed check only sets this flag and the rest still run, so one call lists every problem.
  // Only a missing or unreadable report returns early.
  bool failed = false;

  console.print_panel(util::Panel{"[bold]Analysis Report Verification Gate[/bold]", "", "", true});
  console.print("Report: " + shown + "\n");

  console.print("[bold]Checking for all 9 phases...[/bold]");
  for (int n = 1; n <= PHASES; ++n) {
    const std::string phase = "Phase " + std::to_string(n);
    // A case-sensitive search of the whole text: "Phase 3" counts wherever it stands, while "PHASE
    // 3" does not.
    if (text->find(phase) != std::string::npos) {
      console.print("[green][ok][/green] " + phase + " found");
    } else {
      console.print("[red][x][/red] MISSING: " + phase);
      failed = true;
    }
  }

  console.print();
  if (lines >= MIN_LINES) {
    console.print("[green][ok][/green] Line count: " + std::to_string(lines) + " (minimum: 3000)");
  } else {
    console.print("[red][x][/red] Report too short: " + std::to_string(lines) + " lines (minimum: 3000)");
    failed = true;
  }

  console.print();
  // Counts a colon directly followed by digits, so "main.cpp:42" adds one. The result never
  // touches the failed flag.
  const std::size_t references = count_matches(":\\d+", util::Regex::NONE, *text);
  if (references >= MIN_REFERENCES) {
    console.print("[green][ok][/green] File:line references: " + std::to_string(references) + " (minimum: 50)");
  } else {
    console.print("[yellow][!][/yellow] Few file:line references: " + std::to_string(references) +
                  " (recommended: 50+)");
  }

  console.print();
  const std::size_t placeholders = count_matches("TODO|TBD|will be analyzed|\\[TBD\\]", util::Regex::IGNORECASE, *text);
  if (placeholders > 0) {
    console.print("[red][x][/red] Report contains placeholders (" + std::to_string(placeholders) + " found)");
    failed = true;
  } else {
    console.print("[green][ok][/green] No placeholders found");
  }

  console.print();
  // Whole words, a word being letters, digits and "_": written out because
  // PCRE2 10.43 widened \b to combining marks and connector punctuation.
  const std::size_t ratings =
      count_matches("(?<![\\p{L}\\p{N}_])(HIGH|MEDIUM|LOW)(?![\\p{L}\\p{N}_])", util::Regex::NONE, *text);
  // Ratings must be in capitals: "HIGH/LOW" adds two, "HIGH_RISK" and "High" add none. Too few
  // only warn.
  if (ratings >= MIN_SEVERITY_RATINGS) {
    console.print("[green][ok][/green] Severity ratings: " + std::to_string(ratings) + " (minimum: 20)");
  } else {
    console.print("[yellow][!][/yellow] Few severity ratings: " + std::to_string(ratings) + " (recommended: 20+)");
  }

  console.print();
  console.print(RULE_LINE);
  if (failed) {
    console.print("[bold red][x] VERIFICATION FAILED[/bold red]");
    console.print("\nPlease fix issues and re-run verification.");
    return false;
  }
  console.print("[bold green][ok] VERIFICATION PASSED[/bold green]");
  console.print("Report meets all quality gates.");
  return true;
}

}  // namespace quenz_brolt::commands::project
