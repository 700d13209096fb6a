#include "update/version_record.h"

#include <chrono>
#include <cstring>
#include <memory>

namespace {

// A zero byte, the key, a zero byte: the part every candidate must match.
constexpr char kKey[] = {'\0', 'U', 'S', 'E', 'R', 'C', 'O', 'D', 'E', '\0'};
constexpr std::size_t kKeySize = sizeof kKey;
// Key, eight digits, closing zero byte.
constexpr std::size_t kRecordSize = kKeySize + 8 + 1;
constexpr const wchar_t* kNoVersion = L"?";
// How often the window is given a moment while a large file is searched.
constexpr auto kKeepAliveEvery = std::chrono::milliseconds(10);

// The value of the eight digits after the key at record, or -1 when they do not qualify.
int RecordValue(const unsigned char* record) {
    int value = 0;
    for (std::size_t i = kKeySize; i < kKeySize + 8; ++i) {
        if (record[i] < '0' || record[i] > '9')
            return -1;
        value = value * 10 + (record[i] - '0');
    }
    return record[kRecordSize - 1] == 0 ? value : -1;
}

} // namespace

VersionSearch FindUsercodeVersion(CImageFile& file, std::wstring& version, CNotifier* notifier) {
    version = kNoVersion;
    if (!file.Seek(0, CImageFile::SeekFrom::Begin))
        return VersionSearch::NotFound;

    // The last kRecordSize - 1 bytes of a chunk may start a record that the next chunk completes:
    // they are carried to the front of the buffer before the next read.
    constexpr std::size_t kCarry = kRecordSize - 1;
    const auto buffer = std::make_unique<unsigned char[]>(kCarry + USERCODE_SEARCH_CHUNK);
    std::size_t have = 0;
    auto lastKeepAlive = std::chrono::steady_clock::now();
    for (;;) {
        const std::ptrdiff_t got = file.Read(buffer.get() + have, USERCODE_SEARCH_CHUNK);
        if (got < 0)
            return VersionSearch::ReadFailed;
        if (got == 0)
            return VersionSearch::NotFound; // what is left is too short for a whole record
        have += static_cast<std::size_t>(got);

        // Every start whose whole record lies in the buffer is examined here.
        if (have >= kRecordSize) {
            const unsigned char* const begin = buffer.get();
            const unsigned char* const lastStart = begin + (have - kRecordSize);
            const unsigned char* at = begin;
            // memchr finds the key's first letter fast; the whole key is compared only there.
            while (at <= lastStart) {
                const void* letter =
                    std::memchr(at + 1, kKey[1], static_cast<std::size_t>(lastStart - at) + 1);
                if (letter == nullptr)
                    break;
                at = static_cast<const unsigned char*>(letter) - 1;
                if (std::memcmp(at, kKey, kKeySize) == 0) {
                    const int value = RecordValue(at);
                    if (value >= 0) {
                        version = std::to_wstring(value);
                        return VersionSearch::Found;
                    }
                }
                ++at;
            }
            const std::size_t keep = have < kCarry ? have : kCarry;
            std::memmove(buffer.get(), buffer.get() + (have - keep), keep);
            have = keep;
        }

        if (notifier != nullptr) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastKeepAlive >= kKeepAliveEvery) {
                notifier->KeepAlive();
                lastKeepAlive = now;
            }
        }
    }
}
