#include "commands/card_commands.h"

#include "protocol/card_link.h"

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

} // namespace

CommandResult RestoreSettingsCommand(CCardLink& link, const SettingsBlock& current, const SettingsBlock& kept,
                                     const std::wstring& question, CCommandEvents& events) {
    CommandResult result;
    result.settingsBefore = current;
    if (const int code = events.ConfirmRestore(kRestoreCaption, question); code != EXIT_OK) {
        result.code = code;
        result.end = code == EXIT_INTERRUPTED ? CommandEnd::NotStarted : CommandEnd::Refused;
        return result;
    }
    link.ForgetFailure();
    const bool saved = link.SaveSettings(&kept) == 0;
    const Outcome savedOutcome = link.LastOutcome();
    // Read back whatever the save did: the result says what the card now holds.
    SettingsBlock reread{};
    const bool readBack = link.GetSettings(&reread) == 0;
    if (readBack)
        result.settingsAfter = reread;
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
