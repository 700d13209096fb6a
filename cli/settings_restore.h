// settings restore in vx418ctl: the settings block kept in the ledger, written back.
#pragma once

#include "cli/cli_run.h"

int PrepareRestore(CliRun& run, CommandInput& input);
void RenderRestore(CliRun& run, const CCardLink& link, CardReadout& card, CommandResult& result);
