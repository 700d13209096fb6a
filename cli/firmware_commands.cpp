// The firmware update command of vx418ctl: the dialog's file checks and
// confirmation, then the update on the card link (whole, or only the sectors
// that differ), and what Ctrl+C leaves behind.
#include "cli/cli_run.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "link/text.h"
#include "update/firmware_footer.h"
#include "update/firmware_plan.h"
#include "update/firmware_reflash.h"
#include "update/firmware_update.h"
#include "update/installed_version.h"

#include <vector>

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
const wchar_t* const kFirmwareQuestion =
    L"Are you sure to update?\n\nCurrent version %ls (%ls)\nNew version %ls (%ls)";
const wchar_t* const kUpdateFailed = L"Update failed";
const wchar_t* const kUpdateSuccessful = L"Update successful";
const wchar_t* const kFirmwareLine = L"Firmware version %ls   [%ls]";
const wchar_t* const kAlreadyAtVersion = L"Already at version %ls (%ls): nothing was written";
const wchar_t* const kUpToDate = L"Already up to date: no sector differs";
const wchar_t* const kCompareFailed =
    L"The comparison with the card's firmware area did not finish. Nothing was written to the card.";
const wchar_t* const kSectorsLine = L"Sectors written: %ls; left as they were: %ls";
const wchar_t* const kNoSectors = L"none";
// What a stop leaves on the card, by the phase it came in.
const wchar_t* const kStoppedErasing =
    L"The firmware area is partly erased; the card stays in its bootloader and a new update recovers it.";
const wchar_t* const kStoppedWriting =
    L"The firmware area is partly written; the card stays in its bootloader and a new update recovers it.";
const wchar_t* const kStoppedVerifying =
    L"The firmware is written but its check was not finished; the card stays in its bootloader and a new "
    L"update (or verify-firmware) settles it.";
const wchar_t* const kStoppedComparing = L"Nothing was written to the card; its firmware is as it was.";
const wchar_t* const kStoppedFirmware =
    L"The firmware update did not finish; the card stays in its bootloader and a new update recovers it.";

std::wstring FooterValueText(const std::string& value, bool cut) {
    std::wstring text = Widen(value);
    if (cut)
        text += kCutMark;
    return text;
}

std::wstring SectorText(const std::vector<int>& sectors) {
    std::wstring text;
    for (const int sector : sectors)
        text += (text.empty() ? L"" : L", ") + std::to_wstring(sector);
    return text.empty() ? kNoSectors : text;
}

std::string SectorJson(const std::vector<int>& sectors) {
    std::string json;
    for (const int sector : sectors)
        json += (json.empty() ? "" : ",") + std::to_string(sector);
    return "[" + json + "]";
}

void AddFirmwareLine(CliRun& run, const CCardLink& link) {
    run.out +=
        Narrow(FormatW(kFirmwareLine, link.m_strFirmwareVersion.c_str(), link.m_strFirmwareDate.c_str())) +
        "\n";
}

const wchar_t* FirmwareStopState(const std::wstring& phaseText) {
    if (phaseText.rfind(L"Comparing", 0) == 0)
        return kStoppedComparing;
    if (phaseText.rfind(L"Erasing", 0) == 0)
        return kStoppedErasing;
    if (phaseText.rfind(L"Writting", 0) == 0)
        return kStoppedWriting;
    if (phaseText.rfind(L"Verifying", 0) == 0)
        return kStoppedVerifying;
    return kStoppedFirmware;
}

} // namespace

int PrepareFirmwareUpdate(CliRun& run, UpdatePlan& plan) {
    std::wstring failure;
    if (!plan.file.Open(Widen(run.options.file), failure)) {
        Say(run, kFirmwareCaption, failure, MsgIcon::Error);
        return EXIT_FILE;
    }
    FirmwareFooter& footer = plan.footer;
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
        Say(run, kApplicationCaption, plan.file.SeekFailureText(), MsgIcon::Stop);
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

namespace {

// After the question: the card's sectors compared with the image, then only the differing ones
// erased, written and verified.
int RunChangedFirmwareUpdate(CliRun& run, CCardLink& link, UpdatePlan& plan) {
    const auto length = static_cast<std::uint32_t>(plan.length);
    run.notifier.SetProgressTotal(FirmwareCompareBytes(length));
    run.notifier.ClearFailures();
    std::vector<int> changed;
    const int compared = CompareFirmwareSectors(link, plan.file, length, changed);
    run.notifier.EndProgress();
    if (compared != 0) {
        if (console::InterruptRequested()) {
            SayInterrupted(run, kFirmwareCaption, kStoppedComparing);
            return EXIT_INTERRUPTED;
        }
        Say(run, kFirmwareCaption, kCompareFailed, MsgIcon::Error);
        return CardFailureCode(run.notifier);
    }

    const FirmwarePlan sectors = PlanFirmwareUpdate(length, changed);
    run.json.AddRaw("sectors_written", SectorJson(sectors.erased))
        .AddRaw("sectors_unchanged", SectorJson(sectors.unchanged));
    int result = 0;
    if (sectors.WritesNothing()) {
        Say(run, kFirmwareCaption, kUpToDate, MsgIcon::Information);
        // The area is right; the card's firmware information may still be behind it (an update
        // stopped before its last step), and only then is it taken again.
        if (!FirmwareInfoMatches(link.m_strFirmwareVersion, link.m_strFirmwareDate, plan.footer)) {
            run.notifier.ClearFailures();
            result = RefreshFirmwareInfo(link);
            run.notifier.EndProgress();
        }
    } else {
        run.notifier.SetProgressTotal(sectors.WrittenBytes());
        run.notifier.ClearFailures();
        result = RunFirmwarePlan(link, plan.file, sectors);
        run.notifier.EndProgress();
        if (result != 0 && console::InterruptRequested()) {
            SayInterrupted(run, kFirmwareCaption, FirmwareStopState(run.notifier.LastProgressText()));
            return EXIT_INTERRUPTED;
        }
    }
    if (result != 0) {
        Say(run, kFirmwareCaption, kUpdateFailed, MsgIcon::Error);
        return CardFailureCode(run.notifier);
    }
    if (!sectors.WritesNothing())
        Say(run, kFirmwareCaption, kUpdateSuccessful, MsgIcon::Information);
    run.out += Narrow(FormatW(kSectorsLine, SectorText(sectors.erased).c_str(),
                              SectorText(sectors.unchanged).c_str())) +
               "\n";
    AddFirmwareLine(run, link);
    return EXIT_OK;
}

} // namespace

int RunFirmwareUpdate(CliRun& run, CCardLink& link, UpdatePlan& plan) {
    run.json.Add("old_version", Narrow(link.m_strFirmwareVersion))
        .Add("old_date", Narrow(link.m_strFirmwareDate));
    if (run.options.skipSame &&
        FirmwareInfoMatches(link.m_strFirmwareVersion, link.m_strFirmwareDate, plan.footer)) {
        Say(run, kFirmwareCaption,
            FormatW(kAlreadyAtVersion, link.m_strFirmwareVersion.c_str(), link.m_strFirmwareDate.c_str()),
            MsgIcon::Information);
        run.json.Add("skipped", true);
        AddFirmwareLine(run, link);
        return EXIT_OK;
    }
    const std::wstring question =
        FormatW(kFirmwareQuestion, link.m_strFirmwareVersion.c_str(), link.m_strFirmwareDate.c_str(),
                plan.newVersion.c_str(), plan.newDate.c_str());
    if (const int code = ConfirmUpdate(run, kFirmwareCaption, question); code != EXIT_OK)
        return code;
    if (run.options.onlyChanged)
        return RunChangedFirmwareUpdate(run, link, plan);

    run.notifier.SetProgressTotal(plan.length);
    run.notifier.ClearFailures();
    const int result = UpdateFirmware(link, plan.file, plan.length);
    run.notifier.EndProgress();
    if (result != 0 && console::InterruptRequested()) {
        SayInterrupted(run, kFirmwareCaption, FirmwareStopState(run.notifier.LastProgressText()));
        return EXIT_INTERRUPTED;
    }
    if (result != 0) {
        Say(run, kFirmwareCaption, kUpdateFailed, MsgIcon::Error);
        return CardFailureCode(run.notifier);
    }
    Say(run, kFirmwareCaption, kUpdateSuccessful, MsgIcon::Information);
    AddFirmwareLine(run, link);
    return EXIT_OK;
}
