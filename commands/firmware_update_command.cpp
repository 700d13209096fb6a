// The firmware update on a connected card: whole, or only the sectors that differ, and what a
// failure or a stop leaves behind, in the words every front end shows.
#include "commands/card_commands.h"
#include "commands/update_texts.h"

#include "link/text.h"
#include "protocol/card_link.h"
#include "update/firmware_plan.h"
#include "update/firmware_reflash.h"
#include "update/firmware_update.h"
#include "update/installed_version.h"

#include <algorithm>
#include <vector>

namespace {

using namespace update_text;

const wchar_t* const kFirmwareCaption = L"Firmware update";
// The update went through, but the card's own report of its firmware is not the file's.
const wchar_t* const kWrittenInfoBehind =
    L"The firmware was written and verified, but the card now reports version %ls [%ls], not the file's "
    L"%ls [%ls]; run the update again or check the card";
const wchar_t* const kMatchesInfoBehind =
    L"The firmware area matches the file, but the card now reports version %ls [%ls], not the file's "
    L"%ls [%ls]; run the update again or check the card";
const wchar_t* const kAlreadyAtVersion = L"Already at version %ls (%ls): nothing was written";
const wchar_t* const kUpToDate = L"Already up to date: no sector differs";
const wchar_t* const kCompareFailed =
    L"The comparison with the card's firmware area did not finish. Nothing was written to the card.";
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
        run ? std::to_wstring(erased.front()) + L" to " + std::to_wstring(erased.back())
            : SectorListText(erased);
    const std::wstring rest =
        count < planned.size() ? L", sector " + std::to_wstring(planned[count]) + L" was not" : L"";
    return FormatW(kStoppedErased, count == 1 ? L"" : L"s", sectors.c_str(), count == 1 ? L"was" : L"were",
                   rest.c_str());
}

class CFirmwareUpdate {
public:
    CFirmwareUpdate(CCardLink& link, const UpdateImage& image, const UpdateOptions& options,
                    CCommandEvents& events)
        : m_link(link), m_image(image), m_options(options), m_events(events) {
        image.OpenReader(m_file);
    }

    CommandResult Run() {
        m_result.versionBefore = m_link.m_strFirmwareVersion;
        m_result.dateBefore = m_link.m_strFirmwareDate;
        m_result.members.Add("old_version", Narrow(m_link.m_strFirmwareVersion))
            .Add("old_date", Narrow(m_link.m_strFirmwareDate));
        if (m_options.skipSame && CardHasImageVersion(m_link, m_image)) {
            Say(FormatW(kAlreadyAtVersion, m_link.m_strFirmwareVersion.c_str(),
                        m_link.m_strFirmwareDate.c_str()),
                MsgIcon::Information);
            m_result.members.Add("skipped", true);
            return End(EXIT_OK, CommandEnd::Skipped);
        }
        if (const int code = m_events.Confirm(kFirmwareCaption, CardVersionText(m_link, ImageKind::Firmware),
                                              m_image.Offered());
            code != EXIT_OK)
            return End(code, code == EXIT_INTERRUPTED ? CommandEnd::NotStarted : CommandEnd::Refused);
        return m_options.onlyChanged ? RunChanged() : RunWhole();
    }

private:
    void Say(const std::wstring& text, MsgIcon icon) { m_events.Say({kFirmwareCaption, text, icon}); }

    CommandResult End(int code, CommandEnd end) {
        m_result.code = code;
        m_result.end = end;
        m_result.versionAfter = m_link.m_strFirmwareVersion;
        m_result.dateAfter = m_link.m_strFirmwareDate;
        return std::move(m_result);
    }

    void TakeReport(const UpdateReport& report) {
        m_result.sectorsErased = report.sectorsErased;
        m_result.bytesWritten = report.bytesWritten;
    }

    CommandResult Stopped(const UpdateReport& report, const std::vector<int>& planned) {
        TakeReport(report);
        const std::wstring state = FirmwareStopState(report, planned);
        m_result.cardHolds = state;
        m_result.firmwareGone = report.sectorsErased > 0 || report.eraseInDoubt;
        m_result.outcome = Outcome::Stopped;
        Say(FormatW(report.stage == UpdateStage::Erase ? kStoppedBetweenSectors : kInterrupted,
                    m_events.StopName().c_str(), state.c_str()),
            MsgIcon::Warning);
        return End(EXIT_INTERRUPTED, CommandEnd::Stopped);
    }

    CommandResult Failed(const UpdateReport& report) {
        TakeReport(report);
        const std::wstring state = report.FirmwareAreaState();
        m_result.cardHolds = state;
        m_result.firmwareGone = report.sectorsErased > 0 || report.eraseInDoubt;
        m_result.outcome = m_link.LastOutcome();
        Say(state.empty() ? kUpdateFailed : FormatW(kUpdateFailedState, state.c_str()), MsgIcon::Error);
        if (report.outcome == UpdateOutcome::VerifyMismatch)
            return End(EXIT_VERIFY_MISMATCH, CommandEnd::Mismatch);
        return End(CardFailureCode(m_link.LastOutcome()), FailureEnd(m_link.LastOutcome()));
    }

    // After an update that went through: the card now reports the footer's version and date, or
    // the warning (written: the update wrote sectors) and the card's refusal.
    CommandResult WentThrough(bool written) {
        m_result.wentThrough = true;
        if (FirmwareInfoDiffers(m_link.m_strFirmwareVersion, m_link.m_strFirmwareDate, m_image.footer)) {
            Say(FormatW(written ? kWrittenInfoBehind : kMatchesInfoBehind,
                        m_link.m_strFirmwareVersion.c_str(), m_link.m_strFirmwareDate.c_str(),
                        m_image.newVersion.c_str(), m_image.newDate.c_str()),
                MsgIcon::Warning);
            m_result.outcome = Outcome::Refused;
            return End(EXIT_CARD_REFUSED, CommandEnd::Refused);
        }
        if (written)
            Say(kUpdateSuccessful, MsgIcon::Information);
        return End(EXIT_OK, written ? CommandEnd::Updated : CommandEnd::UpToDate);
    }

    CommandResult RunWhole() {
        m_link.ForgetFailure();
        UpdateReport report;
        m_events.Watch(&report, true);
        const int result = UpdateFirmware(m_link, m_file, m_image.length, &report);
        m_events.Watch(nullptr, true);
        m_events.PhaseEnded();
        if (result != 0 && report.stopped)
            return Stopped(report, report.eraseOrder);
        if (result != 0)
            return Failed(report);
        TakeReport(report);
        return WentThrough(true);
    }

    // The card's sectors compared with the image, then only the differing ones erased, written
    // and verified.
    CommandResult RunChanged() {
        const auto length = static_cast<std::uint32_t>(m_image.length);
        m_link.ForgetFailure();
        std::vector<int> changed;
        const int compared = CompareFirmwareSectors(m_link, m_file, length, changed);
        m_events.PhaseEnded();
        if (compared != 0) {
            if (m_link.Notifier().StopRequested()) {
                m_result.outcome = Outcome::Stopped;
                Say(FormatW(kInterrupted, m_events.StopName().c_str(), kStoppedComparing), MsgIcon::Warning);
                return End(EXIT_INTERRUPTED, CommandEnd::Stopped);
            }
            m_result.outcome = m_link.LastOutcome();
            Say(kCompareFailed, MsgIcon::Error);
            return End(CardFailureCode(m_link.LastOutcome()), FailureEnd(m_link.LastOutcome()));
        }

        const FirmwarePlan plan = PlanFirmwareUpdate(length, changed);
        for (const int sector : plan.erased)
            if (std::find(plan.emptied.begin(), plan.emptied.end(), sector) == plan.emptied.end())
                m_result.sectorsWritten.push_back(sector);
        m_result.sectorsPlanned = true;
        m_result.sectorsUnchanged = plan.unchanged;
        m_result.sectorsEmptied = plan.emptied;
        m_result.members.AddRaw("sectors_written", SectorListJson(m_result.sectorsWritten))
            .AddRaw("sectors_unchanged", SectorListJson(plan.unchanged))
            .AddRaw("sectors_erased_past_image", SectorListJson(plan.emptied));
        // The image's sectors already hold it: the run only erases the sectors past the image.
        if (!plan.WritesImage())
            Say(kUpToDate, MsgIcon::Information);
        UpdateReport report;
        m_link.ForgetFailure();
        m_events.Watch(&report, true);
        const int result = RunReflashPlan(m_link, m_file, plan, m_image.footer, &report);
        m_events.Watch(nullptr, true);
        m_events.PhaseEnded();
        if (result != 0 && report.stopped)
            return Stopped(report, plan.erased);
        if (result != 0)
            return Failed(report);
        TakeReport(report);
        return WentThrough(plan.WritesImage());
    }

    CCardLink& m_link;
    const UpdateImage& m_image;
    const UpdateOptions& m_options;
    CCommandEvents& m_events;
    CImageFile m_file;
    CommandResult m_result;
};

} // namespace

bool CardHasImageVersion(const CCardLink& link, const UpdateImage& image) {
    return image.kind == ImageKind::Firmware
               ? FirmwareInfoMatches(link.m_strFirmwareVersion, link.m_strFirmwareDate, image.footer)
               : HardwareVersionMatches(link.m_strHardwareVersion, image.newVersion);
}

std::wstring CardVersionText(const CCardLink& link, ImageKind kind) {
    return kind == ImageKind::Firmware ? FirmwareText(link.m_strFirmwareVersion, link.m_strFirmwareDate)
                                       : link.m_strHardwareVersion;
}

CommandResult UpdateFirmwareCommand(CCardLink& link, const UpdateImage& image, const UpdateOptions& options,
                                    CCommandEvents& events) {
    return CFirmwareUpdate(link, image, options, events).Run();
}
