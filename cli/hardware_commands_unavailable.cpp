// Stand-in for the hardware update command while the build has no hardware
// update sequence: the command says so instead of sending anything.
#include "cli/cli_run.h"
#include "cli/exit_codes.h"

namespace {
const wchar_t* const kUnavailable = L"This build of vx418ctl has no hardware update.";
}

int PrepareHardwareUpdate(CliRun& run, UpdatePlan&) {
    Say(run, L"Hardware update", kUnavailable, MsgIcon::Error);
    return EXIT_OTHER;
}
int RunHardwareUpdate(CliRun&, CCardLink&, UpdatePlan&) {
    return EXIT_OTHER;
}
