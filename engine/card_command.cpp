/*
 * Maps each command of the table to the library command that runs it on one connected card.
 * Options and checked input go in; for the two commands that store settings, the block they read
 * back goes into the CardReadout, so later readers of it see the new state. A restore, update or
 * verify whose input is missing leaves the switch and ends with EXIT_OK, the link unused.
 */
#include "engine/card_command.h"

#include "commands/exit_codes.h"
#include "protocol/card_link.h"

namespace {

// Null tells a command that the settings were not read, since card.settings is then no answer of
// the card. The pointer aims into card itself, so TakeStored changes what it shows.
const SettingsBlock* SettingsOf(const CardReadout& card) {
    return card.settingsRead ? &card.settings : nullptr;
}

// A command that stores settings: what the card now holds, once read back.
void TakeStored(CardReadout& card, const CommandResult& result) {
    if (result.settingsAfter) {
        card.settings = *result.settingsAfter;
        card.settingsAfter = result.settingsAfter;
    }
}

} // namespace

CommandResult RunCardCommand(CardCommand command, CCardLink& link, CardReadout& card,
                             const CommandInput& input, const CommandOptions& options,
                             const CardAddress& address, CCommandEvents& events) {
    switch (command) {
    case CardCommand::None:
        break;
    case CardCommand::Info:
    case CardCommand::SettingsGet:
        // With identityIsEnough the code is EXIT_OK even when the settings pointer is null.
        return ReadCardCommand(SettingsOf(card), options.identityIsEnough ? EXIT_OK : card.settingsCode);
    case CardCommand::SettingsSet: {
        CommandResult result =
            SetSettingsCommand(link, SettingsOf(card), card.settingsCode, options.change, events);
        TakeStored(card, result);
        card.settingsShown = false; // the command's own "settings" holds what the card now has
        return result;
    }
    case CardCommand::SettingsRestore: {
        if (!input.kept)
            break;
        CommandResult result =
            RestoreKeptSettingsCommand(link, SettingsOf(card), card.settingsCode, *input.kept, input.keptTime,
                                       address.IpText(), address.MacText(), events);
        // A restore that was declined, or whose read-back failed, has no settings of its own to
        // report, so the flag keeps its value.
        if (result.settingsAfter)
            card.settingsShown = false;
        TakeStored(card, result);
        return result;
    }
    case CardCommand::UpdateFirmware:
        if (!input.image)
            break;
        return UpdateFirmwareCommand(link, *input.image, options.update, events);
    case CardCommand::UpdateHardware:
        if (!input.image)
            break;
        return UpdateHardwareCommand(link, *input.image, options.update, events);
    case CardCommand::Reset:
        return ResetCommand(link, events);
    case CardCommand::ReadFirmware:
        return ReadFirmwareCommand(link, ReadFirmwareOptions{options.readAll, options.target}, events);
    case CardCommand::VerifyFirmware:
        if (!input.image)
            break;
        return VerifyFirmwareCommand(link, *input.image, events);
    case CardCommand::Audit: {
        AuditRequest request;
        // Either pointer may be null; input's shared pointers keep the images alive during the
        // call.
        request.firmware = input.image.get();
        request.hardware = input.hardware.get();
        request.serial = options.serial;
        request.deep = options.deep;
        return AuditCardCommand(link, SettingsOf(card), request, events);
    }
    }
    // A command without its checked input (nothing to run it with) changes nothing.
    return WithEnd(CommandResult{}, EXIT_OK, CommandEnd::Read);
}
