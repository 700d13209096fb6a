// The commands on the card's settings block and its reset: what connecting read, settings set with
// the check of what the card then holds, and the reset command.
#include "commands/card_commands.h"

#include "link/mac_text.h"
#include "link/text.h"
#include "protocol/card_link.h"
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

MacBytes MacOf(const std::uint8_t (&field)[6]) {
    MacBytes mac{};
    std::copy(std::begin(field), std::end(field), mac.begin());
    return mac;
}

// What a settings block read back after a save holds other than what was written, field by field
// ("serial A, not B; IP address ..."); empty when every byte is the same.
std::wstring SettingsDifferences(const SettingsBlock& read, const SettingsBlock& written,
                                 const CCommandEvents& events) {
    if (std::memcmp(&read, &written, sizeof read) == 0)
        return {};
    std::wstring text;
    const auto add = [&](const wchar_t* field, const std::wstring& now, const std::wstring& wanted) {
        if (!text.empty())
            text += kFieldSeparator;
        text += FormatW(kFieldDiffers, field, events.Quoted(now).c_str(), events.Quoted(wanted).c_str());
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
        add(L"MAC address", FormatMac(MacOf(read.abMacAddress)), FormatMac(MacOf(written.abMacAddress)));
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

} // namespace

CommandResult ReadCardCommand(const SettingsBlock* settings, int settingsCode) {
    CommandResult result;
    if (settings != nullptr)
        result.settingsBefore = *settings;
    result.code = settingsCode;
    result.end = settingsCode == EXIT_OK          ? CommandEnd::Read
                 : settingsCode == EXIT_NO_ANSWER ? CommandEnd::NoAnswer
                                                  : CommandEnd::Refused;
    return result;
}

CommandResult SetSettingsCommand(CCardLink& link, const SettingsBlock* settings, int settingsCode,
                                 const SettingsChange& change, CCommandEvents& events) {
    CommandResult result;
    if (settings == nullptr) {
        events.Say({kApplyCaption, kSettingsNotRead, MsgIcon::Error});
        return settingsCode == EXIT_NO_ANSWER ? WithEnd(result, EXIT_NO_ANSWER, CommandEnd::NoAnswer)
                                              : WithEnd(result, EXIT_CARD_REFUSED, CommandEnd::Refused);
    }
    result.settingsBefore = *settings;
    SettingsBlock edited = *settings;
    if (change.serial && !ApplySerial(edited, *change.serial, link.Notifier()))
        return WithEnd(result, EXIT_USAGE, CommandEnd::Refused);
    if (change.mac) {
        MacBytes mac{};
        ParseMac(*change.mac, mac);
        std::copy(mac.begin(), mac.end(), std::begin(edited.abMacAddress));
    }
    // The texts were checked as they were read, so these cannot fail.
    if (change.ip)
        StoreAddressField(edited.dwIpAddress, *change.ip);
    if (change.mask)
        StoreAddressField(edited.dwSubnetMask, *change.mask);

    link.ForgetFailure();
    const bool saved = link.SaveSettings(&edited) == 0;
    const Outcome savedOutcome = link.LastOutcome();
    // Read back whatever the save did, so what is shown is what the card now holds.
    SettingsBlock reread{};
    const bool readBack = link.GetSettings(&reread) == 0;
    if (readBack)
        result.settingsAfter = reread;
    if (!saved)
        return WithFailure(std::move(result), savedOutcome);
    if (!readBack) {
        events.Say({kApplyCaption, kStoredNotReadBack, MsgIcon::Error});
        return WithEnd(std::move(result), EXIT_NOT_READ_BACK, CommandEnd::Refused);
    }
    // A card that answered the save but holds something else did not do what it was asked.
    if (const std::wstring differences = SettingsDifferences(reread, edited, events); !differences.empty()) {
        events.Say({kApplyCaption, FormatW(kNotStored, differences.c_str()), MsgIcon::Error});
        return WithEnd(std::move(result), EXIT_CARD_REFUSED, CommandEnd::Refused);
    }
    return WithEnd(std::move(result), EXIT_OK, CommandEnd::Read);
}

CommandResult ResetCommand(CCardLink& link, CCommandEvents& events) {
    CommandResult result;
    link.ForgetFailure();
    if (link.SendCommand("* R") != 0)
        return WithFailure(std::move(result), link.LastOutcome());
    events.Say({kResetCaption, kResetSent, MsgIcon::Information});
    link.m_bConnected = false;
    return WithEnd(std::move(result), EXIT_OK, CommandEnd::Read);
}
