#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_entries.h"
#include "protocol/reply_text.h"
#include "protocol/uu_codec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t CANARY = 0xA5;
constexpr int BLOCK_SIZE = 128;

int SumOf(const std::uint8_t* bytes, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += bytes[i];
    return sum;
}

// The input as lines, each keeping its line feed.
std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        line += static_cast<char>(data[i]);
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Encodes n bytes and checks the line's shape and that it decodes back.
void CheckEncoding(const std::uint8_t* source, int n) {
    char line[UU_LINE_BUFFER + 8];
    std::memset(line, CANARY, sizeof line);
    const int sum = UuEncodeLine(source, line, n);
    const int carried = std::clamp(n, 0, UU_MAX_LINE_BYTES);
    FUZZ_CHECK(sum == SumOf(source, carried));
    FUZZ_CHECK(line[0] == (carried == 0 ? '`' : static_cast<char>(carried + 32)));
    FUZZ_CHECK(std::strlen(line) == 1 + 4 * static_cast<std::size_t>((carried + 2) / 3));
    for (std::size_t i = 1; line[i] != '\0'; ++i)
        FUZZ_CHECK(line[i] > ' ' && line[i] <= '`');
    if (carried == 0)
        return;
    FUZZ_CHECK(UuLineIsWhole(line));
    std::uint8_t back[UU_MAX_LINE_BYTES];
    int count = 0;
    FUZZ_CHECK(UuDecodeLine(line, back, sizeof back, count) == sum);
    FUZZ_CHECK(count == carried);
    FUZZ_CHECK(std::memcmp(back, source, static_cast<std::size_t>(carried)) == 0);
}

} // namespace

int FuzzUuDecode(const std::uint8_t* data, std::size_t size) {
    // The input up to its first NUL is a received line.
    const std::string line(reinterpret_cast<const char*>(data), size);
    const char* text = line.c_str();
    const int promised = UuLineLength(text);
    FUZZ_CHECK(promised >= 0 && promised <= UU_MAX_LINE_BYTES);

    // Room for every line: exactly the promised bytes are written, never more.
    std::uint8_t wide[UU_MAX_LINE_BYTES + 8];
    std::memset(wide, CANARY, sizeof wide);
    int count = -1;
    const int sum = UuDecodeLine(text, wide, UU_MAX_LINE_BYTES, count);
    FUZZ_CHECK(count == promised);
    FUZZ_CHECK(sum == SumOf(wide, count));
    for (std::size_t i = UU_MAX_LINE_BYTES; i < sizeof wide; ++i)
        FUZZ_CHECK(wide[i] == CANARY);

    // Less room: the same bytes, cut at the room.
    const std::size_t room = size > 0 ? data[size - 1] % (UU_MAX_LINE_BYTES + 1) : 0;
    std::uint8_t narrow[UU_MAX_LINE_BYTES + 1];
    std::memset(narrow, CANARY, sizeof narrow);
    int cut = -1;
    const int cutSum = UuDecodeLine(text, narrow, room, cut);
    FUZZ_CHECK(cut == std::min(promised, static_cast<int>(room)));
    FUZZ_CHECK(cutSum == SumOf(narrow, cut));
    FUZZ_CHECK(std::memcmp(narrow, wide, static_cast<std::size_t>(cut)) == 0);
    FUZZ_CHECK(narrow[cut] == CANARY);

    // What was decoded encodes to a whole line that decodes back; so does the raw input.
    CheckEncoding(wide, count);
    const int n = static_cast<int>(std::min<std::size_t>(size, 64)) - 4;
    CheckEncoding(data, std::min(n, static_cast<int>(size)));
    return 0;
}

int FuzzReplyParse(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> lines = Lines(data, size);
    std::uint8_t block[BLOCK_SIZE + 16];
    std::memset(block, CANARY, sizeof block);
    BlockReception reception;
    std::size_t index = 0;
    for (; index < lines.size() && index < 3; ++index) {
        std::vector<char> line(lines[index].begin(), lines[index].end());
        line.push_back('\0');
        TakeBlockLine(line.data(), block, BLOCK_SIZE, reception);
        FUZZ_CHECK(reception.position >= 0 && reception.position <= BLOCK_SIZE);
        FUZZ_CHECK(reception.sum == SumOf(block, reception.position));
    }
    for (std::size_t i = BLOCK_SIZE; i < sizeof block; ++i)
        FUZZ_CHECK(block[i] == CANARY);
    if (BlockReceived(reception, BLOCK_SIZE))
        FUZZ_CHECK(reception.exact && reception.position == BLOCK_SIZE);

    for (; index < lines.size(); ++index) {
        const char* line = lines[index].c_str();
        long long value = 0;
        const long long read = ReadDecimal(line);
        if (ParseChecksumLine(line, value)) {
            // A checksum is the whole line: the same number the value reader sees, then CR LF.
            FUZZ_CHECK(value == read);
            const std::size_t length = std::strlen(line);
            FUZZ_CHECK(length >= 3 && line[length - 2] == '\r' && line[length - 1] == '\n');
        }
    }
    return 0;
}
