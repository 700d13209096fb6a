// vx418ctl --cards FILE: one command on every card of a cards file at once,
// through one socket, each card on its own thread running the engine's card
// job, with one confirmation for the whole run and one table of results.
#pragma once

#include "cli/cli_options.h"

// Runs options.command on every card of options.cardsFile; the exit code of the whole run:
// EXIT_OK when every card succeeded, EXIT_SOME_CARDS_FAILED otherwise (each card's own code in
// the table and the JSON), EXIT_USAGE for a refused cards file (nothing sent), the code of a
// refused file or of a declined update when nothing was sent.
int RunManyCards(const CliOptions& options);
