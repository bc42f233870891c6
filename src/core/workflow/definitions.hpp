// Workflow records: sub-agent hints, stage guards, stages and workflows, each
// validated while it is built, with the read-only queries over them.
//
// A record that breaks a rule is never produced: its constructor throws
// util::InvalidValueError with a fixed message. Nothing changes a record after
// construction.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quenz_brolt::core::workflow {

using Json = nlohmann::ordered_json;

// Allowed values, in the order the error messages print them.
inline constexpr std::array<std::string_view, 3> VALID_TIERS{"fast", "balanced", "powerful"};
inline constexpr std::array<std::string_view, 4> VALID_FAN_OUT_STRATEGIES{"per_file", "per_module", "per_concern",
                                                                          "per_chunk"};
inline constexpr std::array<std::string_view, 3> VALID_MERGE_STRATEGIES{"collect", "aggregate", "reduce"};
inline constexpr std::array<std::string_view, 3> VALID_PRIORITIES{"P1", "P2", "P3"};

// The fields of SwarmConfig, for construction by position or by name.
struct SwarmFields {
  std::string tier = "fast";
  int max_agents = 10;
  std::string fan_out_by = "per_file";
  std::string merge_strategy = "collect";
  std::string description = "";
};

// Hints for dividing a stage's work among parallel sub-agents.
struct SwarmConfig : SwarmFields {
  // Throws InvalidValueError for an unknown tier, fan-out or merge strategy,
  // or max_agents below 1 (tested in that order).
  explicit SwarmConfig(SwarmFields fields = {});
};

// The check of a guard: true when the pre-condition holds. It may throw; the
// guard turns a throw into a failure.
using GuardCheck = std::function<bool(const Json& context)>;

struct GuardResult {
  bool passed = false;
  std::optional<std::string> message;  // none when passed
};

// A pre-condition of a stage. Construction tests nothing.
struct Guard {
  std::string name;
  GuardCheck check;
  std::string error_type;
  std::string error_message;
  std::string recovery_cmd;

  // (true, none) when the check holds, (false, error_message) when it does
  // not, (false, "Guard check failed: " + the error's text) when it throws.
  // Never throws itself.
  GuardResult validate(const Json& context) const;
};

// One failed guard of a stage and the message its validation answered.
struct GuardFailure {
  Guard guard;
  std::string message;
};

// Chunk number to fragment id.
using ChunkMap = std::map<int, std::string>;
// Transition key ("default", "scope_A", "scope_B") to stage id, in insertion order.
using Transitions = std::vector<std::pair<std::string, std::string>>;

// The fields of StageDefinition, for construction by position or by name;
// id, stage_num, fragment and title are required.
struct StageFields {
  std::string id;
  int stage_num;
  std::string fragment;
  std::string title;
  std::vector<Guard> guards{};
  Transitions next_states{};
  bool requires_folder = false;
  bool creates_folder = false;
  std::optional<ChunkMap> chunks{};
  std::optional<std::map<std::string, ChunkMap>> chunk_scope_map{};
  bool is_terminal = false;
  std::string priority = "P1";
  std::optional<std::string> parallel_group{};
  std::optional<std::vector<std::string>> depends_on{};
  std::optional<SwarmConfig> swarm{};
};

// One stage of a workflow.
struct StageDefinition : StageFields {
  // Throws InvalidValueError for a priority outside VALID_PRIORITIES. A key
  // repeated in next_states keeps its first place and takes its last value.
  explicit StageDefinition(StageFields fields);

  // Whether chunks or chunk_scope_map is present (an empty map counts).
  bool is_chunked() const;
  // The chunk map for the scope ("A" unless exactly "A" or "B"): a non-empty
  // chunk_scope_map answers its entry for the scope, else for "A", else none;
  // otherwise chunks. Points into this stage.
  const ChunkMap* get_chunks(std::string_view scope = "A") const;
  // The next stage id under the context's "scope" (A unless exactly "B"):
  // "scope_<S>" when present, else "default"; none for a terminal stage.
  std::optional<std::string> get_next_state(const Json& context) const;
  // The same for a terminal stage too: where a stage ends a shorter run, the
  // stage a longer run goes on with.
  std::optional<std::string> next_state_beyond_end(const Json& context) const;
  // Every guard is tested, in order; one entry per failed guard.
  std::vector<GuardFailure> validate_guards(const Json& context) const;
};

// One workflow: an ordered list of stages.
class WorkflowConfig {
 public:
  // Throws InvalidValueError when there is no stage, a stage id repeats, the
  // initial stage or a transition target or dependency names no stage, or the
  // dependencies form a cycle (tested in that order).
  WorkflowConfig(std::string name, std::string initial_stage, std::vector<StageDefinition> stages,
                 std::string description = "");

  const std::string& name() const { return name_; }
  const std::string& initial_stage() const { return initial_stage_; }
  const std::vector<StageDefinition>& stages() const { return stages_; }
  const std::string& description() const { return description_; }

  // Stage pointers point into this workflow; lists are new on every call.
  const StageDefinition* get_stage(std::string_view stage_id) const;
  // The first stage in list order with that number.
  const StageDefinition* get_stage_by_num(int stage_num) const;
  std::size_t total_stages() const { return stages_.size(); }
  std::vector<const StageDefinition*> terminal_stages() const;
  // Stage ids by stage number; equal numbers keep list order.
  std::vector<std::string> get_stage_order() const;
  // Per stage, in list order: the distinct targets of its next_states, in
  // first-appearance order (terminal stages included).
  std::vector<std::pair<std::string, std::vector<std::string>>> get_all_transitions() const;
  // Stages whose priority level is at most the argument's (upper-cased;
  // anything but P1, P2, P3 counts as P3).
  std::vector<const StageDefinition*> get_stages_by_priority(std::string_view priority) const;
  // Whether a stage belongs to a run of that priority, by the same rule; an
  // empty priority is a run of every stage.
  static bool within_priority(const StageDefinition& stage, std::string_view priority);
  std::vector<const StageDefinition*> get_parallel_group(std::string_view group) const;
  // Stages not completed whose depends_on is present and wholly completed.
  std::vector<const StageDefinition*> get_executable_stages(const std::set<std::string>& completed) const;

 private:
  void validate_depends_on() const;

  std::string name_;
  std::string initial_stage_;
  std::vector<StageDefinition> stages_;
  std::string description_;
  // Stage id to its position in stages_, so copies stay valid.
  std::unordered_map<std::string, std::size_t> stage_map_;
};

}  // namespace quenz_brolt::core::workflow
