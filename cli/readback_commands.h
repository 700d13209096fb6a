// read-firmware and verify-firmware in vx418ctl: OUT and FILE checked before anything is sent,
// the command library's read-back rendered as vx418ctl's lines, file and JSON members.
#pragma once

#include "cli/cli_run.h"

int PrepareReadFirmware(CliRun& run, CommandInput& input);
int RunReadFirmwareCommand(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
int PrepareVerify(CliRun& run, CommandInput& input);
int RunVerifyCommand(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
