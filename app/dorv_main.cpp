#include <algorithm>
#include <string>
#include <vector>

#include "lib/sys.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Started by WebKitWebDriver: the window opens at once and the driver may control it.
  bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  dorv_lib::Sys_Run(args, dorv_shell::Sh_Gtk(automation));
}
