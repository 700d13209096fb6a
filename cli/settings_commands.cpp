// The commands of vx418ctl on the card's identity and settings (info, settings get, settings set,
// reset): the command library's commands, rendered as vx418ctl's lines and JSON members.
#include "cli/settings_commands.h"

#include "cli/confirmation.h"
#include "commands/card_commands.h"
#include "commands/exit_codes.h"
#include "link/mac_text.h"
#include "link/shown_text.h"
#include "link/text.h"
#include "protocol/card_session.h"

#include <algorithm>

namespace {

// A value the card gave, as it may be printed on a terminal.
std::string Shown(const std::wstring& value) {
    return Narrow(TerminalText(value));
}

std::string SettingsLines(const SettingsBlock& block) {
    MacBytes mac{};
    std::copy(std::begin(block.abMacAddress), std::end(block.abMacAddress), mac.begin());
    return "Serial number: " + Shown(Widen(SerialText(block))) + "\nMAC address: " + Narrow(FormatMac(mac)) +
           "\nIP address: " + Narrow(FormatAddressField(block.dwIpAddress)) +
           "\nSubnet mask: " + Narrow(FormatAddressField(block.dwSubnetMask)) + "\n";
}

// The panel's lines, as the dialog shows them after CONNECT.
std::string PanelLines(const CCardLink& link, const SettingsBlock* settings) {
    // Settings that could not be read are not reported, like the identity values.
    const CardPanelText panel =
        PanelText(link, settings, [](const std::wstring& value) { return TerminalText(value); });
    return Narrow(panel.serial + L"\n" + panel.bootloader + L"\n" + panel.firmware + L"\n" + panel.hardware +
                  L"\n");
}

const SettingsBlock* SettingsOf(const CardReadout& card) {
    return card.settingsRead ? &card.settings : nullptr;
}

} // namespace

int RunInfo(CliRun& run, CCardLink& link, CardReadout& card, CommandInput&) {
    const CommandResult result = ReadCardCommand(SettingsOf(card), card.settingsCode);
    run.out += PanelLines(link, result.settingsBefore ? &*result.settingsBefore : nullptr);
    if (result.settingsBefore)
        run.out += SettingsLines(*result.settingsBefore);
    return result.code;
}

int RunSettingsGet(CliRun& run, CCardLink&, CardReadout& card, CommandInput&) {
    const CommandResult result = ReadCardCommand(SettingsOf(card), card.settingsCode);
    if (result.settingsBefore)
        run.out += SettingsLines(*result.settingsBefore);
    return result.code;
}

int RunSettingsSetCommand(CliRun& run, CCardLink& link, CardReadout& card, CommandInput&) {
    const CliOptions& options = run.options;
    CCliCommandEvents events(run);
    const CommandResult result = SetSettingsCommand(
        link, SettingsOf(card), card.settingsCode,
        SettingsChange{options.serial, options.setMac, options.setIp, options.setMask}, events);
    if (result.settingsAfter) {
        card.settings = *result.settingsAfter;
        card.settingsAfter = result.settingsAfter;
        run.json.AddRaw("settings", ReportSettingsJson(*result.settingsAfter));
        // Quiet: a stored setting needs no words (a loop over many cards prints its own line).
        if (!options.quiet || result.code != EXIT_OK)
            run.out += SettingsLines(*result.settingsAfter);
    }
    card.settingsShown = false; // the command's "settings" holds what the card now has
    return result.code;
}

int RunReset(CliRun& run, CCardLink& link, CardReadout&, CommandInput&) {
    CCliCommandEvents events(run);
    return ResetCommand(link, events).code;
}
