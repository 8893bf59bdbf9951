// dorv as the end-to-end tests start it to see a hidden window's web view released: the same
// program, waiting seconds instead of minutes before the release.
#include <algorithm>
#include <string>
#include <vector>

#include "lib/sys.h"
#include "shell/shell.h"

namespace {
constexpr int kQuickReleaseMs = 3000;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  dorv_lib::Sys_Run(args, dorv_shell::Sh_Gtk(automation, kQuickReleaseMs));
}
