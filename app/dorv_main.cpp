#include <string>
#include <vector>

#include "lib/sys.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  dorv_lib::Sys_Run(std::vector<std::string>(argv, argv + argc), dorv_shell::Sh_Gtk());
}
