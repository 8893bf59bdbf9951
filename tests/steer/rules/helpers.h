// Building processes for the rules tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "steer/d_rules/rules.h"

namespace dorv_test {

using dorv_lib::d_rules::proc_t;

// A user's process whose arguments are `line` split as the sampler splits them.
inline proc_t Proc(std::string name, const std::string& line, uint32_t pid = 100, uint32_t ppid = 1,
                   int64_t created = 1000, uint32_t uid = 1000) {
  proc_t p;
  p.name = std::move(name);
  p.args = dorv_lib::d_rules::Ru_CleanArgs(line);
  if (p.args.empty()) p.args = {p.name};
  p.words = dorv_lib::d_rules::Ru_NameProc(p.args);
  p.pid = pid;
  p.ppid = ppid;
  p.created = created;
  p.uid = uid;
  return p;
}

inline std::vector<std::string> Words(std::initializer_list<const char*> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

}  // namespace dorv_test
