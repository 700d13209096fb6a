// audit in vx418ctl: what each card holds against the images and serial asked for.
#pragma once

#include "cli/cli_run.h"

int PrepareAudit(CliRun& run, CommandInput& input);
void RenderAudit(CliRun& run, const CCardLink& link, CardReadout& card, CommandResult& result);
