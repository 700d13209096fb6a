/*
 * Writes a kept settings block back to a card and reports, from a read-back, what the card then
 * holds. RestoreKeptSettingsCommand turns away a card whose settings were not read and builds the
 * question; RestoreSettingsCommand asks it, saves, reads back and compares. The outcome travels in
 * CommandResult: code and end say how it went, and settingsAfter is filled only when the read-back
 * worked, so a caller can tell a known state from an unknown one.
 */
#include "commands/card_commands.h"

#include "link/mac_text.h"
#include "link/text.h"
#include "protocol/card_link.h"
#include "protocol/card_session.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const wchar_t* kRestoreCaption = L"Restore settings";
constexpr const wchar_t* kStoredNotReadBack =
    L"The card stored the kept settings, but reading them back failed: what it now holds is not shown. "
    L"Run \"settings get\" to see them.";
constexpr const wchar_t* kNotStored =
    L"The card answered that it stored the kept settings, but reading them back shows they were not "
    L"stored.";
constexpr const wchar_t* kRestored = L"The kept settings were stored and read back unchanged.";
constexpr const wchar_t* kSettingsNotRead = L"The card's settings could not be read, so none were changed.";
// Takes six texts in this order: the record's time, the card's name, IP, MAC, the summary of what
// it holds and that of the kept block. FormatW's arguments must keep to it.
constexpr const wchar_t* kQuestion = L"Write the settings kept %ls to %ls at %ls (MAC %ls)?\n\n"
                                     L"The card holds: %ls\nIt will hold: %ls";
constexpr const wchar_t* kCardWithSerial = L"card %ls";
constexpr const wchar_t* kCardWithoutSerial = L"the card with no serial number";

} // namespace

CommandResult RestoreSettingsCommand(CCardLink& link, const SettingsBlock& current, const SettingsBlock& kept,
                                     const std::wstring& question, CCommandEvents& events) {
    CommandResult result;
    result.settingsBefore = current;
    // Any answer but EXIT_OK returns before the save: an interrupt ends as NotStarted, everything
    // else as Refused, each with the code the front end gave.
    if (const int code = events.ConfirmRestore(kRestoreCaption, question); code != EXIT_OK) {
        result.code = code;
        result.end = code == EXIT_INTERRUPTED ? CommandEnd::NotStarted : CommandEnd::Refused;
        return result;
    }
    link.ForgetFailure();
    const bool saved = link.SaveSettings(&kept) == 0;
    // Taken before the read-back, whose own exchange could replace the link's last outcome; the
    // failure branch below must report the save's.
    const Outcome savedOutcome = link.LastOutcome();
    // Read back whatever the save did: the result says what the card now holds.
    SettingsBlock reread{};
    const bool readBack = link.GetSettings(&reread) == 0;
    if (readBack)
        result.settingsAfter = reread;
    // A failed save decides the result even when the read-back worked; settingsAfter then still
    // tells what the card holds.
    if (!saved) {
        result.outcome = savedOutcome;
        result.end = FailureEnd(savedOutcome);
        result.code = CardFailureCode(savedOutcome);
        return result;
    }
    if (!readBack) {
        events.Say({kRestoreCaption, kStoredNotReadBack, MsgIcon::Error});
        result.code = EXIT_NOT_READ_BACK;
        result.end = CommandEnd::Refused;
        return result;
    }
    // Compares every byte of the block, so a difference in a field the question's summary leaves
    // out also counts as not stored.
    if (std::memcmp(&reread, &kept, sizeof kept) != 0) {
        events.Say({kRestoreCaption, kNotStored, MsgIcon::Error});
        result.code = EXIT_CARD_REFUSED;
        result.end = CommandEnd::Refused;
        return result;
    }
    events.Say({kRestoreCaption, kRestored, MsgIcon::Information});
    result.code = EXIT_OK;
    result.end = CommandEnd::Read;
    return result;
}

std::wstring SettingsSummaryText(const SettingsBlock& block,
                                 const std::function<std::wstring(const std::wstring&)>& quoted) {
    MacBytes mac{};
    std::copy(std::begin(block.abMacAddress), std::end(block.abMacAddress), mac.begin());
    return quoted(Widen(SerialText(block))) + L", MAC " + FormatMac(mac) + L", IP " +
           FormatAddressField(block.dwIpAddress) + L", mask " + FormatAddressField(block.dwSubnetMask);
}

CommandResult RestoreKeptSettingsCommand(CCardLink& link, const SettingsBlock* settings, int settingsCode,
                                         const SettingsBlock& kept, const std::string& keptTime,
                                         const std::wstring& ip, const std::wstring& mac,
                                         CCommandEvents& events) {
    // Without the current block the question could not show what would be overwritten, so nothing
    // is asked. Only EXIT_NO_ANSWER is passed on; any other settingsCode ends as
    // EXIT_CARD_REFUSED.
    if (settings == nullptr) {
        events.Say({kRestoreCaption, kSettingsNotRead, MsgIcon::Error});
        CommandResult result;
        return settingsCode == EXIT_NO_ANSWER ? WithEnd(result, EXIT_NO_ANSWER, CommandEnd::NoAnswer)
                                              : WithEnd(result, EXIT_CARD_REFUSED, CommandEnd::Refused);
    }
    const auto quoted = [&events](const std::wstring& value) { return events.Quoted(value); };
    // Which card gets what: the card by its serial and the address it answered at, what it holds
    // and the kept block with its record's time.
    const std::wstring cardName = settings->szSerialNumber[0] != '\0'
                                      ? FormatW(kCardWithSerial, quoted(Widen(SerialText(*settings))).c_str())
                                      : std::wstring(kCardWithoutSerial);
    const std::wstring question =
        FormatW(kQuestion, quoted(Widen(keptTime)).c_str(), cardName.c_str(), ip.c_str(), mac.c_str(),
                SettingsSummaryText(*settings, quoted).c_str(), SettingsSummaryText(kept, quoted).c_str());
    return RestoreSettingsCommand(link, *settings, kept, question, events);
}
