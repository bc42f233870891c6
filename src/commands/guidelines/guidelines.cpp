/*
 * Prepares a workspace for guideline analysis by listing documents and reference projects in JSON
 * manifests. run_rulebook_flow checks the sources folder, makes the working folders, then writes
 * the document list, a file list for each project and last the project list. Both enumerate
 * functions collect their files through walk and file_entry and differ in what they filter out.
 * Manifests are written through write_manifest, which prints the error itself, so its callers only
 * pass the failure on. Files are recorded by name and size; their contents are not read.
 */
#include "commands/guidelines/guidelines.hpp"

#include "core/repo/utils.hpp"
#include "util/console.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

namespace quenz_brolt::commands::guidelines {

namespace {

// Both names begin with a dot, so is_skipped_dir keeps project scans out of them. The manifests go
// into the first; the second is only created here.
constexpr const char* WORKSPACE_DIR = ".guidelines-analysis";
constexpr const char* OUTPUT_DIR = ".guidelines";

bool is_skipped_dir(const std::string& name) {
  return util::starts_with(name, ".") || std::find(SKIP_DIRS.begin(), SKIP_DIRS.end(), name) != SKIP_DIRS.end();
}

// Visits every file below `top`, top-down: a folder's own files before its
// subfolders, siblings in byte order. Links to folders are not entered (the
// top itself may be one); unreadable folders are skipped. `skip` prunes
// subfolders by name.
using FileVisitor = std::function<void(const fs::path& file, const fs::path& relative, const std::string& name)>;

void walk(const fs::path& dir, const fs::path& relative, const std::function<bool(const std::string&)>& skip,
          const FileVisitor& visit) {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code kind_ec;
    // is_directory follows links, so a link to a folder lands in dirs and is dropped further down.
    // A broken link, or an entry whose kind cannot be read, counts as a file.
    const bool is_dir = it->is_directory(kind_ec);
    (is_dir ? dirs : files).push_back(it->path().filename().string());
  }
  // directory_iterator gives no fixed order; without sorting, equal trees could give different
  // manifests.
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  // With a file z.md and a folder a that holds b.md, the order is z.md, then a/b.md. relative
  // starts empty and grows by one name per level.
  for (const auto& name : files) visit(dir / name, relative / name, name);
  for (const auto& name : dirs) {
    if (skip && skip(name)) continue;
    std::error_code link_ec;
    // A link to a parent folder would otherwise lead to endless recursion.
    if (fs::is_symlink(fs::symlink_status(dir / name, link_ec))) continue;
    walk(dir / name, relative / name, skip, visit);
  }
}

long long size_of(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  // A size that cannot be read becomes 0, so the file stays listed, as 0 cannot exceed MAX_SIZE.
  return ec ? 0 : static_cast<long long>(size);
}

Json file_entry(const fs::path& file, const fs::path& relative, const std::string& name, long long size) {
  Json entry = Json::object();
  entry["path"] = file.string();
  entry["relative_path"] = relative.string();
  entry["filename"] = name;
  entry["size_bytes"] = size;
  return entry;
}

// Writes a manifest atomically, never through a link that leaves `dir`;
// prints the error line and answers false when it cannot.
bool write_manifest(const fs::path& file, const Json& doc, const fs::path& dir, util::Console& console) {
  std::string error;
  if (!util::write_stays_inside(file, dir)) {
    error = "the path leads outside " + dir.string();
  } else if (util::write_file_atomic(file, util::to_json(doc), &error)) {
    return true;
  }
  console.print("[red]Error:[/red] Failed to write " + util::escape_markup(file.string()) + ": " +
                util::escape_markup(error));
  return false;
}

// A manifest of one list: the list under `key`, its "count" and "base_path".
bool write_list_manifest(const fs::path& dir, const char* file, const char* key, Json list, const fs::path& base,
                         util::Console& console) {
  Json doc = Json::object();
  // Taken before the move below, which hands the entries over to doc.
  const long long count = static_cast<long long>(list.size());
  doc[key] = std::move(list);
  doc["count"] = count;
  doc["base_path"] = base.string();
  return write_manifest(dir / file, doc, dir, console);
}

// Lets a sources folder without the named subfolder stand in for it. Only existence is tested: a
// plain file of that name is chosen too and then yields no entries.
fs::path entry_or_self(const fs::path& dir, const char* name) {
  std::error_code ec;
  return fs::exists(dir / name, ec) ? dir / name : dir;
}

}  // namespace

Json enumerate_documents(const fs::path& docs_dir) {
  Json documents = Json::array();
  std::error_code ec;
  if (!fs::exists(docs_dir, ec)) return documents;
  // The null skip means that no folder is pruned by name, unlike in a project scan. There is no
  // size limit either.
  walk(docs_dir, {}, nullptr, [&](const fs::path& file, const fs::path& relative, const std::string& name) {
    // Lower case, so that Guide.MD and guide.md are judged alike.
    const std::string suffix = util::py_lower(util::path_suffix(name));
    if (std::find(DOC_EXTENSIONS.begin(), DOC_EXTENSIONS.end(), suffix) == DOC_EXTENSIONS.end()) return;
    documents.push_back(file_entry(file, relative, name, size_of(file)));
  });
  return documents;
}

long long enumerate_project_files(const fs::path& project_path, const std::string& project_name,
                                  const fs::path& output_dir, util::Console& console) {
  Json files = Json::array();
  walk(project_path, {}, is_skipped_dir, [&](const fs::path& file, const fs::path& relative, const std::string& name) {
    const long long size = size_of(file);
    // A file of exactly MAX_SIZE bytes is kept; a larger one is missing from both the list and the
    // count.
    if (static_cast<std::uintmax_t>(size) > MAX_SIZE) return;
    Json entry = file_entry(file, relative, name, size);
    entry["extension"] = util::path_suffix(name);
    files.push_back(std::move(entry));
  });
  const long long count = static_cast<long long>(files.size());
  Json doc = Json::object();
  doc["project_name"] = project_name;
  doc["project_path"] = project_path.string();
  doc["files"] = std::move(files);
  doc["file_count"] = count;
  // A result of 0 can thus mean an empty project or a manifest that was not written; in the second
  // case the error is already printed.
  if (!write_manifest(output_dir / (project_name + "-files.json"), doc, output_dir, console)) return 0;
  return count;
}

bool run_rulebook_flow(std::string_view sources_path, util::Console& console) {
  const fs::path sources = util::resolve_path(std::string(sources_path));
  const fs::path root = core::repo::find_repo_root();
  // Tested before any folder is made, so a mistyped path leaves the repository unchanged.
  if (!util::is_directory(sources)) {
    console.print("[red]Error:[/red] Sources path does not exist: " + util::escape_markup(sources.string()));
    return false;
  }
  const fs::path output_dir = root / WORKSPACE_DIR;
  const fs::path guidelines_dir = root / OUTPUT_DIR;
  // Has to come before create_directories, which would follow a link and make folders elsewhere.
  if (!util::write_stays_inside(output_dir, root)) {
    console.print("[red]Error:[/red] Workspace folder leads outside the repository: " +
                  util::escape_markup(output_dir.string()));
    return false;
  }
  // Throws when the folder cannot be made; one that already exists is accepted, so the flow can be
  // repeated.
  fs::create_directories(output_dir);
  fs::create_directories(guidelines_dir);
  console.print_panel(
      {.content = "[bold]Corporate Guideline Generation[/bold]", .title = "", .border_style = "blue", .expand = false});

  // Each falls back to sources itself. With neither subfolder present, matching files at any depth
  // are listed as documents, and the direct subfolders are taken as projects as well.
  const fs::path docs_dir = entry_or_self(sources, "docs");
  const fs::path projects_dir = entry_or_self(sources, "reference-projects");

  console.print("\n[bold]Enumerating Corporate Documents...[/bold]");
  Json documents = enumerate_documents(docs_dir);
  const long long doc_count = static_cast<long long>(documents.size());
  if (!write_list_manifest(output_dir, "documents-manifest.json", "documents", std::move(documents), docs_dir, console)) {
    return false;
  }
  if (doc_count > 0) {
    console.print("[green][ok][/green] Found " + std::to_string(doc_count) + " documents");
  } else {
    console.print("[yellow][!][/yellow] No documents found");
  }

  console.print("\n[bold]Enumerating Reference Projects...[/bold]");
  Json projects = Json::array();
  // The iterator below throws on a path that is no folder, so that case is ruled out first and
  // gives an empty project list.
  if (util::is_directory(projects_dir)) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(projects_dir)) {
      std::error_code ec;
      const std::string name = entry.path().filename().string();
      // docs is left out because projects_dir can be sources itself. A link to a folder is
      // accepted, since walk may start at one. SKIP_DIRS is not applied to project names.
      if (entry.is_directory(ec) && !util::starts_with(name, ".") && name != "docs") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      console.print("[dim]  Enumerating " + util::escape_markup(name) + "...[/dim]");
      const fs::path project = projects_dir / name;
      const long long count = enumerate_project_files(project, name, output_dir, console);
      Json entry = Json::object();
      entry["path"] = project.string();
      // Equal to the name because projects are direct children of projects_dir.
      entry["relative_path"] = name;
      entry["name"] = name;
      entry["file_count"] = count;
      projects.push_back(std::move(entry));
      console.print("[green][ok][/green] " + util::escape_markup(name) + ": " + std::to_string(count) + " files");
    }
  }
  const long long project_count = static_cast<long long>(projects.size());
  if (!write_list_manifest(output_dir, "projects-manifest.json", "projects", std::move(projects), projects_dir,
                           console)) {
    return false;
  }

  // Tested last, so both manifests, with counts of 0, are already on disk when this fails. A
  // project without files still counts as a project.
  if (doc_count == 0 && project_count == 0) {
    console.print("[red]Error:[/red] No documents or projects found!");
    return false;
  }
  // The panel text is markup, so the paths are escaped: a folder named [bold] would otherwise be
  // read as a tag.
  console.print_panel({.content = "[green][ok][/green] Workspace created\n\n[bold]Analysis:[/bold] " +
                                  util::escape_markup(output_dir.string()) + "\n[bold]Output:[/bold] " +
                                  util::escape_markup(guidelines_dir.string()) + "\n[bold]Documents:[/bold] " +
                                  std::to_string(doc_count) + "\n[bold]Projects:[/bold] " +
                                  std::to_string(project_count) + "\n\n[dim]Ready for AI analysis[/dim]",
                       .title = "[bold green]Guidelines Analysis Ready[/bold green]",
                       .border_style = "green",
                       .expand = false});
  return true;
}

}  // namespace quenz_brolt::commands::guidelines
