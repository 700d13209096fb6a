// info, settings get, settings set and reset in vx418ctl: the command library's commands
// rendered as vx418ctl's lines and JSON members.
#pragma once

#include "cli/cli_run.h"

int RunInfo(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
int RunSettingsGet(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
int RunSettingsSetCommand(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
int RunReset(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
