/*
 * Serves a fragment from a process-wide map while the file its id names still has the stamp it was
 * kept with, and otherwise reads and parses it anew. One mutex guards the map but is free during
 * the read and the parse, so two threads may parse the same file and the later insert wins.
 */
#include "core/assets/parsed_fragments.hpp"

#include "core/assets/prompts.hpp"
#include "util/clock.hpp"
#include "util/files.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quenz_brolt::core::assets {

namespace {

struct Kept {
  util::FileStamp stamp;
  std::shared_ptr<const ParsedHeadblock> parsed;
};

struct Store {
  std::mutex mutex;
  std::map<std::string, Kept, std::less<>> kept;  // by file path
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

std::shared_ptr<const ParsedHeadblock> load_parsed_fragment(std::string_view workflow, std::string_view fragment_id) {
  Store& s = store();
  const auto direct = direct_fragment_file(workflow, fragment_id);
  if (direct) {
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (const auto found = s.kept.find(direct->native()); found != s.kept.end()) {
      const auto stamp = util::file_stamp(*direct);
      if (stamp && *stamp == found->second.stamp) return found->second.parsed;
      s.kept.erase(found);
    }
  }
  // Taken before the read; a later moment would make a just-changed file look settled.
  const util::TimePoint moment = util::now();
  FragmentText read = read_prompt_fragment(workflow, fragment_id);
  auto parsed = std::make_shared<const ParsedHeadblock>(parse_headblock(read.text));
  // "03" answered from "03-x.md" fails the path test, so nothing is kept under "03.md".
  if (direct && read.file == *direct && util::is_settled(read.stamp, moment)) {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.kept.insert_or_assign(direct->native(), Kept{read.stamp, parsed});
  }
  return parsed;
}

namespace detail {

std::size_t kept_fragment_count() {
  Store& s = store();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return s.kept.size();
}

}  // namespace detail

}  // namespace quenz_brolt::core::assets
