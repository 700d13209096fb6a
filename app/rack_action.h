// The rack window's actions on the selected cards: which command of the command
// table each one runs, and how far a card's run is for its row's bar.
#pragma once

#include "commands/command_table.h"
#include "engine/card_events.h"

enum class RackJobKind { Read, Firmware, Hardware };

constexpr CardCommand CommandOf(RackJobKind kind) {
    switch (kind) {
    case RackJobKind::Read:
        return CardCommand::Info;
    case RackJobKind::Firmware:
        return CardCommand::UpdateFirmware;
    case RackJobKind::Hardware:
        return CardCommand::UpdateHardware;
    }
    return CardCommand::Info;
}

// The command of an action in the many-cards results, as vx418ctl names it ("info", "update-firmware").
inline const char* RackCommandName(RackJobKind kind) {
    return CommandEntryOf(CommandOf(kind))->name;
}

// A row's bar, 0 to 100: how far the card's whole run is, of its phases and their bytes.
inline int RowPercent(const CardProgress& progress) {
    return static_cast<int>(RunFraction(progress) * 100);
}
