// UU line codec: known lines, round trips, and hostile input.
#include "protocol/uu_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct EncodeCase {
    std::vector<std::uint8_t> bytes;
    std::string line;
    int sum;
};

std::vector<std::uint8_t> Bytes(const char* text) {
    return {text, text + std::strlen(text)};
}

TEST(UuCodec, EncodesKnownLines) {
    const std::vector<EncodeCase> cases = {
        {Bytes("abc"), "#86)C", 294},
        // A last group of one byte repeats it; of two, repeats the second.
        {Bytes("abcd"), "$86)C9&1D", 394},
        {Bytes("abcde"), "%86)C9&5E", 495},
        // Zero values travel as the grave accent, never as a blank.
        {{0, 0, 0}, "#````", 0},
        {{}, "`", 0},
    };
    for (const auto& c : cases) {
        char line[UU_LINE_BUFFER];
        EXPECT_EQ(UuEncodeLine(c.bytes.data(), line, static_cast<int>(c.bytes.size())), c.sum) << c.line;
        EXPECT_EQ(std::string(line), c.line);
    }
}

TEST(UuCodec, LengthCharacters) {
    std::vector<std::uint8_t> data(45, 0x5A);
    char line[UU_LINE_BUFFER];
    UuEncodeLine(data.data(), line, 45);
    EXPECT_EQ(line[0], 'M');
    EXPECT_EQ(std::strlen(line), 61u);
    UuEncodeLine(data.data(), line, 38);
    EXPECT_EQ(line[0], 'F');
    UuEncodeLine(data.data(), line, 17);
    EXPECT_EQ(line[0], '1');
}

TEST(UuCodec, LengthCharacterFollowsTheClampedCount) {
    std::vector<std::uint8_t> data(64, 0x5A);
    char line[UU_LINE_BUFFER];
    // More than 45: 45 bytes go out and the line says 45.
    EXPECT_EQ(UuEncodeLine(data.data(), line, 60), 45 * 0x5A);
    EXPECT_EQ(line[0], 'M');
    EXPECT_EQ(std::strlen(line), 61u);
    int count = 0;
    std::uint8_t out[64];
    EXPECT_EQ(UuDecodeLine(line, out, sizeof out, count), 45 * 0x5A);
    EXPECT_EQ(count, 45);
    // Below 0: an empty line.
    EXPECT_EQ(UuEncodeLine(data.data(), line, -3), 0);
    EXPECT_EQ(std::string(line), "`");
}

TEST(UuCodec, WholeLinesCarryExactlyTheirPromisedCharacters) {
    const struct {
        const char* line;
        int length;
        bool whole;
    } cases[] = {
        {"#86)C", 3, true},   {"$86)C9&1D", 4, true}, {"$86)C", 4, false}, // a group missing
        {"#86)C9", 3, false},                                              // characters beyond
        {"`", 0, false},      {"", 0, false},         {"N86)C", 0, false}, // length out of range
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UuLineLength(c.line), c.length) << c.line;
        EXPECT_EQ(UuLineIsWhole(c.line), c.whole) << c.line;
    }
}

TEST(UuCodec, DecodesEveryEncodedLineBack) {
    std::vector<std::uint8_t> source(45);
    for (int n = 1; n <= 45; ++n) {
        for (int i = 0; i < n; ++i)
            source[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 97 + n * 31) & 0xFF);
        char line[UU_LINE_BUFFER];
        const int sum = UuEncodeLine(source.data(), line, n);
        std::uint8_t out[64] = {};
        int count = -1;
        EXPECT_EQ(UuDecodeLine(line, out, sizeof out, count), sum) << n;
        ASSERT_EQ(count, n);
        EXPECT_EQ(std::memcmp(out, source.data(), static_cast<std::size_t>(n)), 0) << n;
    }
}

TEST(UuCodec, RefusesOutOfRangeLengthCharacters) {
    // 0 (grave accent), negative (below blank), above 45: nothing decoded, nothing written.
    for (const char* line : {"`86)C",
                             "\x1f"
                             "86)C",
                             "N86)C9&5E",
                             "\xff"
                             "86)C",
                             ""}) {
        std::uint8_t out[4] = {7, 7, 7, 7};
        int count = -1;
        EXPECT_EQ(UuDecodeLine(line, out, sizeof out, count), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(out[0], 7);
    }
}

TEST(UuCodec, NeverWritesPastTheDestinationNorReadsPastTheLine) {
    // Promises 45 bytes but carries four characters; the destination holds only 5.
    const std::string shortLine = "M86)C";
    std::vector<std::uint8_t> out(5, 0xEE);
    int count = -1;
    UuDecodeLine(shortLine.c_str(), out.data(), out.size(), count);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[2], 'c');
}

} // namespace
