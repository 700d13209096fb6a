// The commands of vx418ctl, each described once: the words that name it, its file argument, its
// help, what it does before anything is sent and on the connected card, and the question an
// update asks first. The option parser, the help and the run all read this table.
#pragma once

#include "cli/cli_run.h"

#include <span>
#include <string_view>

struct CommandSpec {
    CliCommand command;
    const char* name;         // as it is typed: "info", "settings get"
    const char* fileArgument; // "FILE" or "OUT" when it takes one, else nullptr
    const char* summary;      // its line in the program's help
    const char* help;         // its own help, up to the lines every command's help ends with
    // Before anything is sent (its files); nullptr when it has nothing to prepare.
    int (*prepare)(CliRun& run, UpdatePlan& plan);
    // On the connected card.
    int (*run)(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);
    // An update's question, asked once the card's version is known; nullptr for the others.
    const UpdateQuestion* question;
};

// Every command, in the order the program's help lists them.
std::span<const CommandSpec> Commands();
const CommandSpec* FindCommand(CliCommand command);
// By its words ("settings get"); nullptr when no command is named so.
const CommandSpec* FindCommand(std::string_view name);
// Whether word begins the names of commands of two words ("settings").
bool IsCommandGroup(std::string_view word);
