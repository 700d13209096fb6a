/*
 * Reads the firmware area in 512-byte blocks, either to pass the bytes on to a sink or to compare
 * them with an image file. Both functions walk upwards from FIRMWARE_FLASH_ADDRESS, look for a
 * stop request before each block, show the progress with that block already counted, and end at
 * the first block that fails. A card failure is shown in a box here; a refusing sink or an
 * unreadable file is left for the caller to report.
 */
#include "update/firmware_readback.h"

#include "link/text.h"
#include "update/firmware_compare.h"
#include "update/firmware_plan.h"
#include "update/firmware_texts.h"

#include <algorithm>

namespace {

using firmware_text::kIspCaption;
using firmware_text::kReadError;
using firmware_text::kReceiveLimit;

const wchar_t* const kReadingText = L"Reading flash address 0x%08X ...";
const wchar_t* const kTooLong = L"The firmware area holds at most %u bytes.";

} // namespace

// A length of 0 reads nothing and returns 0. On a failure part way the sink has already had the
// earlier blocks, so the caller must discard what it collected.
int ReadFirmwareArea(CCardLink& link, std::uint32_t length, const FirmwareSink& sink) {
    CNotifier& notifier = link.Notifier();
    if (length > FIRMWARE_AREA_SIZE) {
        notifier.MessageBox(
            FormatW(kReadError, FIRMWARE_FLASH_ADDRESS, FormatW(kTooLong, FIRMWARE_AREA_SIZE).c_str()),
            kIspCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    std::uint8_t block[FIRMWARE_BLOCK_SIZE];
    for (std::uint32_t done = 0; done < length; done += FIRMWARE_BLOCK_SIZE) {
        if (notifier.StopRequested())
            return -1;
        const std::uint32_t address = FIRMWARE_FLASH_ADDRESS + done;
        // The card is still asked for a full block, since the checksum covers all 512 bytes; only
        // what the sink gets is cut. For 1300 bytes it gets 512, 512 and 276.
        const std::uint32_t count = std::min<std::uint32_t>(FIRMWARE_BLOCK_SIZE, length - done);
        const std::uint64_t through = static_cast<std::uint64_t>(done) + count;
        notifier.ShowProgressBytes(ProgressPhase::Read, FormatW(kReadingText, address),
                                   static_cast<int>(through * 100 / length), {through, length});
        link.ForgetFailure();
        // One "R", then up to three receptions; a block counts only when exactly its 512 bytes
        // came and the card's checksum line is a number equal to their sum.
        if (link.Attempt([&] {
                return link.DownloadBlock(address, block, FIRMWARE_BLOCK_SIZE, kReceiveLimit);
            }) != 0) {
            notifier.MessageBox(FormatW(kReadError, address, link.LastError().c_str()), kIspCaption,
                                MsgIcon::Error, MsgButtons::Ok);
            return -1;
        }
        // The sink sees a block only after it passed its checksum, so a repeated reception never
        // hands it the same bytes twice.
        if (!sink(block, count))
            return -1;
        notifier.KeepAlive();
    }
    return 0;
}

AreaCheck CheckFirmwareArea(CCardLink& link, CImageFile& file, std::uint32_t length,
                            std::uint32_t& firstDifference, std::wstring& fileFailure) {
    CNotifier& notifier = link.Notifier();
    // Rounded up to whole blocks, so 1300 bytes are compared as far as 1536. Because end is a
    // multiple of the block size, the last block brings the progress to exactly 100.
    const std::uint32_t end = std::min<std::uint32_t>(
        FIRMWARE_AREA_SIZE, (length + FIRMWARE_BLOCK_SIZE - 1) / FIRMWARE_BLOCK_SIZE * FIRMWARE_BLOCK_SIZE);
    for (std::uint32_t offset = 0; offset < end; offset += FIRMWARE_BLOCK_SIZE) {
        if (notifier.StopRequested())
            return AreaCheck::Stopped;
        const std::uint32_t address = FIRMWARE_FLASH_ADDRESS + offset;
        const std::uint64_t through = static_cast<std::uint64_t>(offset) + FIRMWARE_BLOCK_SIZE;
        notifier.ShowProgressBytes(ProgressPhase::Read, FormatW(kReadingText, address),
                                   static_cast<int>(through * 100 / end), {through, end});
        std::uint32_t differsAt = 0;
        switch (CompareFlashBlock(link, file, std::min(length, end), offset, differsAt, fileFailure)) {
        case BlockCompare::Same:
            break;
        case BlockCompare::Differs:
            // differsAt counts from the start of the block: a difference at byte 5 of the block at
            // offset 1024 is reported as FIRMWARE_FLASH_ADDRESS + 1029.
            firstDifference = address + differsAt;
            return AreaCheck::Differs;
        case BlockCompare::FileFailed:
            return AreaCheck::FileFailed;
        case BlockCompare::CardFailed:
            notifier.MessageBox(FormatW(kReadError, address, link.LastError().c_str()), kIspCaption,
                                MsgIcon::Error, MsgButtons::Ok);
            return AreaCheck::CardFailed;
        }
        notifier.KeepAlive();
    }
    return AreaCheck::Matches;
}
