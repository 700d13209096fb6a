// read-firmware and verify-firmware in vx418ctl: OUT and FILE checked before anything is sent,
// the command library's read-back rendered as vx418ctl's lines, file and JSON members.
#pragma once

#include "cli/cli_run.h"

int PrepareReadFirmware(CliRun& run, CommandInput& input);
// Saves the area read to OUT (the result ends as a file error when it cannot be written).
void RenderReadFirmware(CliRun& run, const CCardLink& link, CardReadout& card, CommandResult& result);
int PrepareVerify(CliRun& run, CommandInput& input);
void RenderVerify(CliRun& run, const CCardLink& link, CardReadout& card, CommandResult& result);
