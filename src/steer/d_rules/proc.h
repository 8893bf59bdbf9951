// The process record the rules engine decides on, as the sampler fills it once a tick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorv_lib::d_rules {

struct proc_t {
  std::string name;                  // program name, lower case
  std::vector<std::string> args;     // split arguments, or {name} when they were not read
  std::vector<std::string> words;    // Ru_NameProc(args): what rule words are matched against
  int64_t created = 0;               // start time; with pid, the process's identity
  uint64_t memory = 0;               // bytes
  std::optional<std::string> agent;  // agent rule id from the environment (Ru_AgentFromEnv)
  uint32_t pid = 0;
  uint32_t ppid = 0;
  uint32_t pgrp = 0;     // process group: the job it belongs to
  float cpu = 0.0f;      // percent of the whole machine since the previous sample
  float wait = 0.0f;     // time runnable but waiting for a CPU, on the same scale as cpu
  uint32_t uid = 0;      // 0 for a system account
  uint32_t waiting = 0;  // threads seen runnable but not run since the previous sample
};

}  // namespace dorv_lib::d_rules
