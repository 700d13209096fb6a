// update-firmware and update-hardware in vx418ctl: the image checked once, the command library's
// update rendered as vx418ctl's lines and JSON members.
#pragma once

#include "cli/cli_run.h"

// After an update the identity is taken again, whatever the outcome: it is what the card now
// reports. Prepare reads and checks the image unless the run's input holds it already, and adds
// the file's members.
int PrepareUpdate(CliRun& run, CommandInput& input);
int RunFirmwareUpdate(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
int RunHardwareUpdate(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
