#include "update/firmware_update.h"

#include "link/text.h"
#include "protocol/uu_codec.h"
#include "update/firmware_texts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using namespace firmware_text;

// Boxes of its own.
const wchar_t* const kInfoFailed =
    L"The firmware was written and verified, but the card did not take its new firmware information "
    L"(the information command failed):\n%ls\nRun the update again.";

// Status lines.
const wchar_t* const kInformation = L"Update firmware information ...";

// Detail texts left in m_strLastError.
const wchar_t* const kSendLimit = L"SEND CRC attempts limit error";
const wchar_t* const kInfoError = L"UPDATE FIRMWARE INFO error code %ls";
const wchar_t* const kBeyondArea = L"The image grew past the end of the firmware area while it was written";

const char* const kFirmwareInfoCommand = "* F";

constexpr int kFirstSectorSize = 8192;  // sectors 6 and 7
constexpr int kLargeSectorSize = 65536; // sectors 8 to 10
constexpr int kLastSmallSector = 7;
constexpr int kMaxAttempts = 3;
constexpr int kLinesPerBlock = 12; // 11 lines of 45 bytes and one of 17
constexpr int kBlocksPerChunk = 2;
constexpr std::uint8_t kFiller = 0xFF;

// A text without the line end it was received with.
std::wstring LineWithoutEnd(std::wstring text) {
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n'))
        text.pop_back();
    return text;
}

// Progress of a phase: done * 100 / length in signed 32-bit arithmetic; an empty image is done.
int Percent(std::int32_t done, std::int32_t length) {
    return length > 0 ? done * 100 / length : 100;
}

// The low 32 bits of the file's length, as the phases count it.
std::int32_t LowLength(const CImageFile& file) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(file.GetLength()));
}

// Bytes of line i of a 512-byte block.
int LineBytes(int i) {
    return i < kLinesPerBlock - 1 ? UU_MAX_LINE_BYTES
                                  : FIRMWARE_BLOCK_SIZE - (kLinesPerBlock - 1) * UU_MAX_LINE_BYTES;
}

// Reads the next block of the image into block, filling the rest with 0xFF. The count read, or -1
// with the reason in m_strLastError (a refused read, or an image longer than the area).
int ReadBlock(CCardLink& link, CImageFile& file, std::uint8_t* block) {
    const std::int64_t position = file.GetPosition();
    const std::ptrdiff_t n = file.Read(block, FIRMWARE_BLOCK_SIZE);
    if (n < 0) {
        link.m_strLastError = file.ReadFailureText();
        return -1;
    }
    if (n > 0 && position >= static_cast<std::int64_t>(FIRMWARE_AREA_SIZE)) {
        link.m_strLastError = kBeyondArea;
        return -1;
    }
    if (n < FIRMWARE_BLOCK_SIZE)
        std::memset(block + n, kFiller, static_cast<std::size_t>(FIRMWARE_BLOCK_SIZE - n));
    return static_cast<int>(n);
}

// Reads a checksum line as a whole decimal number (blanks and a sign allowed before it, nothing
// after it but the line end); false for anything else.
bool ParseChecksum(const char* line, long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(line, &end, 10);
    if (end == line || errno != 0)
        return false;
    while (*end == '\r' || *end == '\n')
        ++end;
    return *end == '\0';
}

// Sends the 12 lines of one block and its checksum: 0 "OK", RESULT_RESEND, or -1.
int SendBlockOnce(CCardLink& link, const std::uint8_t* block) {
    char line[UU_LINE_BUFFER];
    int sum = 0;
    for (int i = 0; i < kLinesPerBlock; ++i) {
        sum += UuEncodeLine(block + i * UU_MAX_LINE_BYTES, line, LineBytes(i));
        if (link.SendCommand(line) != 0)
            return -1;
    }
    return link.SendChecksum(sum);
}

// Takes the 12 lines of one read-back block and its checksum line. 0 when the lines carried
// exactly 512 bytes and the card's checksum equals their sum, 1 when the block is bad, -1 on a
// transport failure. Never writes past the 512-byte buffer, whatever the card sends.
int ReceiveBlockOnce(CCardLink& link, std::uint8_t* readBack) {
    long long sum = 0;
    int position = 0;
    bool overflow = false;
    for (int i = 0; i < kLinesPerBlock; ++i) {
        char* line = nullptr;
        if (link.ReceiveReply(line) != 0)
            return -1;
        const std::size_t length = std::strlen(line);
        if (length >= 2)
            line[length - 2] = '\0';
        std::uint8_t decoded[UU_MAX_LINE_BYTES];
        int count = 0;
        sum += UuDecodeLine(line, decoded, sizeof decoded, count);
        const int room = FIRMWARE_BLOCK_SIZE - position;
        if (count > room) {
            overflow = true;
            count = room;
        }
        std::memcpy(readBack + position, decoded, static_cast<std::size_t>(count));
        position += count;
    }
    char* line = nullptr;
    if (link.ReceiveReply(line) != 0)
        return -1;
    long long cardSum = 0;
    const bool number = ParseChecksum(line, cardSum);
    return number && !overflow && position == FIRMWARE_BLOCK_SIZE && cardSum == sum ? 0 : 1;
}

int WriteErrorBox(CCardLink& link, std::uint32_t flashAddress) {
    link.Notifier().MessageBox(FormatW(kWriteError, flashAddress, link.m_strLastError.c_str()), kIspCaption,
                               MsgIcon::Error, MsgButtons::Ok);
    return -1;
}

int VerifyErrorBox(CCardLink& link) {
    link.Notifier().MessageBox(FormatW(kVerifyError, link.m_strLastError.c_str()), kIspCaption,
                               MsgIcon::Error, MsgButtons::Ok);
    return -1;
}

} // namespace

int LastFirmwareSector(std::uint64_t length) {
    if (length > FIRMWARE_AREA_SIZE)
        return LAST_FIRMWARE_SECTOR + 1;
    std::int64_t rest = static_cast<std::int64_t>(length) - kFirstSectorSize;
    int last = FIRST_FIRMWARE_SECTOR;
    while (rest > 0) {
        ++last;
        rest -= last <= kLastSmallSector ? kFirstSectorSize : kLargeSectorSize;
    }
    return last;
}

int UpdateFirmware(CCardLink& link, CImageFile& file, std::uint64_t length, UpdateReport* report) {
    UpdateReport local;
    UpdateReport& state = report != nullptr ? *report : local;
    state = UpdateReport{};
    const auto stopped = [&] {
        state.stopped = link.Notifier().StopRequested();
        return -1;
    };
    const int last = LastFirmwareSector(length);
    if (last > LAST_FIRMWARE_SECTOR) {
        link.Notifier().MessageBox(kTooLong, kIspCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    state.stage = UpdateStage::Erase;
    if (EraseFirmwareArea(link, last, &state.sectorsErased) != 0)
        return stopped();
    if (link.Notifier().StopRequested())
        return stopped();
    state.stage = UpdateStage::Load;
    if (WriteFirmware(link, file, &state.bytesWritten) != 0)
        return stopped();
    state.stage = UpdateStage::Verify;
    if (VerifyFirmware(link, file, &state.mismatch) != 0)
        return state.mismatch ? -1 : stopped();
    return RefreshFirmwareInfo(link, &state);
}

int RefreshFirmwareInfo(CCardLink& link, UpdateReport* report) {
    UpdateReport local;
    UpdateReport& state = report != nullptr ? *report : local;
    state.stage = UpdateStage::Information;
    link.Notifier().ShowProgress(kInformation, -1);
    if (UpdateFirmwareInfo(link) != 0) {
        // The flash holds the new image; only the card's record of it is behind.
        link.Notifier().MessageBox(FormatW(kInfoFailed, LineWithoutEnd(link.m_strLastError).c_str()),
                                   kIspCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    state.stage = UpdateStage::Reread;
    if (link.ReadFirmwareVersion() != 0 || link.ReadFirmwareDate() != 0)
        return -1;
    state.stage = UpdateStage::Done;
    return 0;
}

int EraseFirmwareArea(CCardLink& link, int lastSector, int* erased) {
    if (erased != nullptr)
        *erased = 0;
    if (lastSector < FIRST_FIRMWARE_SECTOR || lastSector > LAST_FIRMWARE_SECTOR)
        return -1; // only the firmware sectors are ever erased
    std::vector<int> sectors;
    for (int sector = FIRST_FIRMWARE_SECTOR; sector <= lastSector; ++sector)
        sectors.push_back(sector);
    return EraseFirmwareSectors(link, sectors, erased);
}

int EraseFirmwareSectors(CCardLink& link, const std::vector<int>& sectors, int* erased) {
    if (erased != nullptr)
        *erased = 0;
    for (const int sector : sectors)
        if (sector < FIRST_FIRMWARE_SECTOR || sector > LAST_FIRMWARE_SECTOR)
            return -1; // only the firmware sectors are ever erased
    const int count = static_cast<int>(sectors.size());
    for (int k = 1; k <= count; ++k) {
        const int sector = sectors[static_cast<std::size_t>(k - 1)];
        // A stop comes between two sectors, never inside one's unlock, prepare and erase.
        if (link.Notifier().StopRequested())
            return -1;
        // The percent counts the sectors erased: this one's share only once it is.
        link.Notifier().ShowProgress(FormatW(kErasing, sector), 100 * (k - 1) / count);
        if (link.Unlock() != 0 || link.PrepareSectors(sector, sector) != 0 ||
            link.EraseSectors(sector) != 0) {
            link.Notifier().MessageBox(FormatW(kEraseFailed, sector, link.m_strLastError.c_str()),
                                       kIspCaption, MsgIcon::Error, MsgButtons::Ok);
            return -1;
        }
        link.Notifier().ShowProgress(FormatW(kErasing, sector), 100 * k / count);
        if (erased != nullptr)
            *erased = k;
    }
    return 0;
}

int WriteFirmware(CCardLink& link, CImageFile& file, std::uint32_t* written) {
    if (written != nullptr)
        *written = 0;
    const std::int32_t length = LowLength(file);
    std::uint32_t flash = FIRMWARE_FLASH_ADDRESS;
    std::int32_t progress = 2 * FIRMWARE_BLOCK_SIZE;
    std::uint8_t block[FIRMWARE_BLOCK_SIZE];

    if (link.Unlock() != 0)
        return WriteErrorBox(link, flash);
    if (!file.Seek(0, CImageFile::SeekFrom::Begin)) {
        link.m_strLastError = file.SeekFailureText();
        return WriteErrorBox(link, flash);
    }

    for (;;) {
        link.Notifier().ShowProgress(FormatW(kWriting, flash), Percent(progress, length));
        int blocks = 0;
        bool done = false;
        while (blocks < kBlocksPerChunk) {
            if (link.Notifier().StopRequested())
                return -1; // the caller says what a stop leaves behind
            const int n = ReadBlock(link, file, block);
            if (n < 0)
                return WriteErrorBox(link, flash);
            progress += n;
            if (n == 0) {
                done = true;
                break;
            }
            const std::uint32_t ram =
                RAM_BUFFER_ADDRESS + static_cast<std::uint32_t>(blocks * FIRMWARE_BLOCK_SIZE);
            if (link.WriteToRam(static_cast<int>(ram), FIRMWARE_BLOCK_SIZE) != 0)
                return WriteErrorBox(link, flash);
            for (int sending = 1;; ++sending) {
                const int result = SendBlockOnce(link, block);
                if (result == 0)
                    break;
                if (result != RESULT_RESEND)
                    return WriteErrorBox(link, flash);
                if (sending == kMaxAttempts) {
                    link.m_strLastError = kSendLimit;
                    return WriteErrorBox(link, flash);
                }
            }
            ++blocks;
        }
        if (blocks > 0) {
            const int count = blocks * FIRMWARE_BLOCK_SIZE;
            if (link.PrepareSectors(0, LAST_FIRMWARE_SECTOR) != 0 ||
                link.CopyRamToFlash(static_cast<int>(flash), count) != 0)
                return WriteErrorBox(link, flash);
            flash += static_cast<std::uint32_t>(count);
            if (written != nullptr)
                *written = flash - FIRMWARE_FLASH_ADDRESS;
        }
        if (done)
            return 0;
    }
}

int VerifyFirmware(CCardLink& link, CImageFile& file, bool* mismatch) {
    if (mismatch != nullptr)
        *mismatch = false;
    const std::int32_t length = LowLength(file);
    std::uint32_t flash = FIRMWARE_FLASH_ADDRESS;
    std::int32_t progress = FIRMWARE_BLOCK_SIZE;
    std::uint8_t block[FIRMWARE_BLOCK_SIZE];
    std::uint8_t readBack[FIRMWARE_BLOCK_SIZE];

    if (link.Unlock() != 0)
        return VerifyErrorBox(link);
    if (!file.Seek(0, CImageFile::SeekFrom::Begin)) {
        link.m_strLastError = file.SeekFailureText();
        return VerifyErrorBox(link);
    }

    for (;;) {
        if (link.Notifier().StopRequested())
            return -1;
        link.Notifier().ShowProgress(FormatW(kVerifying, flash), Percent(progress, length));
        const int n = ReadBlock(link, file, block);
        if (n < 0)
            return VerifyErrorBox(link);
        if (n == 0)
            return 0;
        if (link.ReadMemory(static_cast<int>(flash), FIRMWARE_BLOCK_SIZE) != 0)
            return VerifyErrorBox(link);
        for (int reception = 1;; ++reception) {
            const int result = ReceiveBlockOnce(link, readBack);
            if (result < 0)
                return VerifyErrorBox(link);
            const bool good = result == 0;
            if (link.AcknowledgeChecksum(good || reception == kMaxAttempts) != 0)
                return VerifyErrorBox(link);
            if (good)
                break;
            if (reception == kMaxAttempts) {
                link.m_strLastError = kReceiveLimit;
                return VerifyErrorBox(link);
            }
            // The same block again: the status line is shown anew, the card repeats its lines.
            link.Notifier().ShowProgress(FormatW(kVerifying, flash), Percent(progress, length));
        }
        progress += n;
        for (int i = 0; i < FIRMWARE_BLOCK_SIZE; ++i) {
            if (block[i] != readBack[i]) {
                link.Notifier().MessageBox(FormatW(kVerifyMismatch, flash + static_cast<std::uint32_t>(i)),
                                           kIspCaption, MsgIcon::Error, MsgButtons::Ok);
                if (mismatch != nullptr)
                    *mismatch = true;
                return -1;
            }
        }
        flash += FIRMWARE_BLOCK_SIZE;
    }
}

int UpdateFirmwareInfo(CCardLink& link) {
    int result = -1;
    char* line = nullptr;
    if (link.SendCommand(kFirmwareInfoCommand) == 0 && link.ReceiveReply(line) == 0) {
        if (line[0] == '0')
            result = 0;
        else
            link.m_strLastError = FormatW(kInfoError, Widen(line).c_str());
    }
    link.Wait(FIRMWARE_INFO_WAIT_MS);
    return result;
}
