#include "update/firmware_run.h"

#include "link/text.h"
#include "update/firmware_compare.h"
#include "update/firmware_texts.h"
#include "update/firmware_update.h"

#include <algorithm>

namespace {

using namespace firmware_text;

// Status lines.
const wchar_t* const kSkipping = L"Unchanged sectors skipped: %ls";

// Detail texts left in LastError.
const wchar_t* const kBadPlan = L"The update's plan leaves the firmware area";

constexpr std::uint32_t kBlock = FIRMWARE_BLOCK_SIZE;
// The most that one copy from RAM to flash takes: two blocks, 1024 bytes.
constexpr std::uint32_t kChunk = 2 * kBlock;

// The product is formed in 64 bits and the quotient rounds down: 1024 of 3000 gives 34. The result
// is not capped, and a total of 0 counts as complete rather than dividing by zero.
int Percent(std::uint64_t done, std::uint64_t total) {
    return total > 0 ? static_cast<int>(done * 100 / total) : 100;
}

std::wstring SectorList(const std::vector<int>& sectors) {
    std::wstring text;
    for (const int sector : sectors) {
        if (!text.empty())
            text += L", ";
        text += std::to_wstring(sector);
    }
    return text;
}

// Only firmware sectors are erased and only the firmware area is written, whatever the plan says.
bool PlanStaysInArea(const FirmwarePlan& plan) {
    for (const int sector : plan.erased)
        if (sector < FIRST_FIRMWARE_SECTOR || sector > LAST_FIRMWARE_SECTOR)
            return false;
    // The block count is tested first, so the end is worked out only for one or two blocks.
    // Offsets must be multiples of 1024: 1536 is refused although it begins a block.
    for (const FirmwareChunk& chunk : plan.chunks)
        if (chunk.blocks < 1 || chunk.blocks > 2 || chunk.offset % kChunk != 0 ||
            chunk.offset + static_cast<std::uint32_t>(chunk.blocks) * kBlock > FIRMWARE_AREA_SIZE)
            return false;
    return plan.length <= FIRMWARE_AREA_SIZE;
}

int Box(CCardLink& link, const std::wstring& text) {
    link.Notifier().MessageBox(text, kIspCaption, MsgIcon::Error, MsgButtons::Ok);
    return -1;
}

// The percentages of one phase. step is the bytes of one chunk (write) or one block (verify).
class PhaseProgress {
public:
    // Copies the two totals it needs, so it keeps no reference to the plan. The step stays the
    // nominal size even when a chunk has only one block.
    PhaseProgress(const FirmwarePlan& plan, FirmwareProgress rule, std::uint32_t step)
        : m_rule(rule), m_step(step), m_length(plan.length), m_total(plan.WrittenBytes()) {}

    // Before the chunk or block at offset, bytes long, with done bytes of the phase behind it.
    int Before(std::uint32_t offset, std::uint32_t bytes, std::uint32_t done) const {
        if (m_rule == FirmwareProgress::Plan)
            return Percent(done + bytes, m_total);
        return Percent(m_step + std::min(offset, m_length), m_length);
    }
    // The image rule's last line: the address past the image, once the phase's last step was whole.
    bool ShowsEnd(std::uint32_t lastBytes) const {
        return m_rule == FirmwareProgress::Image && lastBytes == m_step;
    }
    int End() const { return Percent(m_step + m_length, m_length); }
    // The same in bytes: of the plan's total, or of the image's length.
    ProgressBytes BytesBefore(std::uint32_t offset, std::uint32_t bytes, std::uint32_t done) const {
        if (m_rule == FirmwareProgress::Plan)
            return {std::min<std::uint64_t>(done + bytes, m_total), m_total};
        return {std::min<std::uint64_t>(m_step + std::min(offset, m_length), m_length), m_length};
    }
    ProgressBytes BytesAtEnd() const { return {m_length, m_length}; }

private:
    FirmwareProgress m_rule;
    std::uint32_t m_step;
    std::uint32_t m_length;
    std::uint32_t m_total;
};

} // namespace

int EraseFirmwareSectors(CCardLink& link, const std::vector<int>& sectors, UpdateReport& report) {
    report.eraseOrder = sectors;
    report.sectorsErased = 0;
    report.eraseInDoubt = false;
    for (const int sector : sectors)
        if (sector < FIRST_FIRMWARE_SECTOR || sector > LAST_FIRMWARE_SECTOR)
            return -1; // only the firmware sectors are ever erased
    // Unlock, prepare and erase answer with return codes only.
    const AnswerScope codes(link, AnswerKind::CodesOnly);
    const int count = static_cast<int>(sectors.size());
    for (int k = 1; k <= count; ++k) {
        const int sector = sectors[static_cast<std::size_t>(k - 1)];
        // A stop comes between two sectors, never inside one's unlock, prepare and erase.
        if (link.Notifier().StopRequested())
            return -1;
        // Each sector shows 100 * k / count as it begins; the last one's 100 waits for its erase,
        // so that a sector that fails never reads 100 %.
        const std::wstring status = FormatW(kErasing, sector);
        link.Notifier().ShowProgress(ProgressPhase::Erase, status, k < count ? 100 * k / count : -1);
        // An erase whose answer was lost is sent again: erased or not before, the sector ends
        // erased, and nothing outside it is touched.
        bool eraseSent = false; // an "E" went out that was not answered with success
        const int result = link.Attempt([&] {
            if (link.Unlock() != 0 || link.PrepareSectors(sector, sector) != 0)
                return -1;
            if (link.EraseSectors(sector) != 0) {
                eraseSent = true;
                return -1;
            }
            return 0;
        });
        if (result != 0) {
            // The card may have erased it before its answer went astray.
            report.eraseInDoubt = eraseSent;
            return Box(link, FormatW(kEraseFailed, sector, link.LastError().c_str()));
        }
        report.sectorsErased = k;
        if (k == count)
            link.Notifier().ShowProgress(ProgressPhase::Erase, status, 100);
    }
    return 0;
}

namespace {

// What the card's flash holds where a chunk goes, after a copy whose answer was lost.
enum class ChunkHolds { Image, Erased, Other, Failed };

ChunkHolds ReadChunkBack(CCardLink& link, CImageFile& file, const FirmwarePlan& plan,
                         const FirmwareChunk& chunk, std::wstring& failure) {
    bool image = true;
    bool erased = true;
    for (int b = 0; b < chunk.blocks; ++b) {
        const std::uint32_t offset = chunk.offset + static_cast<std::uint32_t>(b) * kBlock;
        std::uint8_t expected[FIRMWARE_BLOCK_SIZE];
        std::uint8_t held[FIRMWARE_BLOCK_SIZE];
        if (!ReadImageBlock(file, plan.length, offset, expected, failure)) {
            link.RecordFailure(Outcome::FileError, failure);
            return ChunkHolds::Failed;
        }
        if (link.DownloadBlock(FIRMWARE_FLASH_ADDRESS + offset, held, FIRMWARE_BLOCK_SIZE, kReceiveLimit) !=
            0)
            return ChunkHolds::Failed;
        image = image && std::equal(held, held + kBlock, expected);
        erased = erased && std::all_of(held, held + kBlock, [](std::uint8_t byte) { return byte == 0xFF; });
    }
    return image ? ChunkHolds::Image : erased ? ChunkHolds::Erased : ChunkHolds::Other;
}

// The sector a chunk of the firmware area lies in.
int SectorOfChunk(const FirmwareChunk& chunk) {
    for (int sector = FIRST_FIRMWARE_SECTOR; sector <= LAST_FIRMWARE_SECTOR; ++sector) {
        const FirmwareSectorSpan span = FirmwareSectorSpanOf(sector);
        if (chunk.offset >= span.offset && chunk.offset < span.offset + span.size)
            return sector;
    }
    return LAST_FIRMWARE_SECTOR;
}

} // namespace

int WriteFirmwarePlan(CCardLink& link, CImageFile& file, const FirmwarePlan& plan, FirmwareProgress rule,
                      UpdateReport& report) {
    report.bytesWritten = 0;
    if (plan.chunks.empty())
        return 0;
    const PhaseProgress progress(plan, rule, kChunk);
    std::uint32_t flash = FIRMWARE_FLASH_ADDRESS + plan.chunks.front().offset;
    std::uint8_t block[FIRMWARE_BLOCK_SIZE];
    std::wstring failure;
    // "W" with its data lines and checksum, "P" and "C" answer with return codes, OK and RESEND
    // only; a late one taken for another can make a chunk look written that was not, which the
    // verify's read-back reports. The chunk read back after a lost copy answer is data.
    const AnswerScope codes(link, AnswerKind::CodesOnly);
    if (link.Attempt([&] { return link.Unlock(); }) != 0)
        return Box(link, FormatW(kWriteError, flash, link.LastError().c_str()));
    std::uint32_t written = 0;
    std::uint32_t lastBytes = 0;
    // Sectors erased again because a lost copy answer left them holding neither the image nor
    // nothing; each at most as often as a step may be mended.
    int erasedAgain = 0;
    for (std::size_t index = 0; index < plan.chunks.size(); ++index) {
        const FirmwareChunk& chunk = plan.chunks[index];
        flash = FIRMWARE_FLASH_ADDRESS + chunk.offset;
        const std::uint32_t bytes = static_cast<std::uint32_t>(chunk.blocks) * kBlock;
        link.Notifier().ShowProgressBytes(ProgressPhase::Write, FormatW(kWriting, flash),
                                          progress.Before(chunk.offset, bytes, written),
                                          progress.BytesBefore(chunk.offset, bytes, written));
        bool stopped = false;
        bool copySent = false; // a "C" went out whose answer did not come
        bool rewriteSector = false;
        int attempt = 0;
        const int result = link.Attempt([&] {
            if (++attempt > 1 && link.Unlock() != 0)
                return -1; // the card may have started again (locked) meanwhile
            if (copySent) {
                // The copy may or may not have happened: the card is asked, never assumed.
                switch (ReadChunkBack(link, file, plan, chunk, failure)) {
                case ChunkHolds::Image:
                    return 0;
                case ChunkHolds::Erased:
                    copySent = false;
                    break;
                case ChunkHolds::Other:
                    rewriteSector = true;
                    return 0;
                case ChunkHolds::Failed:
                    return -1;
                }
            }
            for (int b = 0; b < chunk.blocks; ++b) {
                const std::uint32_t offset = static_cast<std::uint32_t>(b) * kBlock;
                if (link.Notifier().StopRequested()) {
                    stopped = true;
                    return -1; // the caller says what a stop leaves behind
                }
                if (!ReadImageBlock(file, plan.length, chunk.offset + offset, block, failure)) {
                    link.RecordFailure(Outcome::FileError, failure);
                    return -1;
                }
                if (link.UploadBlock(RAM_BUFFER_ADDRESS + offset, block, FIRMWARE_BLOCK_SIZE) != 0)
                    return -1;
            }
            if (link.PrepareSectors(0, LAST_FIRMWARE_SECTOR) != 0)
                return -1;
            copySent = true;
            if (link.CopyRamToFlash(static_cast<int>(flash), static_cast<int>(bytes)) != 0) {
                copySent = link.LastOutcome() != Outcome::Refused;
                return -1;
            }
            copySent = false;
            return 0;
        });
        if (stopped)
            return -1;
        if (result != 0)
            return Box(link, FormatW(kWriteError, flash, link.LastError().c_str()));
        if (rewriteSector) {
            // The flash there holds something else: the sector is erased again and its chunks
            // before this one are written again, from the sector's start.
            const int sector = SectorOfChunk(chunk);
            if (++erasedAgain > std::max(1, link.Retries()))
                return Box(link, FormatW(kWriteError, flash, link.LastError().c_str()));
            UpdateReport again;
            if (EraseFirmwareSectors(link, {sector}, again) != 0)
                return -1;
            if (link.Attempt([&] { return link.Unlock(); }) != 0)
                return Box(link, FormatW(kWriteError, flash, link.LastError().c_str()));
            std::size_t first = index;
            while (first > 0 && SectorOfChunk(plan.chunks[first - 1]) == sector)
                --first;
            for (std::size_t k = first; k < index; ++k)
                written -= static_cast<std::uint32_t>(plan.chunks[k].blocks) * kBlock;
            report.bytesWritten = written;
            index = first - 1; // the loop's step brings it to first (unsigned wrap is defined)
            continue;
        }
        written += bytes;
        lastBytes = bytes;
        report.bytesWritten = written;
    }
    if (progress.ShowsEnd(lastBytes))
        link.Notifier().ShowProgressBytes(ProgressPhase::Write, FormatW(kWriting, flash + lastBytes),
                                          progress.End(), progress.BytesAtEnd());
    return 0;
}

int VerifyFirmwarePlan(CCardLink& link, CImageFile& file, const FirmwarePlan& plan, FirmwareProgress rule,
                       UpdateReport& report) {
    report.mismatch = false;
    if (plan.chunks.empty())
        return 0;
    const PhaseProgress progress(plan, rule, kBlock);
    std::wstring failure;
    if (link.Attempt([&] { return link.Unlock(); }) != 0)
        return Box(link, FormatW(kVerifyError, link.LastError().c_str()));
    std::uint32_t verified = 0;
    std::uint32_t end = 0;
    for (const FirmwareChunk& chunk : plan.chunks) {
        for (int b = 0; b < chunk.blocks; ++b) {
            const std::uint32_t offset = chunk.offset + static_cast<std::uint32_t>(b) * kBlock;
            const std::uint32_t address = FIRMWARE_FLASH_ADDRESS + offset;
            if (link.Notifier().StopRequested())
                return -1;
            const std::wstring status = FormatW(kVerifying, address);
            const int percent = progress.Before(offset, kBlock, verified);
            const ProgressBytes bytes = progress.BytesBefore(offset, kBlock, verified);
            link.Notifier().ShowProgressBytes(ProgressPhase::Verify, status, percent, bytes);
            // A block taken again shows its line again.
            const auto again = [&] {
                link.Notifier().ShowProgressBytes(ProgressPhase::Verify, status, percent, bytes);
            };
            std::uint32_t differsAt = 0;
            BlockCompare compared = BlockCompare::CardFailed;
            // A read may be repeated: only a block read back whole decides.
            link.Attempt([&] {
                compared = CompareFlashBlock(link, file, plan.length, offset, differsAt, failure, again);
                return compared == BlockCompare::CardFailed ? -1 : 0;
            });
            switch (compared) {
            case BlockCompare::Same:
                break;
            case BlockCompare::Differs:
                report.mismatch = true;
                link.RecordFailure(Outcome::VerifyMismatch);
                return Box(link, FormatW(kVerifyMismatch, address + differsAt));
            case BlockCompare::FileFailed:
                link.RecordFailure(Outcome::FileError, failure);
                return Box(link, FormatW(kVerifyError, link.LastError().c_str()));
            case BlockCompare::CardFailed:
                return Box(link, FormatW(kVerifyError, link.LastError().c_str()));
            }
            verified += kBlock;
            end = address + kBlock;
        }
    }
    if (progress.ShowsEnd(kBlock))
        link.Notifier().ShowProgressBytes(ProgressPhase::Verify, FormatW(kVerifying, end), progress.End(),
                                          progress.BytesAtEnd());
    return 0;
}

int RunFirmwarePlan(CCardLink& link, CImageFile& file, const FirmwarePlan& plan, UpdateReport* report,
                    FirmwareProgress rule) {
    UpdateReport local;
    UpdateReport& state = report != nullptr ? *report : local;
    state = UpdateReport{};
    state.eraseOrder = plan.erased;
    // Every way out says how it ended.
    const auto ended = [&](UpdateOutcome outcome) {
        state.outcome = outcome;
        state.stopped = outcome == UpdateOutcome::Stopped;
        state.mismatch = outcome == UpdateOutcome::VerifyMismatch;
        return outcome == UpdateOutcome::Done ? 0 : -1;
    };
    const auto failed = [&] {
        return ended(link.Notifier().StopRequested() ? UpdateOutcome::Stopped : UpdateOutcome::Failed);
    };
    if (plan.WritesNothing()) {
        state.stage = UpdateStage::Done;
        return ended(UpdateOutcome::Done);
    }
    if (!PlanStaysInArea(plan)) {
        Box(link, kBadPlan);
        return ended(UpdateOutcome::Refused);
    }
    if (!plan.unchanged.empty())
        link.Notifier().ShowProgress(ProgressPhase::Skip,
                                     FormatW(kSkipping, SectorList(plan.unchanged).c_str()), -1);
    state.stage = UpdateStage::Erase;
    if (EraseFirmwareSectors(link, plan.erased, state) != 0 || link.Notifier().StopRequested())
        return failed();
    // A plan that writes no block leaves the image's sectors, and the card's record of them, alone.
    if (!plan.WritesImage()) {
        state.stage = UpdateStage::Done;
        return ended(UpdateOutcome::Done);
    }
    state.stage = UpdateStage::Load;
    if (WriteFirmwarePlan(link, file, plan, rule, state) != 0)
        return failed();
    state.stage = UpdateStage::Verify;
    if (VerifyFirmwarePlan(link, file, plan, rule, state) != 0)
        return state.mismatch ? ended(UpdateOutcome::VerifyMismatch) : failed();
    if (RefreshFirmwareInfo(link, &state) != 0)
        return failed();
    return ended(UpdateOutcome::Done);
}
