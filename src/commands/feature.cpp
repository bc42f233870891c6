/*
 * Turns a feature description into a numbered branch name, a git branch and a spec folder with its
 * state file. run_create_feature leads: it loads the configuration once, settles the JIRA number,
 * short name, number, branch name and folder name, then creates the branch and after it the
 * folder. The configuration travels between the functions as JSON, and each function that needs
 * values reads them afresh through read_settings, which fills gaps with defaults. The path checks
 * must come before the branch is made, because nothing here removes a branch once a later step
 * fails. A branch that cannot be created is merely a warning, while a folder that cannot be
 * created is a failure.
 */
#include "commands/feature.hpp"

#include "core/repo/config.hpp"
#include "core/repo/utils.hpp"
#include "core/store/state.hpp"
#include "util/console.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/git_run.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <tuple>
#include <vector>

namespace quenz_brolt::commands::feature {

namespace {

constexpr util::log::Logger LOG{"quenz_brolt.commands.feature"};

// Anchored at both ends: "C12345-7890" passes, "C1234-7890" and "xC12345-7890" do not.
constexpr const char* DEFAULT_JIRA_REGEX = "^C[0-9]{5}-[0-9]{4}$";
constexpr int DEFAULT_DIGITS = 3;
// This bound lets std::stoll read a captured number without a range error: eighteen nines fit into
// a long long, nineteen do not.
constexpr int MAX_DIGITS = 18;  // the widest number a long long holds

// The settings as the commands read them; a value of the wrong kind reads
// as its default.
struct Settings {
  // Not joined to the pattern, which spells out its own prefix. It serves to rebuild an overlong
  // branch name and to strip the branch name down to a folder name.
  std::string prefix = "feature/";
  std::string pattern = "feature/<num>-<jira>-<shortname>";
  // Tells build_branch_name which text around an unused <jira> to remove; it is not inserted
  // between the parts of the name.
  std::string separator = "-";
  bool jira_required = false;
  std::string jira_regex = DEFAULT_JIRA_REGEX;
  std::string jira_format = "C12345-7890";
  // When false, a JIRA number that misses the regex gives a warning and is still used.
  bool strict_format = false;
  // A minimum width when a number is written, but an exact width when existing numbers are looked
  // for.
  int digits = DEFAULT_DIGITS;
  bool zero_padded = true;
  bool includes_prefix = false;
  std::string base_path = "specs";
};

using Problems = std::vector<std::string>;

// A null list means a silent read. load_branch_config collects the problems once, so the later
// reads of the same configuration do not report them again.
void note(Problems* problems, std::string text) {
  if (problems) problems->push_back(std::move(text));
}

// Leaves `out` untouched when the key is missing or holds another kind, so the caller must put the
// default there first.
void read_text(const Json& section, const char* key, const char* name, std::string& out, Problems* problems) {
  const Json* v = util::member(section, key);
  if (!v) return;
  if (v->is_string()) {
    out = v->get<std::string>();
  } else {
    note(problems, std::string(name) + " is " + util::kind_name(*v) + ", not a text");
  }
}

// Goes by truthiness, so a value that is not a boolean is accepted and not reported as a problem.
void read_flag(const Json& section, const char* key, bool& out) {
  if (const Json* v = util::member(section, key)) out = util::truthy(*v);
}

bool regex_compiles(const std::string& pattern) {
  try {
    util::Regex re(pattern);
    return true;
  } catch (const util::InvalidValueError&) {
    return false;
  }
}

// Starts from the defaults and replaces them value by value, so one bad value does not cost the
// others. A missing or non-object "branching" section gives the plain defaults.
Settings read_settings(const Json& config, Problems* problems) {
  Settings s;
  const Json* branching = util::member(config, "branching");
  if (!branching || !branching->is_object()) return s;
  const Json& b = *branching;
  read_text(b, "prefix", "prefix", s.prefix, problems);
  read_text(b, "pattern", "pattern", s.pattern, problems);
  read_text(b, "separator", "separator", s.separator, problems);
  if (const Json* j = util::member(b, "jira"); j && j->is_object()) {
    read_flag(*j, "required", s.jira_required);
    // Read into a local first, so that a pattern that does not compile leaves the default in
    // place. validate_jira_number relies on this when it builds the regex without catching
    // anything.
    std::string regex = s.jira_regex;
    read_text(*j, "regex", "jira.regex", regex, problems);
    if (regex_compiles(regex)) {
      s.jira_regex = regex;
    } else {
      note(problems, "jira.regex is not a valid regular expression: " + regex);
    }
    read_text(*j, "format", "jira.format", s.jira_format, problems);
    read_flag(*j, "strict_format", s.strict_format);
  }
  if (const Json* n = util::member(b, "number_format"); n && n->is_object()) {
    if (const Json* d = util::member(*n, "digits")) {
      // The kind is tested first because get<long long> throws on a text. A fraction such as 3.0
      // is refused too, since it is not stored as an integer.
      if (d->is_number_integer() && d->get<long long>() >= 1 && d->get<long long>() <= MAX_DIGITS) {
        s.digits = static_cast<int>(d->get<long long>());
      } else {
        note(problems, "number_format.digits must be a whole number from 1 to 18, not " + util::to_json_compact(*d));
      }
    }
    read_flag(*n, "zero_padded", s.zero_padded);
  }
  if (const Json* d = util::member(b, "directory"); d && d->is_object()) {
    read_flag(*d, "includes_prefix", s.includes_prefix);
    read_text(*d, "base_path", "directory.base_path", s.base_path, problems);
  }
  return s;
}

void warn(std::string_view what) {
  LOG.warning("memory/config.json " + std::string(what) + "; using the default branch settings");
}

// Copies the listed keys of `from` that it holds into `to`.
void overlay(Json& to, const Json& from, std::span<const char* const> keys) {
  for (const char* key : keys) {
    // Copied whatever its kind: a wrong value stays in the merged configuration, and read_settings
    // falls back to the default when it meets it.
    if (const Json* v = util::member(from, key)) to[key] = *v;
  }
}

// Covers U+0000 to U+001F and U+007F to U+009F. It works on code points because the byte 0x85 is
// also the second half of "Å" (C3 85), which a byte test would reject. The caller makes sure of
// valid UTF-8 beforehand.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = util::utf8::decode_next(text, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

// A base path shown as "." means the root itself. If the shown path is absolute, the join drops
// `root`, so callers ask base_folder_problem before they use the result.
fs::path base_dir_of(const fs::path& root, const Settings& s) {
  const std::string shown = util::display_path(std::string_view(s.base_path));
  return shown == "." ? root : root / shown;
}

// The highest number found by `re` (group 1) in the lines of a git listing.
void raise_from_lines(const std::string& text, const util::Regex& re, long long& best) {
  for (const std::string& line : util::py_splitlines(text)) {
    // `best` can only rise, so listings may be fed in whatever order. The group holds at most
    // MAX_DIGITS digits, which keeps std::stoll in range.
    if (auto m = re.search(line)) best = std::max(best, std::stoll(std::string(m->group(1))));
  }
}

util::GitOptions with_timeout(std::chrono::milliseconds timeout) {
  util::GitOptions options;
  options.timeout = timeout;
  return options;
}

// For 3 this gives "([0-9]{3})-": the hyphen must follow the digits directly, so "012-login"
// yields 012 and "12-login" yields nothing.
std::string digits_pattern(int n) { return "([0-9]{" + std::to_string(n) + "})-"; }

}  // namespace

// Built on the first call and shared afterwards. The values repeat the defaults in Settings, so a
// change to one needs the same change in the other; strict_format is absent here and reads as
// false.
const Json& DEFAULT_CONFIG() {
  static const Json CONFIG = [] {
    Json b = Json::object();
    b["prefix"] = "feature/";
    b["pattern"] = "feature/<num>-<jira>-<shortname>";
    b["separator"] = "-";
    b["jira"] = {{"required", false}, {"regex", DEFAULT_JIRA_REGEX}, {"format", "C12345-7890"}};
    b["number_format"] = {{"digits", DEFAULT_DIGITS}, {"zero_padded", true}};
    b["directory"] = {{"includes_prefix", false}, {"base_path", "specs"}};
    Json doc = Json::object();
    doc["branching"] = std::move(b);
    return doc;
  }();
  return CONFIG;
}

// Lays the project's known keys over a copy of the defaults; other keys are dropped. A file that
// is missing, unreadable or not a JSON object gives the defaults, so callers can go on without an
// error case.
Json load_branch_config(const fs::path& project_root) {
  Json result = DEFAULT_CONFIG();
  const fs::path file = project_root / core::repo::CONFIG_PATH;
  if (!util::path_exists(file)) return result;
  std::string error;
  const auto text = util::read_file(file, &error);
  if (!text) {
    warn("cannot be read (" + error + ")");
    return result;
  }
  if (!util::utf8::is_valid(*text)) {
    warn("is not UTF-8 text");
    return result;
  }
  Json doc;
  try {
    doc = util::parse_json(*text);
  } catch (const util::JsonParseError& e) {
    LOG.debug(std::string("memory/config.json is not JSON: ") + e.what());
    return result;
  }
  if (!doc.is_object()) {
    warn("is not a JSON object");
    return result;
  }
  const Json* branching = util::member(doc, "branching");
  if (!branching) return result;
  if (!branching->is_object()) {
    warn("has a branching section that is not an object");
    return result;
  }
  // A reference into `result`, so the overlays below change the returned document in place.
  Json& b = result["branching"];
  static constexpr const char* PLAIN_KEYS[] = {"prefix", "pattern", "separator"};
  overlay(b, *branching, PLAIN_KEYS);
  static constexpr const char* JIRA_KEYS[] = {"required", "regex", "format", "strict_format"};
  static constexpr const char* NUMBER_KEYS[] = {"digits", "zero_padded"};
  static constexpr const char* DIRECTORY_KEYS[] = {"includes_prefix", "base_path"};
  static constexpr std::pair<const char*, std::span<const char* const>> NESTED[] = {
      {"jira", JIRA_KEYS}, {"number_format", NUMBER_KEYS}, {"directory", DIRECTORY_KEYS}};
  for (const auto& [section, keys] : NESTED) {
    const Json* from = util::member(*branching, section);
    if (!from) continue;
    // Skips this section alone; the other sections are still merged.
    if (!from->is_object()) {
      LOG.warning(std::string("memory/config.json: branching.") + section + " is not an object; using its defaults");
      continue;
    }
    // The section already holds its defaults, so a partial one is completed: {"required": true}
    // under "jira" keeps the default regex and format.
    overlay(b[section], *from, keys);
  }
  Problems problems;
  // Called for its list of problems; the settings it returns are not needed here.
  read_settings(result, &problems);
  for (const std::string& p : problems) LOG.warning("memory/config.json: branching." + p + "; using its default");
  return result;
}

// Gives lower-case ASCII letters, digits and single hyphens: "User_Auth -- v2!" becomes
// "user-auth-v2", and "a.b" becomes "ab". Text without a usable character gives an empty string.
std::string slugify(std::string_view text) {
  const std::string lower = util::py_lower(text);
  std::string out;
  bool pending_hyphen = false;  // a run of blanks, "_" or "-" seen
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t cp = util::utf8::decode_next(lower, i);
    if (util::is_py_space(cp) || cp == U'_' || cp == U'-') {
      pending_hyphen = true;
    } else if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9')) {
      // The hyphen is written when the next kept character arrives, which is why none can lead,
      // trail or be doubled.
      if (pending_hyphen && !out.empty()) out.push_back('-');
      pending_hyphen = false;
      out.push_back(static_cast<char>(cp));
    }
    // Any other character is dropped and joins the runs around it.
  }
  return out;
}

// Splits the description into words, drops the stop words and most very short words, and joins the
// first few that remain with hyphens.
std::string generate_short_name(std::string_view description) {
  const std::string lower = util::py_lower(description);
  // Words are the runs of [a-z0-9]; everything else separates them.
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t cp = util::utf8::decode_next(lower, i);
    if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9')) {
      words.back().push_back(static_cast<char>(cp));
    } else if (!words.back().empty()) {
      // A new word is opened after a non-empty one only, so runs of separators add nothing and at
      // most the last entry is empty; it is popped after the loop.
      words.emplace_back();
    }
  }
  if (words.back().empty()) words.pop_back();
  std::vector<std::string> kept;
  for (const std::string& w : words) {
    if (std::find(STOP_WORDS.begin(), STOP_WORDS.end(), w) != STOP_WORDS.end()) continue;
    // Words of one or two characters survive if the description has them in capitals: "db" is kept
    // for "DB" and dropped for "db". A number such as "42" passes as well, since capitals do not
    // change it.
    if (w.size() >= 3 || description.find(util::ascii_upper(w)) != std::string_view::npos) kept.push_back(w);
  }
  // With no word left, the slug of the whole text serves instead. It is ASCII, so cutting at 30
  // bytes cannot split a character.
  if (kept.empty()) return slugify(description).substr(0, 30);
  // Exactly four words stay four, but five or more are cut to three; fewer than four stay as they
  // are.
  kept.resize(kept.size() == 4 ? 4 : std::min<std::size_t>(kept.size(), 3));
  return util::join(kept, "-");
}

// Returns success with an empty message, or false with a text naming the expected format. Whether
// a mismatch stops the run is the caller's choice through strict_format.
std::pair<bool, std::string> validate_jira_number(std::string_view jira, const Json& config) {
  const Settings s = read_settings(config, nullptr);
  if (util::Regex(s.jira_regex).match(jira)) return {true, ""};
  return {false, "JIRA number must match format " + s.jira_format + " (pattern: " + s.jira_regex + ")"};
}

std::string format_feature_number(long long number, const Json& config) {
  const Settings s = read_settings(config, nullptr);
  if (!s.zero_padded) return std::to_string(number);
  char buf[48];
  // The width is a minimum: with 3 digits, 7 becomes "007" and 1234 stays "1234". The buffer
  // suffices, as the width is at most 18 and a long long takes at most 20 characters with its
  // sign.
  std::snprintf(buf, sizeof buf, "%0*lld", s.digits, number);
  return buf;
}

// Fills the pattern and, if the result is too long, builds a shorter name from the fixed parts.
// That name can still exceed the limit, so the caller must check its size.
std::string build_branch_name(std::string_view feature_num, std::string_view short_name,
                              const std::optional<std::string>& jira, const Json& config,
                              util::Console& err_console) {
  const Settings s = read_settings(config, nullptr);
  std::string name = util::replace_all(s.pattern, "<num>", feature_num);
  name = util::replace_all(name, "<shortname>", short_name);
  const bool has_jira = jira && !jira->empty();
  if (has_jira) {
    name = util::replace_all(name, "<jira>", *jira);
  } else {
    const std::string& sep = s.separator;
    // The bare placeholder goes last: removing it first would turn "007-<jira>-login" into
    // "007--login" instead of "007-login". The middle two cases serve patterns that end or start
    // with it, so "<num>-<jira>" becomes "007".
    name = util::replace_all(name, sep + "<jira>" + sep, sep);
    name = util::replace_all(name, sep + "<jira>", "");
    name = util::replace_all(name, "<jira>" + sep, "");
    name = util::replace_all(name, "<jira>", "");
  }
  if (name.size() <= MAX_BRANCH_BYTES) return name;

  err_console.print("[yellow]Warning:[/yellow] Branch name exceeds GitHub's 244-byte limit");
  err_console.print("[yellow]Original:[/yellow] " + util::escape_markup(name) + " (" + std::to_string(name.size()) +
                    " bytes)");
  // The shortened form ignores the pattern and the configured separator: prefix, number, JIRA
  // number and short name, joined by "-". With "feature/", "007" and "C12345-7890" the fixed part
  // takes 24 bytes and leaves 220 for the short name.
  std::string fixed = s.prefix + std::string(feature_num) + "-";
  if (has_jira) fixed += *jira + "-";
  // A fixed part that fills the budget leaves no room for the short name.
  const std::size_t budget = fixed.size() < MAX_BRANCH_BYTES ? MAX_BRANCH_BYTES - fixed.size() : 0;
  // Hyphens left at the end by the cut are removed, so the name does not end in one unless the
  // short name is used up entirely.
  std::string cut(short_name.substr(0, std::min(budget, short_name.size())));
  while (!cut.empty() && cut.back() == '-') cut.pop_back();
  name = fixed + cut;
  err_console.print("[yellow]Truncated to:[/yellow] " + util::escape_markup(name) + " (" +
                    std::to_string(name.size()) + " bytes)");
  return name;
}

// Takes the highest number among the spec folders, the heads on origin and the local branches,
// plus one. Gaps are not refilled: 001 and 005 give 6, and nothing found gives 1. Git steps that
// fail lower what is known but do not stop the answer.
long long get_next_feature_number(const fs::path& specs_dir, const Json& config, const GitTimeouts& timeouts) {
  const Settings s = read_settings(config, nullptr);
  const std::size_t n = static_cast<std::size_t>(s.digits);
  long long best = 0;

  std::error_code ec;
  if (fs::is_directory(specs_dir, ec)) {
    // The error_code forms keep an unreadable folder from throwing; the scan ends and the numbers
    // seen so far count.
    for (fs::directory_iterator it(specs_dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code dec;
      if (!it->is_directory(dec)) continue;
      const std::string name = it->path().filename().string();
      // The size test guards name[n]. With 3 digits "004-login" counts as 4, while "0042-x" is
      // passed over because its fourth character is not a hyphen.
      if (name.size() <= n || name[n] != '-') continue;
      if (!std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n),
                       [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      best = std::max(best, std::stoll(name.substr(0, n)));
    }
  }

  if (core::repo::has_git()) {
    // A timeout counts as started, since git itself is there. If git could not be run at all, the
    // remaining git steps are skipped and the number rests on what was found so far.
    const auto started = [](const util::ProcessResult& r) { return r.ran() || r.status == util::ProcessStatus::TimedOut; };
    const auto fetch = util::run_git({"fetch", "--all", "--prune"}, with_timeout(timeouts.fetch));
    if (!started(fetch)) return best + 1;
    // A network step that times out skips the other one; the local listing still runs.
    if (fetch.status != util::ProcessStatus::TimedOut) {
      const auto remote = util::run_git({"ls-remote", "--heads", "origin"}, with_timeout(timeouts.ls_remote));
      if (!started(remote)) return best + 1;
      // A fetch that ran but failed still leads here; a failed listing adds nothing.
      if (remote.ok()) raise_from_lines(remote.out, util::Regex("refs/heads/(?:feature/)?" + digits_pattern(s.digits)), best);
    }
    const auto local = util::run_git({"branch"}, with_timeout(timeouts.local));
    if (local.ok()) raise_from_lines(local.out, util::Regex("(?:feature/)?" + digits_pattern(s.digits)), best);
  }
  return best + 1;
}

// Returns whether the branch was made, and a message for the user in both cases. The existence
// check changes nothing, so the repository is first touched by the checkout.
std::pair<bool, std::string> create_git_branch(const std::string& branch_name, const GitTimeouts& timeouts) {
  if (!core::repo::has_git()) return {false, "Git repository not detected; skipped branch creation"};
  if (!detail::is_safe_branch_name(branch_name)) {
    return {false, "Branch name contains invalid characters: " + branch_name};
  }
  const util::GitOptions options = with_timeout(timeouts.local);
  // The full "refs/heads/" path limits the question to branches, so a tag of the same name does
  // not count as one.
  const std::vector<std::string> verify{"rev-parse", "--verify", "--quiet", "refs/heads/" + branch_name};
  const auto exists = util::run_git(verify, options);
  // The timeout is tested first to get its own message. A normal run with a failing exit code is
  // the wanted outcome here: the branch does not exist yet.
  if (exists.status == util::ProcessStatus::TimedOut) return {false, "Git operation timed out"};
  if (!exists.ran()) return {false, "Git error: " + util::git_failure_text(verify, exists)};
  if (exists.ok()) return {false, "Branch '" + branch_name + "' already exists"};

  const std::vector<std::string> checkout{"checkout", "-b", branch_name};
  const auto made = util::run_git(checkout, options);
  if (made.ok()) return {true, "Created and checked out branch: " + branch_name};
  if (made.status == util::ProcessStatus::TimedOut) return {false, "Git operation timed out"};
  if (!made.ran()) return {false, "Git error: " + util::git_failure_text(checkout, made)};
  // Git ran and refused; its error output explains why, or its standard output if that is empty.
  return {false, "Git error: " + (made.err.empty() ? made.out : made.err)};
}

// Creates the folder with its checklists and a fresh state, and returns the folder and the state
// file path. Existing folders are accepted by create_directories. Failures surface as exceptions,
// and the paths must have passed feature_folder_problem before.
std::pair<fs::path, std::string> create_spec_directory(const fs::path& project_root, const std::string& branch_name,
                                                       const std::string& short_name,
                                                       const std::optional<std::string>& jira,
                                                       const std::string& description, const Json& config) {
  const Settings s = read_settings(config, nullptr);
  const fs::path base = base_dir_of(project_root, s);
  fs::create_directories(base);
  const fs::path folder = base / detail::folder_name_for(branch_name, config);
  fs::create_directories(folder);
  fs::create_directories(folder / "checklists");
  core::store::FeatureStateManager state(folder);
  state.initialize(core::store::FeatureMetadata{short_name, description, jira});
  state.update_prompt("specify", "03-branch-setup", "in_progress");
  // feature_folder_problem checks this same ".state/state.json" path, so the two must be changed
  // together.
  return {folder, (folder / ".state" / "state.json").string()};
}

// Expected failures come back as a result with "success" false, also printed in the chosen form,
// so the caller need not print them again.
Json run_create_feature(const CreateFeatureOptions& options, util::Console& console, util::Console& err_console) {
  const fs::path root = core::repo::find_repo_root();
  const Json config = load_branch_config(root);
  const Settings s = read_settings(config, nullptr);
  // An empty JIRA number counts as not given, so the code below tests for presence alone.
  const std::optional<std::string> jira =
      options.jira && !options.jira->empty() ? options.jira : std::optional<std::string>();

  // Prints a failure result and returns it.
  const auto failed = [&](std::string error, std::vector<std::string> text_lines, Json extra = Json::object()) {
    Json result = {{"success", false}, {"error", error}};
    // The extra fields reach the returned result and the JSON output; the text output does not
    // show them.
    for (auto& [key, value] : extra.items()) result[key] = value;
    // In JSON form a failure goes to the same stream as a success, so a reader of that stream
    // finds the answer in both cases. Text errors go to the error console.
    if (options.output_json) {
      console.stream() << util::to_json_compact(result) << '\n';
    } else {
      if (text_lines.empty()) text_lines.push_back("[red]Error:[/red] " + util::escape_markup(error));
      for (const auto& line : text_lines) err_console.print(line);
    }
    return result;
  };

  if (s.jira_required && !jira) {
    return failed("JIRA number is required by configuration",
                  {"[red]Error:[/red] JIRA number is required by configuration",
                   "Use --jira to specify (format: " + util::escape_markup(s.jira_format) + ")"},
                  {{"jira_format", s.jira_format}});
  }
  if (jira) {
    // Not UTF-8, it would name the folder otherwise than the path the answer reports.
    if (!util::utf8::is_valid(*jira)) return failed("JIRA number must be UTF-8 text", {});
    // Stands after the UTF-8 test because it decodes the text.
    if (has_control_character(*jira)) return failed("JIRA number must not contain control characters", {});
    const auto [valid, message] = validate_jira_number(*jira, config);
    if (!valid) {
      if (s.strict_format) return failed(message, {});
      // Left out in JSON form, where an extra line would break the single JSON document on this
      // stream.
      if (!options.output_json) console.print("[yellow]Warning:[/yellow] " + util::escape_markup(message));
    }
  }

  const std::string short_name = options.short_name && !options.short_name->empty()
                                     ? slugify(*options.short_name)
                                     : generate_short_name(options.description);
  // Asked before the number is looked for, because that search lists the base folder.
  if (auto problem = detail::base_folder_problem(root, config)) return failed(*problem, {});
  const fs::path base = base_dir_of(root, s);
  // A given number is used as it is, which skips the folder scan and the git network steps.
  const long long number = options.number ? *options.number : get_next_feature_number(base, config, options.timeouts);
  const std::string feature_num = format_feature_number(number, config);
  const std::string branch = build_branch_name(feature_num, short_name, jira, config, err_console);
  // Shortening cuts the short name alone, so a long prefix or JIRA number can still exceed the
  // limit.
  if (branch.size() > MAX_BRANCH_BYTES) {
    return failed("Branch name is longer than 244 bytes even when shortened: " + branch, {});
  }
  const std::string folder_name = detail::folder_name_for(branch, config);
  // The last check before the branch is created, so a refused folder leaves no new branch behind.
  if (auto problem = detail::feature_folder_problem(root, config, folder_name)) return failed(*problem, {});

  bool branch_created = false;
  std::string branch_message;
  // With no_branch the message stays empty and the result carries no warning. Otherwise a refusal
  // is kept for the warning below, and the folder is still created.
  if (!options.no_branch) std::tie(branch_created, branch_message) = create_git_branch(branch, options.timeouts);

  fs::path folder;
  std::string state_file;
  try {
    std::tie(folder, state_file) = create_spec_directory(root, branch, short_name, jira, options.description, config);
  } catch (const std::exception& e) {
    std::string error = "Failed to create feature folder " + (base / folder_name).string() + ": " + e.what();
    // The new branch stays checked out after this failure, so the error tells the user about it.
    if (branch_created) error += " (branch " + branch + " was created and checked out)";
    return failed(error, {}, {{"branch", branch}, {"branch_created", branch_created}});
  }
  ::setenv("SPECIFY_FEATURE", branch.c_str(), 1);

  Json result = Json::object();
  result["success"] = true;
  result["folder"] = folder.string();
  result["branch"] = branch;
  result["branch_created"] = branch_created;
  result["state_file"] = state_file;
  result["feature_num"] = feature_num;
  result["short_name"] = short_name;
  if (!options.no_branch && !branch_created) {
    result["warning"] = branch_message;
    result["branch_error"] = true;
  }

  if (options.output_json) {
    console.stream() << util::to_json_compact(result) << '\n';
  } else {
    console.print("[green][ok][/green] Created feature folder: " + util::escape_markup(folder.string()));
    console.print("  Branch: " + util::escape_markup(branch));
    console.print("  State: " + util::escape_markup(state_file));
    if (branch_created) {
      console.print("  [green][ok][/green] " + util::escape_markup(branch_message));
    } else if (!options.no_branch && !branch_message.empty()) {
      console.print("  [yellow]![/yellow] " + util::escape_markup(branch_message));
    }
  }
  return result;
}

namespace detail {

// A leading "-" is refused because git would take the name for an option. The rest must be ASCII
// letters, digits, "/", "_", "." or "-".
bool is_safe_branch_name(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
           c == '.' || c == '-';
  });
}

// "feature/007-login" becomes "007-login", or stays whole with includes_prefix and then gives a
// nested folder. A name that does not start with the prefix is kept unchanged.
std::string folder_name_for(const std::string& branch_name, const Json& config) {
  const Settings s = read_settings(config, nullptr);
  if (!s.includes_prefix && util::starts_with(branch_name, s.prefix)) return branch_name.substr(s.prefix.size());
  return branch_name;
}

std::optional<std::string> base_folder_problem(const fs::path& project_root, const Json& config) {
  const Settings s = read_settings(config, nullptr);
  if (util::write_stays_inside(base_dir_of(project_root, s), project_root)) return std::nullopt;
  return "Base folder " + s.base_path + " (directory.base_path) lies outside the repository " + project_root.string();
}

// Returns the first problem found, or nothing if the folder may be used. It looks at the base
// folder, then the name as text, then where the paths really lead.
std::optional<std::string> feature_folder_problem(const fs::path& project_root, const Json& config,
                                                  const std::string& folder_name) {
  if (auto problem = base_folder_problem(project_root, config)) return problem;
  const fs::path base = base_dir_of(project_root, read_settings(config, nullptr));
  const fs::path folder = base / folder_name;
  // A leading "/" would replace the base in the join, and a zero byte would end the path early in
  // a system call.
  bool plain = !folder_name.empty() && folder_name.front() != '/' && folder_name.find('\0') == std::string::npos;
  for (const std::string& part : util::py_split(folder_name, "/")) {
    if (part == "." || part == "..") plain = false;
  }
  // Equality with the base is tested apart, since a folder that resolves to the base itself would
  // put its state and checklists among the other features.
  if (!plain || !util::write_stays_inside(folder, base) || util::resolve_path(folder) == util::resolve_path(base)) {
    return "Feature folder " + folder.string() + " lies outside the base folder " + base.string();
  }
  // An existing feature folder may hold links, so the places written to inside it are checked one
  // by one, here against the repository rather than the base folder.
  if (!util::write_stays_inside(folder / "checklists", project_root) ||
      !util::write_stays_inside(folder / ".state" / "state.json", project_root)) {
    return "Feature folder " + folder.string() + " holds a link that leads outside the repository";
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace quenz_brolt::commands::feature
