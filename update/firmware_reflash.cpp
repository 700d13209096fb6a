/*
 * Finds the sectors that differ from the image and then carries out the plan made from them.
 * CompareFirmwareSectors fills changed, the caller turns that into a plan with PlanFirmwareUpdate,
 * and RunReflashPlan hands the plan to the same runner as a whole update. Nothing is written to
 * flash until the second step.
 */
#include "update/firmware_reflash.h"

#include "link/text.h"
#include "update/firmware_compare.h"
#include "update/firmware_texts.h"
#include "update/firmware_update.h"
#include "update/installed_version.h"

#include <algorithm>

namespace {

using namespace firmware_text;

// Status lines.
const wchar_t* const kComparing = L"Comparing flash address 0x%08X ...";

constexpr std::uint32_t kBlock = FIRMWARE_BLOCK_SIZE;

// A total of 0 means there is nothing to do and counts as complete, which also avoids dividing by
// zero.
int Percent(std::uint64_t done, std::uint64_t total) {
    return total > 0 ? static_cast<int>(done * 100 / total) : 100;
}

int Box(CCardLink& link, const std::wstring& text) {
    link.Notifier().MessageBox(text, kIspCaption, MsgIcon::Error, MsgButtons::Ok);
    return -1;
}

} // namespace

// Counts sectors whole, with the part past the image's end, because the compare reads that part
// too.
std::uint32_t FirmwareCompareBytes(std::uint32_t length) {
    std::uint32_t bytes = 0;
    for (const int sector : FirmwareSectorsComparedWhenSame(length))
        bytes += FirmwareSectorSpanOf(sector).size;
    return bytes;
}

int CompareFirmwareSectors(CCardLink& link, CImageFile& file, std::uint32_t length,
                           std::vector<int>& changed) {
    // Cleared first and filled only at the end, so after -1 the caller finds it empty and not half
    // a result.
    changed.clear();
    CNotifier& notifier = link.Notifier();
    if (length > FIRMWARE_AREA_SIZE)
        return Box(link, kTooLong);
    const std::uint32_t total = FirmwareCompareBytes(length);
    const std::vector<int> readWhenSame = FirmwareSectorsComparedWhenSame(length);
    FirmwareCompareState state;
    std::uint32_t behind = 0; // bytes of the compare's sectors settled so far
    std::wstring failure;
    for (const FirmwareSectorSpan& span : FirmwareSectorsOf(length)) {
        const bool counted =
            std::find(readWhenSame.begin(), readWhenSame.end(), span.sector) != readWhenSame.end();
        // Progress moves on by the sector's full size however the sector is settled. If sector 6
        // differs in its first block, sector 7 still starts from 8192 when both are counted.
        const std::uint32_t before = behind;
        if (counted)
            behind += span.size;
        if (!ComparesSector(length, span.sector, state)) {
            state.rewritten.push_back(span.sector);
            continue;
        }
        // Runs to the sector's end, not the image's, so that leftovers of a longer image in the
        // same sector show up as a difference.
        for (std::uint32_t offset = span.offset; offset < span.offset + span.size; offset += kBlock) {
            if (notifier.StopRequested())
                return -1;
            const std::uint32_t address = FIRMWARE_FLASH_ADDRESS + offset;
            // Capped at total, because what was found so far can change which sectors are read,
            // and one outside the counted list would otherwise run past the end.
            const std::uint64_t through =
                std::min<std::uint64_t>(before + offset - span.offset + kBlock, total);
            notifier.ShowProgressBytes(ProgressPhase::Compare, FormatW(kComparing, address),
                                       std::min(100, Percent(before + offset - span.offset + kBlock, total)),
                                       {through, total});
            std::uint32_t differsAt = 0;
            const BlockCompare result = CompareFlashBlock(link, file, length, offset, differsAt, failure);
            if (result == BlockCompare::FileFailed) {
                link.RecordFailure(Outcome::FileError, failure);
                return Box(link, failure);
            }
            // The read-back's block rule: a block that never passes ends the compare.
            if (result == BlockCompare::CardFailed)
                return Box(link, FormatW(kReadError, address, link.LastError().c_str()));
            notifier.KeepAlive();
            // A differing block counts as well: its time is spent, and ComparesSector weighs it
            // when deciding on the next sector.
            ++state.blocksRead;
            if (result == BlockCompare::Differs) {
                state.rewritten.push_back(span.sector);
                break; // the sector is erased whole: the rest of it need not be read
            }
        }
    }
    // The image's sectors come first and those past it after, which keeps the list ascending.
    changed = state.rewritten;
    for (const FirmwareSectorSpan& span : FirmwareSectorsPast(length))
        changed.push_back(span.sector);
    return 0;
}

int RunReflashPlan(CCardLink& link, CImageFile& file, const FirmwarePlan& plan, const FirmwareFooter& footer,
                   UpdateReport* report) {
    UpdateReport local;
    UpdateReport& state = report != nullptr ? *report : local;
    const int result = RunFirmwarePlan(link, file, plan, &state);
    // Set after the run, because RunFirmwarePlan starts by resetting the whole report.
    state.pastImageOnly = !plan.WritesImage() && !plan.erased.empty();
    // A run that wrote image blocks has already refreshed the card's information as its last step.
    // An empty plan goes on to the check below, like one that only erased.
    if (result != 0 || plan.WritesImage())
        return result;
    // The image's sectors were right already; the card's record of its firmware may still be behind.
    if (FirmwareInfoMatches(link.m_strFirmwareVersion, link.m_strFirmwareDate, footer))
        return 0;
    const int refreshed = RefreshFirmwareInfo(link, &state);
    // Replaces the Done that the runner recorded, since this further step can still fail.
    state.outcome = refreshed == 0 ? UpdateOutcome::Done : UpdateOutcome::Failed;
    return refreshed;
}
