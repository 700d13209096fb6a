// A command of the command table on one connected card: what connecting read
// from it, the run's checked input, the command's options, and the one place
// that says which command of the library each entry runs with them.
#pragma once

#include "commands/card_commands.h"
#include "engine/cards_report.h"
#include "link/card_address.h"
#include "protocol/settings_block.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CCardLink;

// What connecting read from the card (and what its command changed of it), for its command, its
// row and its results.
struct CardReadout {
    std::optional<ReportIdentity> identity; // once read: as the card last reported it
    SettingsBlock settings{};
    bool settingsRead = false;
    bool settingsShown = false; // in the object's own "settings" (a command that stores one reports its own)
    int settingsCode = 0;       // the exit code of the settings read
    // What a command that stores settings read back afterwards.
    std::optional<SettingsBlock> settingsAfter;
    // The firmware area was erased or partly written and not made whole: the firmware version
    // the card last reported is gone.
    bool firmwareGone = false;
    std::string link;             // the card's link figures as JSON, once it was connected to
    std::uint64_t recoveries = 0; // of those figures
};

// A command's file, read and checked once before anything is sent (an update's image, the file
// verify-firmware compares with), held in memory and shared read-only by every card of a run.
struct CommandInput {
    std::shared_ptr<const UpdateImage> image;
    std::shared_ptr<const UpdateImage> hardware; // audit: the byte code whose version it asks for
    std::optional<SettingsBlock> kept;           // settings restore: the block from the ledger
    std::string keptTime;                        // and the time of its record
};

// A command's options on one card.
struct CommandOptions {
    UpdateOptions update;
    SettingsChange change;              // settings set
    bool readAll = false;               // read-firmware: the whole area, its trailing 0xFF bytes too
    std::wstring target;                // read-firmware: where the area goes, as a stop's message names it
    std::optional<std::wstring> serial; // audit: the serial number asked for
    bool deep = false;                  // audit: the firmware area against the image too
    // info: a card whose settings block did not arrive still ends as read, its identity being what
    // was asked (the rack window's read).
    bool identityIsEnough = false;
};

// Runs command on the connected card: the library's command with the options and input; what it
// changed of the card goes into card (the settings a store read back).
CommandResult RunCardCommand(CardCommand command, CCardLink& link, CardReadout& card,
                             const CommandInput& input, const CommandOptions& options,
                             const CardAddress& address, CCommandEvents& events);
