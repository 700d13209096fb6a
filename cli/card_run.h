// The run of one vx418ctl command on a single card: its files, CONNECT, the command and its
// rendering (a run over many cards runs the engine's card job with the same files and renderers);
// cli/commands.h says what each command does.
#pragma once

#include "cli/cli_run.h"
#include "link/udp_link.h"

// Before anything is sent: the command's files (and whether an update can be asked).
int PrepareCommand(CliRun& run, CommandInput& input);
// CONNECT as the dialog does it, then the identity and the settings; EXIT_OK or the code after
// its message.
int ConnectAndReadCard(CliRun& run, CCardLink& link, CardReadout& card);
// The command's options on a card, as the command line (or the card's row) gives them.
CommandOptions CommandOptionsOf(const CliOptions& options);
// The command itself on the connected card, rendered as its lines and members.
int RunCommand(CliRun& run, CConsoleNotifier& console, CCardLink& link, CardReadout& card,
               const CommandInput& input);
// The link's timing for the options (the test ports and pacing included).
LinkTiming TimingForRun(const CliOptions& options);
