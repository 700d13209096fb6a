#include "update/firmware_readback.h"

#include "link/text.h"
#include "protocol/uu_codec.h"
#include "update/firmware_update.h"

#include <algorithm>
#include <cstring>

namespace {

const wchar_t* const kReadingText = L"Reading flash address 0x%08X ...";
const wchar_t* const kReadErrorText = L"Read error at 0x%08X\n%ls";
const wchar_t* const kReadErrorCaption = L"ISP Update";
const wchar_t* const kRecvCrcLimit = L"RECV CRC attempts limit error";
const wchar_t* const kTooLong = L"The firmware area holds at most %u bytes.";

constexpr int kLinesPerBlock = 12;
constexpr int kMaxReceptions = 3;

// The line without its CR LF (or a lone LF).
void CutLineEnd(char* line) {
    std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r')
        line[--n] = '\0';
}

// The whole line as a decimal number; false for anything else (empty, a sign, trailing text, too big).
bool ParseWholeNumber(const char* text, long long& value) {
    if (*text == '\0')
        return false;
    value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || value > 100000000000LL)
            return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

// One block read: "R" once, then up to three receptions. 0, or -1 with m_strLastError set where
// the failure left no text of its own (the link's boxes have said why).
int ReadBlock(CCardLink& link, std::uint32_t address, std::uint8_t (&block)[FIRMWARE_BLOCK_SIZE]) {
    if (link.ReadMemory(static_cast<int>(address), FIRMWARE_BLOCK_SIZE) != 0)
        return -1;
    for (int reception = 1;; ++reception) {
        int sum = 0;
        int position = 0;
        for (int i = 0; i < kLinesPerBlock; ++i) {
            char* line = nullptr;
            if (link.ReceiveReply(line) != 0)
                return -1;
            CutLineEnd(line);
            int decoded = 0;
            sum += UuDecodeLine(line, block + position,
                                static_cast<std::size_t>(FIRMWARE_BLOCK_SIZE - position), decoded);
            position += decoded;
        }
        char* line = nullptr;
        if (link.ReceiveReply(line) != 0)
            return -1;
        CutLineEnd(line);
        long long cardSum = 0;
        const bool good =
            position == FIRMWARE_BLOCK_SIZE && ParseWholeNumber(line, cardSum) && cardSum == sum;
        if (link.AcknowledgeChecksum(good || reception == kMaxReceptions) != 0)
            return -1;
        if (good)
            return 0;
        if (reception == kMaxReceptions) {
            link.m_strLastError = kRecvCrcLimit;
            return -1;
        }
    }
}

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
        if (ReadBlock(link, address, block) != 0) {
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
