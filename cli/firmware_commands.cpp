// The firmware update command of vx418ctl: the dialog's file checks and
// confirmation, then the update on the card link (whole, or only the sectors
// that differ), and what Ctrl+C leaves behind.
#include "cli/cli_run.h"
#include "cli/console.h"
#include "engine/cards_report.h"
#include "engine/exit_codes.h"
#include "link/text.h"
#include "update/firmware_footer.h"
#include "update/firmware_plan.h"
#include "update/firmware_reflash.h"
#include "update/firmware_texts.h"
#include "update/firmware_update.h"
#include "update/installed_version.h"

#include <algorithm>
#include <vector>

namespace {

const wchar_t* const kFirmwareCaption = L"Firmware update";
// The application's own report of a failed file command carries the program's caption.
const wchar_t* const kApplicationCaption = L"VX-418 Utility";
// Marks a footer value that was longer than the 15 characters it may have.
const wchar_t* const kCutMark = L"...";
const wchar_t* const kNoFooter = L"Unable to update\nInvalid firmware file\nNo footer";
const wchar_t* const kWrongDevice = L"Unable to update\nInvalid firmware file\nIncorrect Device or Type";
const wchar_t* const kTooShort =
    L"%ls\nThe file is too short to be a firmware image: it has %llu bytes and no footer.";
const wchar_t* const kUpdateFailed = L"Update failed";
// A failed update that may have changed the card says what its firmware area now holds.
const wchar_t* const kUpdateFailedState = L"Update failed\n%ls";
const wchar_t* const kUpdateSuccessful = L"Update successful";
const wchar_t* const kFirmwareLine = L"Firmware version %ls   [%ls]";
// The update went through, but the card's own report of its firmware is not the file's.
const wchar_t* const kWrittenInfoBehind =
    L"The firmware was written and verified, but the card now reports version %ls [%ls], not the file's "
    L"%ls [%ls]; run the update again or check the card";
const wchar_t* const kMatchesInfoBehind =
    L"The firmware area matches the file, but the card now reports version %ls [%ls], not the file's "
    L"%ls [%ls]; run the update again or check the card";
const wchar_t* const kVersionAndDate = L"%ls (%ls)";
const wchar_t* const kAlreadyAtVersion = L"Already at version %ls (%ls): nothing was written";
const wchar_t* const kUpToDate = L"Already up to date: no sector differs";
const wchar_t* const kCompareFailed =
    L"The comparison with the card's firmware area did not finish. Nothing was written to the card.";
const wchar_t* const kSectorsLine = L"Sectors written: %ls; left as they were: %ls";
const wchar_t* const kEmptiedLine = L"; erased past the image: %ls";
const wchar_t* const kNoSectors = L"none";
// What a stop leaves on the card, by the step it came in.
const wchar_t* const kStoppedBetweenSectors = L"Stopped by %ls between two sectors. %ls";
const wchar_t* const kStoppedComparing = L"Nothing was written to the card; its firmware is as it was.";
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

// "6, 8, 9", or "none".
std::wstring SectorText(const std::vector<int>& sectors) {
    std::wstring text;
    for (const int sector : sectors) {
        if (!text.empty())
            text += L", ";
        text += std::to_wstring(sector);
    }
    return text.empty() ? kNoSectors : text;
}

// What a stop leaves on the card; planned: the sectors the update erases, in its order.
std::wstring FirmwareStopState(const UpdateReport& report, const std::vector<int>& planned) {
    const bool nothingWritten =
        report.stage == UpdateStage::Erase || (report.stage == UpdateStage::Load && report.bytesWritten == 0);
    if (!nothingWritten)
        return report.stage == UpdateStage::Verify ? kStoppedVerifying : kStoppedWriting;
    if (report.sectorsErased == 0)
        return kStoppedBeforeErasing;
    const auto count = static_cast<std::size_t>(report.sectorsErased);
    const std::vector<int> erased(planned.begin(), planned.begin() + static_cast<std::ptrdiff_t>(count));
    // A run of sectors reads "6 to 8"; the sectors of a re-flash may have gaps and are listed.
    const bool run = count > 1 && erased.back() - erased.front() == static_cast<int>(count) - 1;
    const std::wstring sectors =
        run ? std::to_wstring(erased.front()) + L" to " + std::to_wstring(erased.back()) : SectorText(erased);
    const std::wstring rest =
        count < planned.size() ? L", sector " + std::to_wstring(planned[count]) + L" was not" : L"";
    return FormatW(kStoppedErased, count == 1 ? L"" : L"s", sectors.c_str(), count == 1 ? L"was" : L"were",
                   rest.c_str());
}

// The interrupted update's message: between two sectors of the erase, or at a block boundary.
void SayStopped(CliRun& run, const UpdateReport& report, const std::vector<int>& planned) {
    const std::wstring state = FirmwareStopState(report, planned);
    if (report.stage == UpdateStage::Erase)
        Say(run, kFirmwareCaption, FormatW(kStoppedBetweenSectors, console::InterruptName(), state.c_str()),
            MsgIcon::Warning);
    else
        SayInterrupted(run, kFirmwareCaption, state);
}

// The failed update's message, with what the card now holds; its exit code.
int SayFailed(CliRun& run, const CCardLink& link, const UpdateReport& report) {
    const std::wstring state = report.FirmwareAreaState();
    Say(run, kFirmwareCaption, state.empty() ? kUpdateFailed : FormatW(kUpdateFailedState, state.c_str()),
        MsgIcon::Error);
    return report.outcome == UpdateOutcome::VerifyMismatch ? EXIT_VERIFY_MISMATCH
                                                           : CardFailureCode(link.LastOutcome());
}

// After an update that went through: EXIT_OK when the card now reports the footer's version and
// date, else the warning (written: the update wrote sectors) and the card's refusal code.
int CheckNewFirmwareInfo(CliRun& run, const CCardLink& link, const UpdatePlan& plan, bool written) {
    if (!FirmwareInfoDiffers(link.m_strFirmwareVersion, link.m_strFirmwareDate, plan.footer))
        return EXIT_OK;
    const auto shown = [](const std::wstring& value) { return CConsoleNotifier::VisibleText(value); };
    Say(run, kFirmwareCaption,
        FormatW(written ? kWrittenInfoBehind : kMatchesInfoBehind, shown(link.m_strFirmwareVersion).c_str(),
                shown(link.m_strFirmwareDate).c_str(), plan.newVersion.c_str(), plan.newDate.c_str()),
        MsgIcon::Warning);
    return EXIT_CARD_REFUSED;
}

void AddFirmwareLine(CliRun& run, const CCardLink& link) {
    run.out += Narrow(FormatW(kFirmwareLine, CConsoleNotifier::VisibleText(link.m_strFirmwareVersion).c_str(),
                              CConsoleNotifier::VisibleText(link.m_strFirmwareDate).c_str())) +
               "\n";
}

// After the question: the card's sectors compared with the image, then only the differing ones
// erased, written and verified.
int RunChangedFirmwareUpdate(CliRun& run, CCardLink& link, UpdatePlan& plan) {
    const auto length = static_cast<std::uint32_t>(plan.length);
    run.notifier.SetProgressTotal(FirmwareCompareBytes(length));
    link.ForgetFailure();
    std::vector<int> changed;
    const int compared = CompareFirmwareSectors(link, plan.file, length, changed);
    run.notifier.EndProgress();
    if (compared != 0) {
        if (run.notifier.StopRequested()) {
            SayInterrupted(run, kFirmwareCaption, kStoppedComparing);
            return EXIT_INTERRUPTED;
        }
        Say(run, kFirmwareCaption, kCompareFailed, MsgIcon::Error);
        return CardFailureCode(link.LastOutcome());
    }

    const FirmwarePlan sectors = PlanFirmwareUpdate(length, changed);
    std::vector<int> written;
    for (const int sector : sectors.erased)
        if (std::find(sectors.emptied.begin(), sectors.emptied.end(), sector) == sectors.emptied.end())
            written.push_back(sector);
    run.json.AddRaw("sectors_written", SectorListJson(written))
        .AddRaw("sectors_unchanged", SectorListJson(sectors.unchanged))
        .AddRaw("sectors_erased_past_image", SectorListJson(sectors.emptied));
    // The image's sectors already hold it: the run only erases the sectors past the image.
    if (!sectors.WritesImage())
        Say(run, kFirmwareCaption, kUpToDate, MsgIcon::Information);
    UpdateReport report;
    run.notifier.SetProgressTotal(sectors.WrittenBytes());
    link.ForgetFailure();
    run.notifier.WatchUpdate(&report, true);
    const int result = RunReflashPlan(link, plan.file, sectors, plan.footer, &report);
    run.notifier.WatchUpdate(nullptr);
    run.notifier.EndProgress();
    if (result != 0 && report.stopped) {
        SayStopped(run, report, sectors.erased);
        return EXIT_INTERRUPTED;
    }
    if (result != 0)
        return SayFailed(run, link, report);
    const int code = CheckNewFirmwareInfo(run, link, plan, sectors.WritesImage());
    if (code == EXIT_OK && sectors.WritesImage())
        Say(run, kFirmwareCaption, kUpdateSuccessful, MsgIcon::Information);
    std::wstring line =
        FormatW(kSectorsLine, SectorText(written).c_str(), SectorText(sectors.unchanged).c_str());
    if (!sectors.emptied.empty())
        line += FormatW(kEmptiedLine, SectorText(sectors.emptied).c_str());
    run.out += Narrow(line) + "\n";
    AddFirmwareLine(run, link);
    return code;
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
        Say(run, firmware_text::kIspCaption, firmware_text::kTooLong, MsgIcon::Error);
        return EXIT_FILE;
    }
    run.json.Add("file", run.options.file)
        .Add("bytes", static_cast<std::int64_t>(plan.length))
        .Add("new_version", Narrow(plan.newVersion))
        .Add("new_date", Narrow(plan.newDate));
    return EXIT_OK;
}

namespace {

std::wstring FirmwareVersionOf(const CCardLink& link) {
    return FormatW(kVersionAndDate, link.m_strFirmwareVersion.c_str(), link.m_strFirmwareDate.c_str());
}

std::wstring FirmwareVersionOf(const UpdatePlan& plan) {
    return FormatW(kVersionAndDate, plan.newVersion.c_str(), plan.newDate.c_str());
}

bool SameFirmware(const CCardLink& link, const UpdatePlan& plan) {
    return FirmwareInfoMatches(link.m_strFirmwareVersion, link.m_strFirmwareDate, plan.footer);
}

int UpdateFirmwareOnCard(CliRun& run, CCardLink& link, UpdatePlan& plan) {
    run.json.Add("old_version", Narrow(link.m_strFirmwareVersion))
        .Add("old_date", Narrow(link.m_strFirmwareDate));
    if (run.options.skipSame && SameFirmware(link, plan)) {
        Say(run, kFirmwareCaption,
            FormatW(kAlreadyAtVersion, link.m_strFirmwareVersion.c_str(), link.m_strFirmwareDate.c_str()),
            MsgIcon::Information);
        run.json.Add("skipped", true);
        AddFirmwareLine(run, link);
        return EXIT_OK;
    }
    if (const int code = ConfirmUpdate(run, kFirmwareUpdateQuestion, link, plan); code != EXIT_OK)
        return code;
    if (run.options.onlyChanged)
        return RunChangedFirmwareUpdate(run, link, plan);

    run.notifier.SetProgressTotal(plan.length);
    link.ForgetFailure();
    UpdateReport report;
    run.notifier.WatchUpdate(&report, true);
    const int result = UpdateFirmware(link, plan.file, plan.length, &report);
    run.notifier.WatchUpdate(nullptr);
    run.notifier.EndProgress();
    if (result != 0 && report.stopped) {
        SayStopped(run, report, report.eraseOrder);
        return EXIT_INTERRUPTED;
    }
    if (result != 0)
        return SayFailed(run, link, report);
    const int code = CheckNewFirmwareInfo(run, link, plan, true);
    if (code == EXIT_OK)
        Say(run, kFirmwareCaption, kUpdateSuccessful, MsgIcon::Information);
    AddFirmwareLine(run, link);
    return code;
}

} // namespace

const UpdateQuestion kFirmwareUpdateQuestion = {kFirmwareCaption, FirmwareVersionOf, FirmwareVersionOf,
                                                SameFirmware};

int RunFirmwareUpdate(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan) {
    const int code = UpdateFirmwareOnCard(run, link, plan);
    card.identity = IdentityOf(link);
    return code;
}
