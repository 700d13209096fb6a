// settings restore in vx418ctl: the settings block kept in the ledger, written back.
#pragma once

#include "cli/cli_run.h"

int PrepareRestore(CliRun& run, CommandInput& input);
int RunRestore(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
