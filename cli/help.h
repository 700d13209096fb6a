// The help of vx418ctl: the program's, and each command's from the command table.
#pragma once

#include "cli/cli_options.h"

#include <string>

// The program's help, or one command's.
std::string ProgramHelp();
std::string CommandHelp(CliCommand command);
// The help the parsed command line asks for ("settings --help": both settings commands').
std::string HelpText(const CliOptions& options);
