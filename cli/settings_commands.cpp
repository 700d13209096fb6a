// The commands of vx418ctl on the card's identity and settings (info, settings get,
// settings set with the check of what the card then holds, reset).
#include "cli/cli_run.h"
#include "commands/exit_codes.h"
#include "link/mac_text.h"
#include "link/shown_text.h"
#include "link/text.h"
#include "protocol/card_session.h"

#include <algorithm>
#include <cstring>

namespace {

const wchar_t* const kApplyCaption = L"Apply settings";
const wchar_t* const kSettingsNotRead = L"The settings could not be read, so none were changed.";
const wchar_t* const kStoredNotReadBack =
    L"The card stored the settings, but reading them back failed: what it now holds is not shown. "
    L"Run \"settings get\" to see them.";
const wchar_t* const kNotStored =
    L"The card answered that it stored the settings, but reading them back shows "
    L"they were not stored: %ls";
const wchar_t* const kFieldDiffers = L"%ls %ls, not %ls";
const wchar_t* const kFieldSeparator = L"; ";
const wchar_t* const kOtherBytesDiffer = L"other bytes of the settings block differ";
const wchar_t* const kEmptySerial = L"(empty)";
const wchar_t* const kResetCaption = L"Reset";
const wchar_t* const kResetSent = L"The card was sent its reset command.";

std::string SettingsLines(const SettingsBlock& block) {
    MacBytes mac{};
    std::copy(std::begin(block.abMacAddress), std::end(block.abMacAddress), mac.begin());
    return "Serial number: " + Narrow(TerminalText(Widen(SerialText(block)))) +
           "\nMAC address: " + Narrow(FormatMac(mac)) +
           "\nIP address: " + Narrow(FormatAddressField(block.dwIpAddress)) +
           "\nSubnet mask: " + Narrow(FormatAddressField(block.dwSubnetMask)) + "\n";
}

// What a settings block read back after a save holds other than what was written, field by field
// ("serial A, not B; IP address ..."); empty when every byte is the same.
std::wstring SettingsDifferences(const SettingsBlock& read, const SettingsBlock& written) {
    if (std::memcmp(&read, &written, sizeof read) == 0)
        return {};
    std::wstring text;
    const auto add = [&](const wchar_t* field, const std::wstring& now, const std::wstring& wanted) {
        if (!text.empty())
            text += kFieldSeparator;
        text += FormatW(kFieldDiffers, field, TerminalText(now).c_str(), TerminalText(wanted).c_str());
    };
    // The named fields taken as written, so that what still differs afterwards is the rest.
    SettingsBlock rest = read;
    const std::string readSerial = SerialText(read);
    const std::string writtenSerial = SerialText(written);
    if (readSerial != writtenSerial) {
        add(L"serial", readSerial.empty() ? kEmptySerial : Widen(readSerial),
            writtenSerial.empty() ? kEmptySerial : Widen(writtenSerial));
        std::memcpy(rest.szSerialNumber, written.szSerialNumber, sizeof rest.szSerialNumber);
    }
    if (std::memcmp(read.abMacAddress, written.abMacAddress, sizeof read.abMacAddress) != 0) {
        MacBytes now{};
        MacBytes wanted{};
        std::copy(std::begin(read.abMacAddress), std::end(read.abMacAddress), now.begin());
        std::copy(std::begin(written.abMacAddress), std::end(written.abMacAddress), wanted.begin());
        add(L"MAC address", FormatMac(now), FormatMac(wanted));
        std::memcpy(rest.abMacAddress, written.abMacAddress, sizeof rest.abMacAddress);
    }
    if (std::memcmp(read.dwIpAddress, written.dwIpAddress, sizeof read.dwIpAddress) != 0) {
        add(L"IP address", FormatAddressField(read.dwIpAddress), FormatAddressField(written.dwIpAddress));
        std::memcpy(rest.dwIpAddress, written.dwIpAddress, sizeof rest.dwIpAddress);
    }
    if (std::memcmp(read.dwSubnetMask, written.dwSubnetMask, sizeof read.dwSubnetMask) != 0) {
        add(L"subnet mask", FormatAddressField(read.dwSubnetMask), FormatAddressField(written.dwSubnetMask));
        std::memcpy(rest.dwSubnetMask, written.dwSubnetMask, sizeof rest.dwSubnetMask);
    }
    if (std::memcmp(&rest, &written, sizeof rest) != 0) {
        if (!text.empty())
            text += kFieldSeparator;
        text += kOtherBytesDiffer;
    }
    return text;
}

// The panel's lines, as the dialog shows them after CONNECT.
std::string PanelLines(const CCardLink& link, const SettingsBlock* settings) {
    // Settings that could not be read are not reported, like the identity values.
    const CardPanelText panel =
        PanelText(link, settings, [](const std::wstring& value) { return TerminalText(value); });
    return Narrow(panel.serial + L"\n" + panel.bootloader + L"\n" + panel.firmware + L"\n" + panel.hardware +
                  L"\n");
}

int RunSettingsSet(CliRun& run, CCardLink& link, CardReadout& card) {
    const CliOptions& options = run.options;
    SettingsBlock& settings = card.settings;
    if (!card.settingsRead) {
        Say(run, kApplyCaption, kSettingsNotRead, MsgIcon::Error);
        return card.settingsCode == EXIT_NO_ANSWER ? EXIT_NO_ANSWER : EXIT_CARD_REFUSED;
    }
    // Every field not given goes back byte for byte as the card gave it.
    SettingsBlock edited = settings;
    if (options.serial && !ApplySerial(edited, *options.serial, run.notifier))
        return EXIT_USAGE;
    if (options.setMac) {
        MacBytes mac{};
        ParseMac(*options.setMac, mac);
        std::copy(mac.begin(), mac.end(), std::begin(edited.abMacAddress));
    }
    // The texts were checked as the command line was read, so these cannot fail.
    if (options.setIp)
        StoreAddressField(edited.dwIpAddress, *options.setIp);
    if (options.setMask)
        StoreAddressField(edited.dwSubnetMask, *options.setMask);

    link.ForgetFailure();
    const int saved = link.SaveSettings(&edited);
    const int savedCode = saved == 0 ? EXIT_OK : CardFailureCode(link.LastOutcome());
    // Read back whatever the save did, so what is printed is what the card now holds.
    const int reread = link.GetSettings(&settings);
    // A card that answered the save but holds something else did not do what it was asked.
    const std::wstring differences =
        savedCode == EXIT_OK && reread == 0 ? SettingsDifferences(settings, edited) : std::wstring();
    if (reread == 0) {
        card.settingsAfter = settings;
        run.json.AddRaw("settings", ReportSettingsJson(settings));
        // Quiet: a stored setting needs no words (a loop over many cards prints its own line).
        if (!options.quiet || savedCode != EXIT_OK || !differences.empty())
            run.out += SettingsLines(settings);
    }
    if (savedCode != EXIT_OK)
        return savedCode;
    if (reread != 0) {
        Say(run, kApplyCaption, kStoredNotReadBack, MsgIcon::Error);
        return EXIT_NOT_READ_BACK;
    }
    if (!differences.empty()) {
        Say(run, kApplyCaption, FormatW(kNotStored, differences.c_str()), MsgIcon::Error);
        return EXIT_CARD_REFUSED;
    }
    return EXIT_OK;
}

} // namespace

int RunInfo(CliRun& run, CCardLink& link, CardReadout& card, CommandInput&) {
    run.out += PanelLines(link, card.settingsRead ? &card.settings : nullptr);
    if (card.settingsRead)
        run.out += SettingsLines(card.settings);
    return card.settingsCode;
}

int RunSettingsGet(CliRun& run, CCardLink&, CardReadout& card, CommandInput&) {
    if (card.settingsRead)
        run.out += SettingsLines(card.settings);
    return card.settingsCode;
}

int RunSettingsSetCommand(CliRun& run, CCardLink& link, CardReadout& card, CommandInput&) {
    const int code = RunSettingsSet(run, link, card);
    card.settingsShown = false; // the command's "settings" holds what the card now has
    return code;
}

int RunReset(CliRun& run, CCardLink& link, CardReadout&, CommandInput&) {
    link.ForgetFailure();
    if (link.SendCommand("* R") != 0)
        return CardFailureCode(link.LastOutcome());
    Say(run, kResetCaption, kResetSent, MsgIcon::Information);
    link.m_bConnected = false;
    return EXIT_OK;
}
