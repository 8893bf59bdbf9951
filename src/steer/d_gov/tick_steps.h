// Steps of the tick that live in their own files: decisions with the remembered ghosts,
// the work-group accumulators and the actions, and the ghosts written after the tick.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "steer/d_gov/gov.h"

namespace dorv_lib::d_gov {

struct groupAcc_t {
  std::string id;
  std::size_t root = 0;
  float cpu = 0;
  uint64_t memory = 0;
  uint32_t processes = 0;
  uint32_t nodes = 0;
  uint32_t relieved = 0;
  step_t step = step_t::Normal;
  bool foreground = false;
};

// Accumulators in the order their first process was applied, found by their root's position
// (a work id is made of the root, so the root names the group as well).
struct groupTable_t {
  std::vector<groupAcc_t> list;
  std::unordered_map<std::size_t, std::size_t> index;
};

void Accumulate(groupTable_t& groups, const std::string& id, std::size_t root, const proc_t& p,
                step_t step, bool relieved, const plan_t& plan);

// Builds `gov.groups`, records the actions of groups whose step changed, forgets ended groups
// in `totals` and `spared`, and returns the work list of the snapshot.
std::vector<work_t> BuildGroups(gov_t& gov, const groupTable_t& groups,
                                const std::vector<proc_t>& procs,
                                const std::vector<decision_t>& decisions,
                                const std::vector<rule_t>& rules,
                                const std::unordered_set<uint32_t>& tree, const plan_t& plan,
                                uint64_t now);

std::vector<decision_t> DecideAll(const gov_t& gov, const std::vector<proc_t>& procs,
                                  const std::vector<rule_t>& rules);

void RememberGhosts(gov_t& gov, const std::vector<proc_t>& procs,
                    const std::vector<decision_t>& decisions, const std::vector<rule_t>& rules,
                    uint64_t stamp);

// Total order of 32-bit floats, as a sortable integer.
int32_t Gov_FloatKey(float f);

}  // namespace dorv_lib::d_gov
