// The firmware update command of vx418ctl: the dialog's file checks and
// confirmation, then the update on the card link, and what Ctrl+C leaves behind.
#include "cli/cli_run.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "link/text.h"
#include "update/firmware_footer.h"
#include "update/firmware_update.h"

namespace {

const wchar_t* const kFirmwareCaption = L"Firmware update";
const wchar_t* const kIspUpdateCaption = L"ISP Update";
// The application's own report of a failed file command carries the program's caption.
const wchar_t* const kApplicationCaption = L"VX-418 Utility";
// Marks a footer value that was longer than the 15 characters it may have.
const wchar_t* const kCutMark = L"...";
const wchar_t* const kNoFooter = L"Unable to update\nInvalid firmware file\nNo footer";
const wchar_t* const kWrongDevice = L"Unable to update\nInvalid firmware file\nIncorrect Device or Type";
const wchar_t* const kTooLongFile = L"Too long file";
const wchar_t* const kTooShort =
    L"%ls\nThe file is too short to be a firmware image: it has %llu bytes and no footer.";
const wchar_t* const kFirmwareQuestion =
    L"Are you sure to update?\n\nCurrent version %ls (%ls)\nNew version %ls (%ls)";
const wchar_t* const kUpdateFailed = L"Update failed";
const wchar_t* const kUpdateSuccessful = L"Update successful";
const wchar_t* const kFirmwareLine = L"Firmware version %ls   [%ls]";
// What a stop leaves on the card, by the step it came in.
const wchar_t* const kStoppedBetweenSectors = L"Stopped by Ctrl+C between two sectors. %ls";
const wchar_t* const kStoppedBeforeErasing = L"Nothing was erased or written; the card keeps its firmware.";
const wchar_t* const kStoppedErased =
    L"Sector%ls %ls of the firmware area %ls erased%ls; nothing was written. The card stays in its "
    L"bootloader and a new update recovers it.";
const wchar_t* const kStoppedWriting =
    L"The firmware area is partly written; the card stays in its bootloader and a new update recovers it.";
const wchar_t* const kStoppedVerifying =
    L"The firmware is written but its check was not finished; the card stays in its bootloader and a new "
    L"update (or verify-firmware) settles it.";

std::wstring FooterValueText(const std::string& value, bool cut) {
    std::wstring text = Widen(value);
    if (cut)
        text += kCutMark;
    return text;
}

std::wstring FirmwareStopState(const UpdateReport& report, std::uint64_t length) {
    const bool nothingWritten =
        report.stage == UpdateStage::Erase || (report.stage == UpdateStage::Load && report.bytesWritten == 0);
    if (!nothingWritten)
        return report.stage == UpdateStage::Verify ? kStoppedVerifying : kStoppedWriting;
    if (report.sectorsErased == 0)
        return kStoppedBeforeErasing;
    const int lastErased = FIRST_FIRMWARE_SECTOR + report.sectorsErased - 1;
    const int lastNeeded = LastFirmwareSector(length);
    const std::wstring sectors = report.sectorsErased == 1 ? std::to_wstring(lastErased)
                                                           : std::to_wstring(FIRST_FIRMWARE_SECTOR) +
                                                                 L" to " + std::to_wstring(lastErased);
    const std::wstring rest =
        lastErased < lastNeeded ? L", sector " + std::to_wstring(lastErased + 1) + L" was not" : L"";
    return FormatW(kStoppedErased, report.sectorsErased == 1 ? L"" : L"s", sectors.c_str(),
                   report.sectorsErased == 1 ? L"was" : L"were", rest.c_str());
}

} // namespace

int PrepareFirmwareUpdate(CliRun& run, UpdatePlan& plan) {
    std::wstring failure;
    if (!plan.file.Open(Widen(run.options.file), failure)) {
        Say(run, kFirmwareCaption, failure, MsgIcon::Error);
        return EXIT_FILE;
    }
    FirmwareFooter footer;
    switch (CheckFirmwareFooter(plan.file, footer)) {
    case FooterCheck::Ok:
        break;
    case FooterCheck::NoFooter:
        Say(run, kFirmwareCaption, kNoFooter, MsgIcon::Error);
        return EXIT_FILE;
    case FooterCheck::WrongDevice:
        Say(run, kFirmwareCaption, kWrongDevice, MsgIcon::Error);
        return EXIT_FILE;
    case FooterCheck::SeekFailed:
        // The dialog's text and caption, and what it means.
        Say(run, kApplicationCaption,
            FormatW(kTooShort, plan.file.SeekFailureText().c_str(),
                    static_cast<unsigned long long>(plan.file.GetLength())),
            MsgIcon::Stop);
        return EXIT_FILE;
    case FooterCheck::ReadFailed:
        Say(run, kFirmwareCaption, plan.file.ReadFailureText(), MsgIcon::Error);
        return EXIT_FILE;
    }
    plan.length = plan.file.GetLength();
    plan.newVersion = FooterValueText(footer.version, footer.versionCut);
    plan.newDate = FooterValueText(footer.date, footer.dateCut);
    // An image that cannot fit is refused before anything is sent, with the update's own text.
    if (LastFirmwareSector(plan.length) > LAST_FIRMWARE_SECTOR) {
        Say(run, kIspUpdateCaption, kTooLongFile, MsgIcon::Error);
        return EXIT_FILE;
    }
    run.json.Add("file", run.options.file)
        .Add("bytes", static_cast<std::int64_t>(plan.length))
        .Add("new_version", Narrow(plan.newVersion))
        .Add("new_date", Narrow(plan.newDate));
    return CanConfirm(run, kFirmwareCaption);
}

int RunFirmwareUpdate(CliRun& run, CCardLink& link, UpdatePlan& plan) {
    run.json.Add("old_version", Narrow(link.m_strFirmwareVersion))
        .Add("old_date", Narrow(link.m_strFirmwareDate));
    const std::wstring question =
        FormatW(kFirmwareQuestion, link.m_strFirmwareVersion.c_str(), link.m_strFirmwareDate.c_str(),
                plan.newVersion.c_str(), plan.newDate.c_str());
    if (const int code = ConfirmUpdate(run, kFirmwareCaption, question); code != EXIT_OK)
        return code;

    run.notifier.SetProgressTotal(plan.length);
    run.notifier.ClearFailures();
    UpdateReport report;
    const int result = UpdateFirmware(link, plan.file, plan.length, &report);
    run.notifier.EndProgress();
    if (result != 0 && report.stopped) {
        const std::wstring state = FirmwareStopState(report, plan.length);
        if (report.stage == UpdateStage::Erase)
            Say(run, kFirmwareCaption, FormatW(kStoppedBetweenSectors, state.c_str()), MsgIcon::Warning);
        else
            SayInterrupted(run, kFirmwareCaption, state);
        return EXIT_INTERRUPTED;
    }
    if (result != 0) {
        Say(run, kFirmwareCaption, kUpdateFailed, MsgIcon::Error);
        return report.mismatch ? EXIT_VERIFY_MISMATCH : CardFailureCode(run.notifier);
    }
    Say(run, kFirmwareCaption, kUpdateSuccessful, MsgIcon::Information);
    run.out += Narrow(FormatW(kFirmwareLine, CConsoleNotifier::VisibleText(link.m_strFirmwareVersion).c_str(),
                              CConsoleNotifier::VisibleText(link.m_strFirmwareDate).c_str())) +
               "\n";
    return EXIT_OK;
}
