// update-firmware and update-hardware in vx418ctl: the image checked once, the command library's
// update rendered as vx418ctl's lines and JSON members.
#pragma once

#include "cli/cli_run.h"

// Prepare reads and checks the image unless the run's input holds it already, and adds
// the file's members.
int PrepareUpdate(CliRun& run, CommandInput& input);
void RenderFirmwareUpdate(CliRun& run, const CCardLink& link, CardReadout& card, CommandResult& result);
void RenderHardwareUpdate(CliRun& run, const CCardLink& link, CardReadout& card, CommandResult& result);
