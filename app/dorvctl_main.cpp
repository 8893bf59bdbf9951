// dorvctl: what Dorv sees and decides, from the terminal.
#include <cstdlib>

#include "front/d_cli/cli.h"

int main(int argc, char** argv) { std::exit(dorv_lib::d_cli::Cli_Main(argc, argv)); }
