// Stand-in for the update commands while the build has no update sequences:
// the commands say so instead of sending anything.
#include "cli/cli_run.h"
#include "cli/exit_codes.h"

namespace {
const wchar_t* const kUnavailable = L"This build of vx418ctl has no update sequences.";
}

int PrepareFirmwareUpdate(CliRun& run, UpdatePlan&) {
    Say(run, L"Firmware update", kUnavailable, MsgIcon::Error);
    return EXIT_OTHER;
}
int RunFirmwareUpdate(CliRun&, CCardLink&, UpdatePlan&) {
    return EXIT_OTHER;
}
int PrepareHardwareUpdate(CliRun& run, UpdatePlan&) {
    Say(run, L"Hardware update", kUnavailable, MsgIcon::Error);
    return EXIT_OTHER;
}
int RunHardwareUpdate(CliRun&, CCardLink&, UpdatePlan&) {
    return EXIT_OTHER;
}
