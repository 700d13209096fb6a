// The card commands, each described once for every front end: its name as it is typed, the file
// it takes, and the file an update checks first. vx418ctl's parser and help, and the rack
// window's actions, read this table.
#pragma once

#include "commands/update_image.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

enum class CardCommand {
    None,
    Info,
    SettingsGet,
    SettingsSet,
    SettingsRestore,
    UpdateFirmware,
    UpdateHardware,
    Reset,
    ReadFirmware,
    VerifyFirmware,
    Audit
};

struct CommandEntry {
    CardCommand command;
    const char* name;         // as it is typed: "info", "settings get"
    const char* fileArgument; // "FILE" or "OUT" when it takes one, else nullptr
    // An update's image, checked once before anything is sent; none for the other commands.
    std::optional<ImageKind> image;
};

// Every command, in the order the program's help lists them.
inline constexpr CommandEntry kCardCommands[] = {
    {CardCommand::Info, "info", nullptr, std::nullopt},
    {CardCommand::SettingsGet, "settings get", nullptr, std::nullopt},
    {CardCommand::SettingsSet, "settings set", nullptr, std::nullopt},
    {CardCommand::SettingsRestore, "settings restore", nullptr, std::nullopt},
    {CardCommand::UpdateFirmware, "update-firmware", "FILE", ImageKind::Firmware},
    {CardCommand::UpdateHardware, "update-hardware", "FILE", ImageKind::Hardware},
    {CardCommand::Reset, "reset", nullptr, std::nullopt},
    {CardCommand::ReadFirmware, "read-firmware", "OUT", std::nullopt},
    {CardCommand::VerifyFirmware, "verify-firmware", "FILE", std::nullopt},
    {CardCommand::Audit, "audit", nullptr, std::nullopt},
};

constexpr const CommandEntry* CommandEntryOf(CardCommand command) {
    for (const CommandEntry& entry : kCardCommands)
        if (entry.command == command)
            return &entry;
    return nullptr;
}

// By its words ("settings get"); nullptr when no command is named so.
const CommandEntry* CommandEntryNamed(std::string_view name);
// Whether word begins the names of commands of two words ("settings").
bool IsCommandGroup(std::string_view word);
