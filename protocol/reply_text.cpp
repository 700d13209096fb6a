/*
 * Turns reply lines into numbers and block bytes, keeping the progress of a download in a
 * BlockReception. The caller starts with a fresh one, passes each data line to TakeBlockLine in
 * order of arrival, then asks BlockReceived whether the block is complete.
 */
#include "protocol/reply_text.h"

#include "protocol/uu_codec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

long long ReadDecimal(const char* text) {
    return std::strtoll(text, nullptr, 10);
}

void DropLineEnd(char* line) {
    const std::size_t length = std::strlen(line);
    if (length >= 2)
        line[length - 2] = '\0';
}

bool ParseChecksumLine(const char* line, long long& value) {
    const std::size_t length = std::strlen(line);
    if (length < 3 || line[length - 2] != '\r' || line[length - 1] != '\n')
        return false;
    const char* digits = line;
    while (*digits == ' ' || *digits == '\t')
        ++digits;
    if (*digits == '+' || *digits == '-')
        ++digits;
    // strtoll gives 0 for text without digits, so a digit is demanded first.
    if (*digits < '0' || *digits > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(line, &end, 10);
    // Parsing must end exactly at the CR: "123\r\n" passes, "123 \r\n" does not.
    if (errno == ERANGE || end != line + length - 2)
        return false;
    value = parsed;
    return true;
}

void TakeBlockLine(char* line, std::uint8_t* block, int count, BlockReception& reception) {
    DropLineEnd(line);
    const int room = count - reception.position;
    int decoded = 0;
    reception.sum += UuDecodeLine(line, block + reception.position, static_cast<std::size_t>(room), decoded);
    // With 10 bytes of room, a line promising 45 decodes only 10, and the mismatch marks the
    // reception as inexact for good.
    if (!UuLineIsWhole(line) || UuLineLength(line) != decoded)
        reception.exact = false;
    reception.position += decoded;
}

bool BlockReceived(const BlockReception& reception, int count) {
    return reception.exact && reception.position == count;
}
