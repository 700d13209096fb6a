// The commands of vx418ctl on the card's identity and settings (info, settings get, settings set,
// reset): the command library's commands, rendered as vx418ctl's lines and JSON members.
#include "cli/settings_commands.h"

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

} // namespace

void RenderInfo(CliRun& run, const CCardLink& link, CardReadout&, CommandResult& result) {
    run.out += PanelLines(link, result.settingsBefore ? &*result.settingsBefore : nullptr);
    if (result.settingsBefore)
        run.out += SettingsLines(*result.settingsBefore);
}

void RenderSettingsGet(CliRun& run, const CCardLink&, CardReadout&, CommandResult& result) {
    if (result.settingsBefore)
        run.out += SettingsLines(*result.settingsBefore);
}

void RenderSettingsSet(CliRun& run, const CCardLink&, CardReadout&, CommandResult& result) {
    if (result.settingsAfter) {
        run.json.AddRaw("settings", ReportSettingsJson(*result.settingsAfter));
        // Quiet: a stored setting needs no words (a loop over many cards prints its own line).
        if (!run.options.quiet || result.code != EXIT_OK)
            run.out += SettingsLines(*result.settingsAfter);
    }
}
