// audit in vx418ctl: what each card holds against the images and serial asked for.
#pragma once

#include "cli/cli_run.h"

int PrepareAudit(CliRun& run, CommandInput& input);
int RunAudit(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
