// What the parts of one vx418ctl run share: the options, the notifier, the
// JSON object being built and the text for standard output.
#pragma once

#include "cli/cli_options.h"
#include "cli/console_notifier.h"
#include "commands/exit_codes.h"
#include "commands/update_image.h"
#include "engine/card_command.h"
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
    CNotifier& notifier; // the card's messages (standard error, or the card's events in a run over many)
    CJsonObject& json;   // the command's own members
    std::string& out;    // standard output in text mode
    bool confirmed;      // the update was confirmed already, for a whole run over many cards
    const CommandInput* input = nullptr; // the command's checked input, once it was read
};
