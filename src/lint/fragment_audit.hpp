// The prompt-asset linter: checks the Markdown files of the asset tree that
// lies beside the linter (`assets/prompts`, `assets/templates`) for front
// matter the program can read, includes it can expand, variable syntax,
// blank lines inside front-matter lists and metadata. Findings are plain
// lines; the run answers 0 when every file passed and 1 otherwise.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenz_brolt::lint {

namespace fs = std::filesystem;

class FragmentAudit {
 public:
  // The tree `assets` in `current_dir`, the folder of the linter (absolute).
  FragmentAudit(const fs::path& current_dir, std::ostream& out);

  const fs::path& assets_dir() const { return assets_dir_; }
  const fs::path& prompts_dir() const { return prompts_dir_; }
  const fs::path& templates_dir() const { return templates_dir_; }

  // The validators: each takes a file's text (UTF-8, line ends as "\n") and
  // its path, prints its findings and answers whether the file passed.
  bool validate_headblock(std::string_view content, const fs::path& file_path) const;
  bool validate_includes(std::string_view content, const fs::path& file_path) const;
  bool validate_syntax(std::string_view content, const fs::path& file_path) const;
  bool validate_null_list_entries(std::string_view content, const fs::path& file_path) const;
  bool validate_metadata(std::string_view content, const fs::path& file_path) const;
  // A file under `prompts/` must be `prompts/<workflow>/<fragment-id>.md`.
  bool validate_fragment_path(const fs::path& file_path) const;

  // Reads one file and runs every check on it; a file that cannot be read
  // or decoded fails with one line.
  bool process_file(const fs::path& file_path) const;

  // Lints the whole tree; answers the exit status.
  int run() const;

  // The path below the asset tree ("prompts/x/01-a.md"), else the file name.
  std::string rel_path(const fs::path& file_path) const;
  // Whether the file lies in the tree's `prompts/` folder.
  bool is_prompt(const fs::path& file_path) const;

 private:
  fs::path assets_dir_;
  fs::path prompts_dir_;
  fs::path templates_dir_;
  std::ostream& out_;
  // What is wrong with each include name seen so far (empty: nothing).
  mutable std::unordered_map<std::string, std::string> include_problems_;
};

// Lints the tree beside `current_dir`, printing to `out`; answers the exit status.
int run_fragment_audit(const fs::path& current_dir, std::ostream& out);

}  // namespace quenz_brolt::lint
