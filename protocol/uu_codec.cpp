/*
 * Converts between raw bytes and printable lines, three bytes to four characters of six bits each.
 * Both directions return the sum of the real data bytes, leaving out padding, so sender and
 * receiver can compare totals. UuLineLength is the one judge of the length character, and both the
 * whole-line check and the decoder rely on it.
 */
#include "protocol/uu_codec.h"

#include <cstring>

namespace {

char EncodeSix(unsigned value) {
    value &= 63u;
    return value == 0 ? '`' : static_cast<char>(value + 32u);
}

unsigned DecodeChar(char c) {
    // Plain subtraction would give 96 - 32 = 64, a seventh bit that would spill into the
    // neighbouring byte.
    if (c == '`')
        return 0;
    return static_cast<unsigned char>(static_cast<unsigned char>(c) - 32u);
}

} // namespace

int UuEncodeLine(const std::uint8_t* source, char* line, int n) {
    // The length character always tells what the line really carries.
    if (n < 0)
        n = 0;
    if (n > UU_MAX_LINE_BYTES)
        n = UU_MAX_LINE_BYTES;
    line[0] = n == 0 ? '`' : static_cast<char>(n + 32);
    if (n == 0) {
        line[1] = '\0';
        return 0;
    }
    int sum = 0;
    int out = 1;
    for (int i = 0; i < n; i += 3) {
        const unsigned b0 = source[i];
        // Padding repeats the last real byte but stays out of the sum.
        const unsigned b1 = i + 1 < n ? source[i + 1] : b0;
        const unsigned b2 = i + 2 < n ? source[i + 2] : b1;
        sum += static_cast<int>(b0);
        if (i + 1 < n)
            sum += static_cast<int>(b1);
        if (i + 2 < n)
            sum += static_cast<int>(b2);
        // The bytes of "Cat" (67, 97, 116) split into 16, 54, 5 and 52, written as "0V%T".
        line[out++] = EncodeSix(b0 >> 2);
        line[out++] = EncodeSix(((b0 & 3u) << 4) | (b1 >> 4));
        line[out++] = EncodeSix(((b1 & 15u) << 2) | (b2 >> 6));
        line[out++] = EncodeSix(b2 & 63u);
    }
    line[out] = '\0';
    return sum;
}

int UuLineLength(const char* line) {
    if (line == nullptr || line[0] == '\0' || line[0] == '`')
        return 0;
    // 'M' is 77 - 32 = 45, the longest line. Codes from 160 up turn negative and so give 0.
    const int length = static_cast<signed char>(static_cast<unsigned char>(line[0]) - 32u);
    return length >= 1 && length <= UU_MAX_LINE_BYTES ? length : 0;
}

bool UuLineIsWhole(const char* line) {
    const int length = UuLineLength(line);
    // Four bytes begin two groups, so 8 characters must follow.
    return length > 0 && std::strlen(line + 1) == 4 * static_cast<std::size_t>((length + 2) / 3);
}

int UuDecodeLine(const char* line, std::uint8_t* destination, std::size_t capacity, int& count) {
    count = 0;
    const int length = UuLineLength(line);
    if (length == 0)
        return 0;

    // Characters missing from a short line count as zero values; nothing is read past the NUL.
    const std::size_t available = std::strlen(line + 1);
    auto value = [&](std::size_t index) -> unsigned {
        return index < available ? DecodeChar(line[1 + index]) : 0u;
    };

    int sum = 0;
    int left = length;
    for (std::size_t group = 0; left > 0; group += 4, left -= 3) {
        const unsigned c0 = value(group), c1 = value(group + 1), c2 = value(group + 2), c3 = value(group + 3);
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>((c0 << 2) | (c1 >> 4)),
                                       static_cast<std::uint8_t>((c1 << 4) | (c2 >> 2)),
                                       static_cast<std::uint8_t>((c2 << 6) | c3)};
        // For 4 bytes the first group yields 3 and the second 1; the padding is dropped.
        const int take = left >= 3 ? 3 : left;
        for (int k = 0; k < take; ++k) {
            // The sum covers just the bytes written, and count stays below the promised length,
            // which tells the caller that the line did not fit.
            if (static_cast<std::size_t>(count) >= capacity)
                return sum;
            destination[count++] = bytes[k];
            sum += bytes[k];
        }
    }
    return sum;
}
