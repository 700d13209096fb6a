#include "update/firmware_reflash.h"

#include "link/text.h"
#include "update/firmware_texts.h"
#include "update/firmware_update.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace firmware_text;

// The compare's box.
const wchar_t* const kReadError = L"Read error at 0x%08X\n%ls";

// Status lines.
const wchar_t* const kComparing = L"Comparing flash address 0x%08X ...";
const wchar_t* const kSkipping = L"Unchanged sectors skipped: %ls";

// Detail texts left in m_strLastError.
const wchar_t* const kFileShrank = L"%ls became shorter while the update read it";
const wchar_t* const kBadPlan = L"The update's plan leaves the firmware area";

constexpr std::uint8_t kFiller = 0xFF;
constexpr std::uint32_t kBlock = FIRMWARE_BLOCK_SIZE;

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

// The image's block at offset: its bytes up to the image's end (length), then 0xFF up to 512.
// false with the reason in failure when the file cannot be positioned or read, or ends early.
bool ReadImageBlock(CImageFile& file, std::uint32_t length, std::uint32_t offset, std::uint8_t* block,
                    std::wstring& failure) {
    std::memset(block, kFiller, kBlock);
    if (offset >= length)
        return true;
    const std::size_t wanted = std::min(kBlock, length - offset);
    if (!file.Seek(offset, CImageFile::SeekFrom::Begin)) {
        failure = file.SeekFailureText();
        return false;
    }
    std::size_t have = 0;
    while (have < wanted) {
        const std::ptrdiff_t n = file.Read(block + have, wanted - have);
        if (n < 0) {
            failure = file.ReadFailureText();
            return false;
        }
        if (n == 0) {
            failure = FormatW(kFileShrank, file.Path().c_str());
            return false;
        }
        have += static_cast<std::size_t>(n);
    }
    return true;
}

// Only firmware sectors are erased and only the firmware area is written, whatever the plan says.
bool PlanStaysInArea(const FirmwarePlan& plan) {
    for (const int sector : plan.erased)
        if (sector < FIRST_FIRMWARE_SECTOR || sector > LAST_FIRMWARE_SECTOR)
            return false;
    for (const FirmwareChunk& chunk : plan.chunks)
        if (chunk.blocks < 1 || chunk.blocks > 2 || chunk.offset % (2 * kBlock) != 0 ||
            chunk.offset + static_cast<std::uint32_t>(chunk.blocks) * kBlock > FIRMWARE_AREA_SIZE)
            return false;
    return true;
}

int Box(CCardLink& link, const std::wstring& text) {
    link.Notifier().MessageBox(text, kIspCaption, MsgIcon::Error, MsgButtons::Ok);
    return -1;
}

int WriteChunks(CCardLink& link, CImageFile& file, const FirmwarePlan& plan, UpdateReport& state) {
    const std::uint32_t total = plan.WrittenBytes();
    std::uint32_t written = 0;
    std::uint32_t flash = FIRMWARE_FLASH_ADDRESS + plan.chunks.front().offset;
    std::uint8_t block[FIRMWARE_BLOCK_SIZE];
    std::wstring failure;
    if (link.Unlock() != 0)
        return Box(link, FormatW(kWriteError, flash, link.m_strLastError.c_str()));
    for (const FirmwareChunk& chunk : plan.chunks) {
        flash = FIRMWARE_FLASH_ADDRESS + chunk.offset;
        const std::uint32_t bytes = static_cast<std::uint32_t>(chunk.blocks) * kBlock;
        link.Notifier().ShowProgress(FormatW(kWriting, flash), Percent(written + bytes, total));
        for (int b = 0; b < chunk.blocks; ++b) {
            const std::uint32_t offset = static_cast<std::uint32_t>(b) * kBlock;
            if (link.Notifier().StopRequested())
                return -1; // the caller says what a stop leaves behind
            if (!ReadImageBlock(file, plan.length, chunk.offset + offset, block, failure)) {
                link.m_strLastError = failure;
                return Box(link, FormatW(kWriteError, flash, link.m_strLastError.c_str()));
            }
            if (link.UploadBlock(RAM_BUFFER_ADDRESS + offset, block, FIRMWARE_BLOCK_SIZE) != 0)
                return Box(link, FormatW(kWriteError, flash, link.m_strLastError.c_str()));
        }
        if (link.PrepareSectors(0, LAST_FIRMWARE_SECTOR) != 0 ||
            link.CopyRamToFlash(static_cast<int>(flash), static_cast<int>(bytes)) != 0)
            return Box(link, FormatW(kWriteError, flash, link.m_strLastError.c_str()));
        written += bytes;
        state.bytesWritten = written;
    }
    return 0;
}

int VerifyChunks(CCardLink& link, CImageFile& file, const FirmwarePlan& plan, UpdateReport& state) {
    const std::uint32_t total = plan.WrittenBytes();
    std::uint32_t verified = 0;
    std::uint8_t block[FIRMWARE_BLOCK_SIZE];
    std::uint8_t readBack[FIRMWARE_BLOCK_SIZE];
    std::wstring failure;
    if (link.Unlock() != 0)
        return Box(link, FormatW(kVerifyError, link.m_strLastError.c_str()));
    for (const FirmwareChunk& chunk : plan.chunks) {
        for (int b = 0; b < chunk.blocks; ++b) {
            const std::uint32_t offset = chunk.offset + static_cast<std::uint32_t>(b) * kBlock;
            const std::uint32_t address = FIRMWARE_FLASH_ADDRESS + offset;
            if (link.Notifier().StopRequested())
                return -1;
            link.Notifier().ShowProgress(FormatW(kVerifying, address), Percent(verified + kBlock, total));
            if (!ReadImageBlock(file, plan.length, offset, block, failure)) {
                link.m_strLastError = failure;
                return Box(link, FormatW(kVerifyError, link.m_strLastError.c_str()));
            }
            link.m_strLastError.clear();
            if (link.DownloadBlock(address, readBack, FIRMWARE_BLOCK_SIZE, kReceiveLimit) != 0)
                return Box(link, FormatW(kVerifyError, link.m_strLastError.c_str()));
            for (std::uint32_t i = 0; i < kBlock; ++i) {
                if (block[i] != readBack[i]) {
                    state.mismatch = true;
                    return Box(link, FormatW(kVerifyMismatch, address + i));
                }
            }
            verified += kBlock;
        }
    }
    return 0;
}

} // namespace

std::uint32_t FirmwareCompareBytes(std::uint32_t length) {
    std::uint32_t bytes = 0;
    for (const FirmwareSectorSpan& span : FirmwareSectorsOf(length))
        bytes += span.size;
    return bytes;
}

int CompareFirmwareSectors(CCardLink& link, CImageFile& file, std::uint32_t length,
                           std::vector<int>& changed) {
    changed.clear();
    CNotifier& notifier = link.Notifier();
    if (length > FIRMWARE_AREA_SIZE)
        return Box(link, kTooLong);
    const std::uint32_t total = FirmwareCompareBytes(length);
    std::uint32_t done = 0;
    std::uint8_t expected[FIRMWARE_BLOCK_SIZE];
    std::uint8_t held[FIRMWARE_BLOCK_SIZE];
    std::wstring failure;
    for (const FirmwareSectorSpan& span : FirmwareSectorsOf(length)) {
        for (std::uint32_t offset = span.offset; offset < span.offset + span.size; offset += kBlock) {
            if (notifier.StopRequested())
                return -1;
            const std::uint32_t address = FIRMWARE_FLASH_ADDRESS + offset;
            notifier.ShowProgress(FormatW(kComparing, address), Percent(done + kBlock, total));
            if (!ReadImageBlock(file, length, offset, expected, failure))
                return Box(link, failure);
            // The read-back's block rule: exactly 512 bytes whose sum is the card's whole number,
            // asked for again up to two times. A block that never passes ends the compare.
            link.m_strLastError.clear();
            if (link.DownloadBlock(address, held, FIRMWARE_BLOCK_SIZE, kReceiveLimit) != 0)
                return Box(link, FormatW(kReadError, address, link.m_strLastError.c_str()));
            notifier.KeepAlive();
            done += kBlock;
            if (std::memcmp(expected, held, kBlock) != 0) {
                changed.push_back(span.sector);
                break; // the sector is rewritten whole: the rest of it need not be read
            }
        }
        done = span.offset + span.size;
    }
    return 0;
}

int RunFirmwarePlan(CCardLink& link, CImageFile& file, const FirmwarePlan& plan, UpdateReport* report) {
    UpdateReport local;
    UpdateReport& state = report != nullptr ? *report : local;
    state = UpdateReport{};
    const auto stopped = [&] {
        state.stopped = link.Notifier().StopRequested();
        return -1;
    };
    if (plan.WritesNothing()) {
        state.stage = UpdateStage::Done;
        return 0;
    }
    if (!PlanStaysInArea(plan) || plan.length > FIRMWARE_AREA_SIZE)
        return Box(link, kBadPlan);
    if (!plan.unchanged.empty())
        link.Notifier().ShowProgress(FormatW(kSkipping, SectorList(plan.unchanged).c_str()), -1);
    state.stage = UpdateStage::Erase;
    if (EraseFirmwareSectors(link, plan.erased, &state.sectorsErased) != 0)
        return stopped();
    if (link.Notifier().StopRequested())
        return stopped();
    state.stage = UpdateStage::Load;
    if (!plan.chunks.empty() && WriteChunks(link, file, plan, state) != 0)
        return stopped();
    state.stage = UpdateStage::Verify;
    if (!plan.chunks.empty() && VerifyChunks(link, file, plan, state) != 0)
        return state.mismatch ? -1 : stopped();
    return RefreshFirmwareInfo(link, &state);
}
