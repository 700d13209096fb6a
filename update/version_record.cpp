#include "update/version_record.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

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

// True when a record qualifies at record.
bool Qualifies(const unsigned char* record) {
    return record[1] == 'U' && record[8] == 'E' && std::memcmp(record, kKey, kKeySize) == 0 &&
           RecordValue(record) >= 0;
}

// The first of the starts begin[0 .. starts-1] at which a record qualifies, or null. The whole
// record of every start lies in the buffer. Starts are screened a vector width at a time, four groups per
// step, on two letters of the key ('U' and the last 'E') with the compiler's vector extension
// (plain SIMD where the target has it); only where both match is a start examined in full.
using Lanes16 = unsigned char __attribute__((vector_size(16)));

template <class Lanes>
[[gnu::always_inline]] inline const unsigned char* ScreenAndFind(const unsigned char* begin,
                                                                 std::size_t starts) {
    constexpr std::size_t Width = sizeof(Lanes);
    constexpr std::size_t kBlock = 4 * Width;
    std::size_t at = 0;
    for (; at + kBlock <= starts; at += kBlock) {
        Lanes match{};
        for (std::size_t group = at; group < at + kBlock; group += Width) {
            Lanes u;
            Lanes e;
            std::memcpy(&u, begin + group + 1, Width);
            std::memcpy(&e, begin + group + 8, Width);
            match |= (u == static_cast<unsigned char>('U')) & (e == static_cast<unsigned char>('E'));
        }
        std::uint64_t words[Width / 8];
        std::memcpy(words, &match, Width);
        std::uint64_t any = 0;
        for (const std::uint64_t word : words)
            any |= word;
        if (any == 0)
            continue;
        for (std::size_t i = at; i < at + kBlock; ++i) {
            if (Qualifies(begin + i))
                return begin + i;
        }
    }
    for (; at < starts; ++at) {
        if (Qualifies(begin + at))
            return begin + at;
    }
    return nullptr;
}

const unsigned char* FindRecordPortable(const unsigned char* begin, std::size_t starts) {
    return ScreenAndFind<Lanes16>(begin, starts);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The starts at..at+31 whose 'U' and last 'E' are in place, as a lane mask.
__attribute__((target("avx2"), always_inline)) inline __m256i MatchWide(const unsigned char* at) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 8));
    return _mm256_and_si256(_mm256_cmpeq_epi8(u, _mm256_set1_epi8('U')),
                            _mm256_cmpeq_epi8(e, _mm256_set1_epi8('E')));
}

// Twice the width where the processor has it, and only the starts whose two letters match are
// examined: the search then keeps pace with the page cache.
__attribute__((target("avx2"))) const unsigned char* FindRecordWide(const unsigned char* begin,
                                                                    std::size_t starts) {
    constexpr std::size_t kWidth = 32;
    constexpr std::size_t kBlock = 4 * kWidth;
    std::size_t at = 0;
    for (; at + kBlock <= starts; at += kBlock) {
        const __m256i any = _mm256_or_si256(
            _mm256_or_si256(MatchWide(begin + at), MatchWide(begin + at + kWidth)),
            _mm256_or_si256(MatchWide(begin + at + 2 * kWidth), MatchWide(begin + at + 3 * kWidth)));
        if (_mm256_testz_si256(any, any))
            continue;
        for (std::size_t group = at; group < at + kBlock; group += kWidth) {
            for (auto lanes = static_cast<std::uint32_t>(_mm256_movemask_epi8(MatchWide(begin + group)));
                 lanes != 0; lanes &= lanes - 1) {
                const unsigned char* start = begin + group + static_cast<std::size_t>(__builtin_ctz(lanes));
                if (Qualifies(start))
                    return start;
            }
        }
    }
    for (; at < starts; ++at) {
        if (Qualifies(begin + at))
            return begin + at;
    }
    return nullptr;
}

const unsigned char* FindRecord(const unsigned char* begin, std::size_t starts) {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide ? FindRecordWide(begin, starts) : FindRecordPortable(begin, starts);
}
#else
const unsigned char* FindRecord(const unsigned char* begin, std::size_t starts) {
    return FindRecordPortable(begin, starts);
}
#endif

} // namespace

VersionSearch FindUsercodeVersion(CImageFile& file, std::wstring& version, CNotifier* notifier) {
    version = kNoVersion;
    if (!file.Seek(0, CImageFile::SeekFrom::Begin))
        return VersionSearch::NotFound;

    // The last kRecordSize - 1 bytes of a chunk may start a record that the next chunk completes:
    // they are carried to just before the place where the next chunk is read. Chunks are read to
    // an aligned place, which the system copies into fastest.
    constexpr std::size_t kCarry = kRecordSize - 1;
    constexpr std::size_t kChunkAt = 64;
    static_assert(kChunkAt >= kCarry);
    const auto storage =
        std::make_unique_for_overwrite<unsigned char[]>(kChunkAt + USERCODE_SEARCH_CHUNK + 64);
    unsigned char* const chunk = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(storage.get()) + kChunkAt + 63) & ~std::uintptr_t{63});
    std::size_t carried = 0; // bytes kept before chunk from the chunks before
    auto lastKeepAlive = std::chrono::steady_clock::now();
    for (;;) {
        const std::ptrdiff_t got = file.Read(chunk, USERCODE_SEARCH_CHUNK);
        if (got < 0)
            return VersionSearch::ReadFailed;
        if (got == 0)
            return VersionSearch::NotFound; // what is left is too short for a whole record
        const unsigned char* const begin = chunk - carried;
        const std::size_t have = carried + static_cast<std::size_t>(got);

        // Every start whose whole record lies in the buffer is examined here; the rest is carried.
        if (have >= kRecordSize) {
            const unsigned char* const found = FindRecord(begin, have - kRecordSize + 1);
            if (found != nullptr) {
                version = std::to_wstring(RecordValue(found));
                return VersionSearch::Found;
            }
        }
        carried = have < kCarry ? have : kCarry;
        std::memmove(chunk - carried, begin + (have - carried), carried);

        if (notifier != nullptr) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastKeepAlive >= kKeepAliveEvery) {
                notifier->KeepAlive();
                lastKeepAlive = now;
            }
        }
    }
}

bool StartsLikeByteCode(CImageFile& file) {
    unsigned char start[4] = {};
    if (!file.Seek(0, CImageFile::SeekFrom::Begin))
        return false;
    std::size_t have = 0;
    while (have < sizeof start) {
        const std::ptrdiff_t n = file.Read(start + have, sizeof start - have);
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
    }
    return start[0] == 'J' && start[1] == 'A' && start[2] == 'M' && start[3] <= 1;
}
