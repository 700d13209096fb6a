// How vx418ctl shows each command of the command table (commands/command_table.h): its help, what
// it does with the command's input before anything is sent, and how it renders the command's
// result. The help and the run read this table.
#pragma once

#include "cli/audit_commands.h"
#include "cli/cli_run.h"
#include "cli/readback_commands.h"
#include "cli/settings_commands.h"
#include "cli/settings_restore.h"
#include "cli/update_commands.h"
#include "commands/command_table.h"

#include <span>
#include <string_view>

struct CommandSpec {
    const CommandEntry* entry; // its name and file argument
    const char* summary;       // its line in the program's help
    const char* help;          // its own help, up to the lines every command's help ends with
    // Before anything is sent (its files); nullptr when it has nothing to prepare.
    int (*prepare)(CliRun& run, CommandInput& input);
    // After the command ran on the connected card: its lines and members, and what vx418ctl does
    // with its result (a file saved); nullptr when it shows nothing of its own.
    void (*render)(CliRun& run, const CCardLink& link, CardReadout& card, CommandResult& result);
};

// Every command, in the order the program's help lists them.
std::span<const CommandSpec> Commands();
const CommandSpec* FindCommand(CliCommand command);
