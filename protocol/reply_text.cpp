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

bool IsEarlyChecksumLine(const char* line, int bytes, long long& value) {
    long long number = 0;
    if (!ParseChecksumLine(line, number))
        return false;
    // The data line due here: its length character, then exactly its characters, then CR LF.
    // (One of 11 or 13 bytes starts with a sign and may hold digits alone.)
    const std::size_t length = std::strlen(line) - 2;
    const std::size_t chars = 4 * static_cast<std::size_t>((bytes + 2) / 3);
    bool dataLine = bytes >= 1 && bytes <= UU_MAX_LINE_BYTES && length == 1 + chars &&
                    static_cast<unsigned char>(line[0]) == 32 + bytes;
    for (std::size_t i = 1; dataLine && i < length; ++i)
        dataLine = line[i] >= 0x20 && line[i] <= 0x60;
    if (dataLine)
        return false;
    value = number;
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

CodeLine ClassifyCodeLine(const char* line) {
    std::size_t digits = 0;
    while (line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    const char end = line[digits];
    if (digits >= 1 && digits <= 3 && (end == '\r' || end == '\n' || end == '\0'))
        return CodeLine::Code;
    // A number that goes on (a part id, a sum, "4294967295") or a value that starts with a digit
    // ("3.1.0", "2026-11-02"): never a return code.
    if (digits > 0)
        return CodeLine::Foreign;
    static const char* const kWords[] = {"OK\r", "RESEND\r", "Synchronized\r"};
    for (const char* word : kWords)
        if (std::strncmp(line, word, std::strlen(word)) == 0)
            return CodeLine::Foreign;
    // A data line: its length character, then the characters of exactly that many bytes.
    std::size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n'))
        --length;
    if (length >= 5) {
        const int bytes = (static_cast<unsigned char>(line[0]) - 0x20) & 0x3F;
        const std::size_t chars = static_cast<std::size_t>((bytes + 2) / 3 * 4);
        bool uu = bytes > 0 && bytes <= UU_MAX_LINE_BYTES && length == 1 + chars;
        for (std::size_t i = 1; uu && i < length; ++i)
            uu = line[i] >= 0x20 && line[i] <= 0x60;
        if (uu)
            return CodeLine::Foreign;
    }
    return CodeLine::Other;
}
