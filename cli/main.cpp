// vx418ctl: the command-line twin of the service dialog.
#include "cli/console.h"
#include "cli/vx418ctl.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    console::InstallInterruptHandler();
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunVx418ctl(args);
}
