// The hardware (CPLD) update on a connected card, and what a failure or a stop leaves behind, in
// the words every front end shows.
#include "commands/card_commands.h"
#include "commands/update_texts.h"

#include "link/text.h"
#include "protocol/card_link.h"
#include "update/hardware_update.h"
#include "update/installed_version.h"

namespace {

using namespace update_text;

const wchar_t* const kHardwareCaption = L"Hardware update";
const wchar_t* const kAlreadyAtVersion = L"Already at version %ls: nothing was sent";
// The update went through, but the card's own report of its hardware is not the file's.
const wchar_t* const kInfoBehind =
    L"The byte code was loaded and run and the card answered success, but it now reports hardware version "
    L"%ls, not the file's %ls; run the update again or check the card";
const wchar_t* const kStoppedHardware =
    L"Part of the byte code is in the card's RAM; the CPLD was not touched and keeps its logic. A new "
    L"update starts again.";
const wchar_t* const kStoppedLoaded =
    L"The byte code was loaded into the card's RAM but not run; the CPLD was not touched and keeps its "
    L"logic. A new update starts again.";
const wchar_t* const kStoppedAfterRun =
    L"Stopped by %ls after the card's answer. The card programmed its CPLD, but was not asked to take "
    L"its new hardware information, so it may still report the old hardware version. Run the update "
    L"again to complete it.";

CommandResult End(CommandResult& result, const CCardLink& link, int code, CommandEnd end) {
    result.code = code;
    result.end = end;
    result.versionAfter = link.m_strHardwareVersion;
    return std::move(result);
}

} // namespace

CommandResult UpdateHardwareCommand(CCardLink& link, const UpdateImage& image, const UpdateOptions& options,
                                    CCommandEvents& events) {
    const auto say = [&](const std::wstring& text, MsgIcon icon) {
        events.Say({kHardwareCaption, text, icon});
    };
    CommandResult result;
    result.versionBefore = link.m_strHardwareVersion;
    result.members.Add("old_version", Narrow(link.m_strHardwareVersion));
    if (options.skipSame && CardHasImageVersion(link, image)) {
        say(FormatW(kAlreadyAtVersion, link.m_strHardwareVersion.c_str()), MsgIcon::Information);
        result.members.Add("skipped", true);
        return End(result, link, EXIT_OK, CommandEnd::Skipped);
    }
    if (const int code =
            events.Confirm(kHardwareCaption, CardVersionText(link, ImageKind::Hardware), image.Offered());
        code != EXIT_OK)
        return End(result, link, code,
                   code == EXIT_INTERRUPTED ? CommandEnd::NotStarted : CommandEnd::Refused);

    CImageFile file;
    image.OpenReader(file);
    link.ForgetFailure();
    UpdateReport report;
    events.Watch(&report, false);
    const int sent = UpdateHardware(link, file, image.length, &report);
    events.Watch(nullptr, false);
    events.PhaseEnded();
    if (sent != 0 && report.stopped) {
        result.outcome = Outcome::Stopped;
        result.cardHolds = report.stage == UpdateStage::Run ? std::wstring()
                           : report.byteCodeLoaded          ? kStoppedLoaded
                                                            : kStoppedHardware;
        if (report.stage == UpdateStage::Run)
            say(FormatW(kStoppedAfterRun, events.StopName().c_str()), MsgIcon::Warning);
        else
            say(FormatW(kInterrupted, events.StopName().c_str(), result.cardHolds.c_str()), MsgIcon::Warning);
        return End(result, link, EXIT_INTERRUPTED, CommandEnd::Stopped);
    }
    if (sent != 0) {
        result.cardHolds = report.CpldState();
        result.outcome = link.LastOutcome();
        say(result.cardHolds.empty() ? kUpdateFailed : FormatW(kUpdateFailedState, result.cardHolds.c_str()),
            MsgIcon::Error);
        return End(result, link, CardFailureCode(link.LastOutcome()), FailureEnd(link.LastOutcome()));
    }
    result.wentThrough = true;
    if (HardwareVersionDiffers(link.m_strHardwareVersion, image.newVersion)) {
        say(FormatW(kInfoBehind, link.m_strHardwareVersion.c_str(), image.newVersion.c_str()),
            MsgIcon::Warning);
        result.outcome = Outcome::Refused;
        return End(result, link, EXIT_CARD_REFUSED, CommandEnd::Refused);
    }
    say(kUpdateSuccessful, MsgIcon::Information);
    return End(result, link, EXIT_OK, CommandEnd::Updated);
}
