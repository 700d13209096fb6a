// What the parts of one vx418ctl run share: the options, the notifier, the
// JSON object being built and the text for standard output.
#pragma once

#include "cli/cli_options.h"
#include "cli/console_notifier.h"
#include "commands/exit_codes.h"
#include "commands/update_image.h"
#include "engine/cards_report.h"
#include "link/json_text.h"
#include "protocol/card_link.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CliRun {
    const CliOptions& options;
    CConsoleNotifier& notifier;
    CJsonObject& json; // the command's own members
    std::string& out;  // standard output in text mode
    bool confirmed;    // the update was confirmed already, for a whole run over many cards
};

// What connecting read from the card, for its command and its JSON object.
struct CardReadout {
    std::optional<ReportIdentity> identity; // once read: as the card last reported it
    SettingsBlock settings{};
    bool settingsRead = false;
    bool settingsShown = false; // in the object's own "settings" (settings set reports its own)
    int settingsCode = 0;       // the exit code of the settings read
    // What a command that stores settings read back afterwards.
    std::optional<SettingsBlock> settingsAfter;
};

// A command's file, read and checked once before anything is sent (an update's image, the file
// verify-firmware compares with), held in memory and shared read-only by every card of a run.
struct CommandInput {
    std::shared_ptr<const UpdateImage> image;
    std::shared_ptr<const UpdateImage> hardware; // audit: the byte code whose version it asks for
    std::optional<SettingsBlock> kept;           // settings restore: the block from the ledger
    std::string keptTime;                        // and the time of its record
};
