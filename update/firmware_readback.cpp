#include "update/firmware_readback.h"

#include "link/text.h"
#include "update/firmware_update.h"

#include <algorithm>

namespace {

const wchar_t* const kReadingText = L"Reading flash address 0x%08X ...";
const wchar_t* const kReadErrorText = L"Read error at 0x%08X\n%ls";
const wchar_t* const kReadErrorCaption = L"ISP Update";
const wchar_t* const kRecvCrcLimit = L"RECV CRC attempts limit error";
const wchar_t* const kTooLong = L"The firmware area holds at most %u bytes.";

} // namespace

int ReadFirmwareArea(CCardLink& link, std::uint32_t length, const FirmwareSink& sink) {
    CNotifier& notifier = link.Notifier();
    if (length > FIRMWARE_AREA_SIZE) {
        notifier.MessageBox(
            FormatW(kReadErrorText, FIRMWARE_FLASH_ADDRESS, FormatW(kTooLong, FIRMWARE_AREA_SIZE).c_str()),
            kReadErrorCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    std::uint8_t block[FIRMWARE_BLOCK_SIZE];
    for (std::uint32_t done = 0; done < length; done += FIRMWARE_BLOCK_SIZE) {
        if (notifier.StopRequested())
            return -1;
        const std::uint32_t address = FIRMWARE_FLASH_ADDRESS + done;
        const std::uint32_t count = std::min<std::uint32_t>(FIRMWARE_BLOCK_SIZE, length - done);
        notifier.ShowProgress(FormatW(kReadingText, address),
                              static_cast<int>((static_cast<std::uint64_t>(done) + count) * 100 / length));
        link.m_strLastError.clear();
        // One "R", then up to three receptions; a block counts only when exactly its 512 bytes
        // came and the card's checksum line is a number equal to their sum.
        if (link.DownloadBlock(address, block, FIRMWARE_BLOCK_SIZE, kRecvCrcLimit) != 0) {
            notifier.MessageBox(FormatW(kReadErrorText, address, link.m_strLastError.c_str()),
                                kReadErrorCaption, MsgIcon::Error, MsgButtons::Ok);
            return -1;
        }
        if (!sink(block, count))
            return -1;
        notifier.KeepAlive();
    }
    return 0;
}
