// vx418ctl as a function: runs one command line against a card and returns the
// exit code, so the program's main and the tests share one entry point.
#pragma once

#include <string>
#include <vector>

// args without the program name. Results go to standard output, messages and progress to
// standard error. The caller installs the interrupt handler (console::InstallInterruptHandler).
int RunVx418ctl(const std::vector<std::string>& args);
