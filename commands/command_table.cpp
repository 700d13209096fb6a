#include "commands/command_table.h"

#include "commands/card_commands.h"

const CommandEntry* CommandEntryNamed(std::string_view name) {
    for (const CommandEntry& entry : kCardCommands)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

bool IsCommandGroup(std::string_view word) {
    return std::any_of(std::begin(kCardCommands), std::end(kCardCommands), [&](const CommandEntry& entry) {
        const std::string_view name(entry.name);
        return name.size() > word.size() && name.substr(0, word.size()) == word && name[word.size()] == ' ';
    });
}

int ProgressPhases(CardCommand command, const UpdateOptions& options) {
    if (command == CardCommand::UpdateFirmware)
        return options.onlyChanged ? 4 : 3; // (compare,) erase, write, verify
    return 1;
}
