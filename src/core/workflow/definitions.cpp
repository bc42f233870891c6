/*
 * Checks workflow records while they are built and answers queries over them. The constructors of
 * SwarmConfig, StageDefinition and WorkflowConfig move their input into place, then throw on the
 * first broken rule, so the queries can rely on unique ids and on transitions and dependencies
 * that name real stages. A caller typically finds a stage, tests its guards against a JSON context
 * and asks for the next stage with the same context. Lookups by id go through stage_map_, which
 * holds positions in stages_.
 */
#include "core/workflow/definitions.hpp"

#include "util/errors.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>
#include <unordered_set>

namespace quenz_brolt::core::workflow {

namespace {

using util::InvalidValueError;

bool is_member(std::span<const std::string_view> allowed, std::string_view value) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// A tuple as Python prints it: ('a', 'b').
std::string tuple_text(std::span<const std::string_view> members) {
  std::string out = "(";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ", ";
    out += util::py_repr_str(members[i]);
  }
  return out + ")";
}

// "A" unless the value is exactly "A" or "B".
std::string_view scope_letter(std::string_view scope) { return scope == "B" ? "B" : "A"; }

// Whatever is not exactly "P1" or "P2" ranks as 3, the empty string included. The comparison is
// case-sensitive, so the queries upper-case the caller's text first: "p2" would otherwise rank as
// 3. Stage priorities were already checked by the StageDefinition constructor.
int priority_level(std::string_view priority) {
  if (priority == "P1") return 1;
  if (priority == "P2") return 2;
  return 3;
}

}  // namespace

// The argument is moved into the base first, so the tests must read the inherited members and not
// the emptied parameter.
SwarmConfig::SwarmConfig(SwarmFields fields) : SwarmFields(std::move(fields)) {
  if (!is_member(VALID_TIERS, tier)) {
    throw InvalidValueError("Invalid tier '" + tier + "', must be one of " + tuple_text(VALID_TIERS));
  }
  if (!is_member(VALID_FAN_OUT_STRATEGIES, fan_out_by)) {
    throw InvalidValueError("Invalid fan_out_by '" + fan_out_by + "', must be one of " +
                            tuple_text(VALID_FAN_OUT_STRATEGIES));
  }
  if (!is_member(VALID_MERGE_STRATEGIES, merge_strategy)) {
    throw InvalidValueError("Invalid merge_strategy '" + merge_strategy + "', must be one of " +
                            tuple_text(VALID_MERGE_STRATEGIES));
  }
  if (max_agents < 1) {
    throw InvalidValueError("max_agents must be >= 1, got " + std::to_string(max_agents));
  }
}

// Errors become failed results, so one throwing check does not stop validate_guards() from testing
// the rest. An empty check function also ends up here as a failure, since calling it throws
// std::bad_function_call.
GuardResult Guard::validate(const Json& context) const {
  try {
    if (check(context)) return {true, std::nullopt};
    return {false, error_message};
  } catch (const std::exception& e) {
    return {false, std::string("Guard check failed: ") + e.what()};
  } catch (...) {
    return {false, "Guard check failed: unknown error"};
  }
}

StageDefinition::StageDefinition(StageFields fields) : StageFields(std::move(fields)) {
  if (!is_member(VALID_PRIORITIES, priority)) {
    throw InvalidValueError("Invalid priority '" + priority + "' for stage '" + id + "', must be one of " +
                            tuple_text(VALID_PRIORITIES));
  }
  // Dictionary semantics for the transition table.
  Transitions unique;
  // For example, default to a, scope_B to b, default to c becomes default to c, scope_B to b. The
  // key is a reference into the transition, so the entry may be moved from only after the search
  // is done.
  for (auto& transition : next_states) {
    const auto& key = transition.first;
    auto it = std::find_if(unique.begin(), unique.end(), [&key](const auto& entry) { return entry.first == key; });
    if (it == unique.end()) {
      unique.emplace_back(std::move(transition));
    } else {
      it->second = std::move(transition.second);
    }
  }
  next_states = std::move(unique);
}

bool StageDefinition::is_chunked() const { return chunks.has_value() || chunk_scope_map.has_value(); }

// A non-empty chunk_scope_map hides chunks completely: if it holds just a "B" entry, scope "A"
// gets null even when chunks is set. An empty map falls through to chunks. The caller must not
// keep the pointer longer than the stage.
const ChunkMap* StageDefinition::get_chunks(std::string_view scope) const {
  if (chunk_scope_map && !chunk_scope_map->empty()) {
    if (auto it = chunk_scope_map->find(std::string(scope_letter(scope))); it != chunk_scope_map->end()) {
      return &it->second;
    }
    // Reached when the scope has no entry of its own, for example scope "B" with a map that lists
    // "A" alone.
    if (auto it = chunk_scope_map->find("A"); it != chunk_scope_map->end()) return &it->second;
    return nullptr;
  }
  return chunks ? &*chunks : nullptr;
}

std::optional<std::string> StageDefinition::get_next_state(const Json& context) const {
  if (is_terminal) return std::nullopt;
  return next_state_beyond_end(context);
}

// Ignores is_terminal, which get_next_state() tests before calling this. A context that is not an
// object, or whose "scope" is missing or not a string, counts as scope A.
std::optional<std::string> StageDefinition::next_state_beyond_end(const Json& context) const {
  if (next_states.empty()) return std::nullopt;
  std::string_view scope = "A";
  if (context.is_object()) {
    if (auto it = context.find("scope"); it != context.end() && it->is_string()) {
      // scope_letter() returns a view of a string literal, so scope does not depend on the JSON
      // value staying alive.
      scope = scope_letter(it->get_ref<const std::string&>());
    }
  }
  const std::string scoped = "scope_" + std::string(scope);
  const std::string* fallback = nullptr;
  // The scoped key wins wherever it stands, so "default" is only remembered while the search goes
  // on. With default to x and scope_A to y, scope A gives y and scope B gives x.
  for (const auto& [key, target] : next_states) {
    if (key == scoped) return target;
    if (key == "default") fallback = &target;
  }
  if (fallback) return *fallback;
  return std::nullopt;
}

std::vector<GuardFailure> StageDefinition::validate_guards(const Json& context) const {
  std::vector<GuardFailure> failures;
  for (const Guard& guard : guards) {
    GuardResult result = guard.validate(context);
    // The guard is copied into the failure, so the list stays usable after the stage is gone.
    if (!result.passed) failures.push_back({guard, result.message.value_or("")});
  }
  return failures;
}

WorkflowConfig::WorkflowConfig(std::string name, std::string initial_stage, std::vector<StageDefinition> stages,
                               std::string description)
    : name_(std::move(name)),
      initial_stage_(std::move(initial_stage)),
      stages_(std::move(stages)),
      description_(std::move(description)) {
  // The messages use the members because the parameters have been moved from by now.
  if (stages_.empty()) throw InvalidValueError("Workflow '" + name_ + "' must have at least one stage");
  for (std::size_t i = 0; i < stages_.size(); ++i) {
    // emplace() refuses an id that is already present, which is how duplicates show. The map must
    // be complete before the checks below, because they look up ids in it.
    if (!stage_map_.emplace(stages_[i].id, i).second) {
      throw InvalidValueError("Duplicate stage ID '" + stages_[i].id + "' in workflow '" + name_ + "'");
    }
  }
  if (!stage_map_.contains(initial_stage_)) {
    throw InvalidValueError("Initial stage '" + initial_stage_ + "' not found in stages");
  }
  // Transitions need only name existing stages; loops among them are accepted, unlike loops in
  // depends_on. Terminal stages are checked as well.
  for (const StageDefinition& stage : stages_) {
    for (const auto& entry : stage.next_states) {
      if (!stage_map_.contains(entry.second)) {
        throw InvalidValueError("Stage '" + stage.id + "' has transition to unknown stage '" + entry.second + "'");
      }
    }
  }
  validate_depends_on();
}

void WorkflowConfig::validate_depends_on() const {
  for (const StageDefinition& stage : stages_) {
    if (!stage.depends_on) continue;
    // Unknown names are rejected before the search, so every id that the search follows belongs to
    // a stage.
    for (const std::string& dep : *stage.depends_on) {
      if (!stage_map_.contains(dep)) {
        throw InvalidValueError("Stage '" + stage.id + "' depends_on unknown stage '" + dep + "'");
      }
    }
  }
  // Depth-first search shared by every start: visited stages reach no cycle,
  // visiting stages lie on the current path.
  std::unordered_set<std::string> visited;
  std::unordered_set<std::string> visiting;
  // A std::function lets the lambda call itself by name. If a depends on b and b on a, the search
  // marks a, then b, then meets a again in visiting and reports the cycle. Recursion goes as deep
  // as the longest dependency chain.
  std::function<bool(const std::string&)> has_cycle = [&](const std::string& id) {
    if (visited.contains(id)) return false;
    if (visiting.contains(id)) return true;
    visiting.insert(id);
    const StageDefinition* stage = get_stage(id);
    if (stage && stage->depends_on) {
      for (const std::string& dep : *stage->depends_on) {
        if (has_cycle(dep)) return true;
      }
    }
    // A finished id moves from visiting to visited, so a stage that several others depend on is
    // walked once and is not mistaken for a cycle.
    visiting.erase(id);
    visited.insert(id);
    return false;
  };
  for (const StageDefinition& stage : stages_) {
    // The message names the stage where the search began, which may only lead into the cycle: if x
    // depends on a, and a and b depend on each other, x is named when it comes first.
    if (stage.depends_on && has_cycle(stage.id)) {
      throw InvalidValueError("Cycle detected in depends_on graph involving stage '" + stage.id + "'");
    }
  }
}

const StageDefinition* WorkflowConfig::get_stage(std::string_view stage_id) const {
  // The map is keyed by std::string without a transparent hash, so the view has to be copied for
  // the lookup. Unknown ids answer null.
  auto it = stage_map_.find(std::string(stage_id));
  return it == stage_map_.end() ? nullptr : &stages_[it->second];
}

const StageDefinition* WorkflowConfig::get_stage_by_num(int stage_num) const {
  for (const StageDefinition& stage : stages_) {
    if (stage.stage_num == stage_num) return &stage;
  }
  return nullptr;
}

std::vector<const StageDefinition*> WorkflowConfig::terminal_stages() const {
  std::vector<const StageDefinition*> out;
  for (const StageDefinition& stage : stages_) {
    if (stage.is_terminal) out.push_back(&stage);
  }
  return out;
}

std::vector<std::string> WorkflowConfig::get_stage_order() const {
  std::vector<const StageDefinition*> ordered;
  for (const StageDefinition& stage : stages_) ordered.push_back(&stage);
  // Sorts pointers, leaving stages_ in list order; the stable sort is what keeps equal numbers in
  // that order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const StageDefinition* a, const StageDefinition* b) { return a->stage_num < b->stage_num; });
  std::vector<std::string> ids;
  for (const StageDefinition* stage : ordered) ids.push_back(stage->id);
  return ids;
}

std::vector<std::pair<std::string, std::vector<std::string>>> WorkflowConfig::get_all_transitions() const {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const StageDefinition& stage : stages_) {
    std::vector<std::string> targets;
    for (const auto& entry : stage.next_states) {
      // A target reached by several keys is listed once: default and scope_A both leading to x
      // give a single x.
      if (std::find(targets.begin(), targets.end(), entry.second) == targets.end()) targets.push_back(entry.second);
    }
    out.emplace_back(stage.id, std::move(targets));
  }
  return out;
}

bool WorkflowConfig::within_priority(const StageDefinition& stage, std::string_view priority) {
  return priority.empty() || priority_level(stage.priority) <= priority_level(util::py_upper(priority));
}

// The argument is a ceiling, not an exact match: "p2" on the wikiforge workflow gives stages 1 to
// 12. An empty argument ranks as 3 and gives every stage.
std::vector<const StageDefinition*> WorkflowConfig::get_stages_by_priority(std::string_view priority) const {
  const int ceiling = priority_level(util::py_upper(priority));
  std::vector<const StageDefinition*> out;
  for (const StageDefinition& stage : stages_) {
    if (priority_level(stage.priority) <= ceiling) out.push_back(&stage);
  }
  return out;
}

std::vector<const StageDefinition*> WorkflowConfig::get_parallel_group(std::string_view group) const {
  std::vector<const StageDefinition*> out;
  for (const StageDefinition& stage : stages_) {
    // Stages without a group are left out, even when the argument is empty.
    if (stage.parallel_group && *stage.parallel_group == group) out.push_back(&stage);
  }
  return out;
}

// Looks at depends_on alone; transitions, priority and parallel_group play no part. In the
// wikiforge workflow, a completed set holding just 07-components gives stages 8 to 11.
std::vector<const StageDefinition*> WorkflowConfig::get_executable_stages(
    const std::set<std::string>& completed) const {
  std::vector<const StageDefinition*> out;
  for (const StageDefinition& stage : stages_) {
    // No depends_on and an empty one differ: the first is skipped here, while the second is ready
    // at once, because all_of is true for an empty range.
    if (completed.contains(stage.id) || !stage.depends_on) continue;
    const bool ready = std::all_of(stage.depends_on->begin(), stage.depends_on->end(),
                                   [&](const std::string& dep) { return completed.contains(dep); });
    if (ready) out.push_back(&stage);
  }
  return out;
}

}  // namespace quenz_brolt::core::workflow
