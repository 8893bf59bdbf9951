// dorv_bindings: writes the page's typed bindings (web/src/gen/bindings.ts) from the program's
// command table and type descriptions. With --check it only compares: exit 1 when the file
// differs from what would be written now, so a stale copy fails the tests.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "d_local/types.h"
#include "front/d_cmds/commands.h"

namespace {

std::string Bindings() {
  dorv_lib::d_local::tsTypes_t types;
  auto commands = dorv_lib::d_cmds::Sys_Commands(types);
  auto events = dorv_lib::d_cmds::Sys_Events(types);
  return dorv_lib::d_local::Ts_Bindings(commands, events, types);
}

int Check(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream held;
  held << in.rdbuf();
  if (in && held.str() == Bindings()) return 0;
  std::cerr << path
            << " differs from the command table: run cmake --build build --target bindings\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2]);
  if (argc != 2) {
    std::cerr << "usage: dorv_bindings FILE | dorv_bindings --check FILE\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << Bindings();
  return out.good() ? 0 : 1;
}
