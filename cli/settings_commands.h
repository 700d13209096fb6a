// info, settings get and settings set in vx418ctl: the command library's commands
// rendered as vx418ctl's lines and JSON members.
#pragma once

#include "cli/cli_run.h"

void RenderInfo(CliRun& run, const CCardLink& link, CardReadout& card, CommandResult& result);
void RenderSettingsGet(CliRun& run, const CCardLink& link, CardReadout& card, CommandResult& result);
void RenderSettingsSet(CliRun& run, const CCardLink& link, CardReadout& card, CommandResult& result);
