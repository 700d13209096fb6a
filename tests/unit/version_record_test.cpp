// The USERCODE version record search in .jbc files, and the reading of the
// card's answer numbers after a byte-code run.
#include "update/hardware_update.h"
#include "update/version_record.h"

#include "support/jbc_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

const std::string kRecord12 = UsercodeRecord("00000012");

std::string Filler(std::size_t n) {
    return std::string(n, 'x');
}

struct SearchCase {
    const char* name;
    std::string bytes;
    const wchar_t* version;
};

// Searches bytes written to a file; the version text, and whether the search said it found one.
std::wstring Search(const CTempDir& dir, const std::string& bytes, VersionSearch& result) {
    CImageFile file;
    std::wstring failure;
    EXPECT_TRUE(file.Open(dir.Write("image.jbc", bytes).wstring(), failure))
        << std::string(failure.begin(), failure.end());
    std::wstring version = L"unset";
    result = FindUsercodeVersion(file, version, nullptr);
    return version;
}

TEST(VersionRecordTest, FirstQualifyingRecordFromTheStartWins) {
    const std::size_t chunk = USERCODE_SEARCH_CHUNK;
    const SearchCase cases[] = {
        {"digits 00000012", Filler(30) + kRecord12 + Filler(30), L"12"},
        {"digits 00000000", UsercodeRecord("00000000"), L"0"},
        {"largest value", UsercodeRecord("99999999"), L"99999999"},
        {"record at the very start and end", kRecord12, L"12"},
        {"a letter among the digits", Filler(5) + UsercodeRecord("0000001A"), L"?"},
        {"seven digits", Filler(5) + UsercodeRecord("0000012") + Filler(5), L"?"},
        {"nine digits", Filler(5) + UsercodeRecord("000000012") + Filler(5), L"?"},
        {"lower-case key", Filler(5) + std::string("\0usercode\0", 10) + "00000012" + std::string(1, '\0'),
         L"?"},
        {"no zero before the key", Filler(5) + kRecord12.substr(1), L"?"},
        {"two records: the nearer one", Filler(3) + UsercodeRecord("00000034") + kRecord12, L"34"},
        {"a bad value passed over, a good one later", UsercodeRecord("1234567X") + Filler(7) + kRecord12,
         L"12"},
        {"key whose value holds the next key", std::string("\0USERCODE", 9) + kRecord12, L"12"},
        {"record cut by the end of the file", Filler(20) + kRecord12.substr(0, 18), L"?"},
        {"key alone at the end", Filler(20) + kRecord12.substr(0, 10), L"?"},
        {"no record at all", ByteCode(4096), L"?"},
        {"empty file", std::string(), L"?"},
        {"record ending on the chunk's last byte", Filler(chunk - kRecord12.size()) + kRecord12 + Filler(9),
         L"12"},
        {"record straddling the chunk boundary", Filler(chunk - 7) + kRecord12 + Filler(100), L"12"},
        {"key straddling the chunk boundary", Filler(chunk - 3) + kRecord12, L"12"},
        {"record starting on the next chunk's first byte", Filler(chunk) + kRecord12, L"12"},
        {"record cut at the end of a second chunk", Filler(chunk + 20) + kRecord12.substr(0, 17), L"?"},
    };
    CTempDir dir;
    for (const SearchCase& c : cases) {
        VersionSearch result{};
        EXPECT_EQ(Search(dir, c.bytes, result), c.version) << c.name;
        EXPECT_EQ(result, std::wstring(c.version) == L"?" ? VersionSearch::NotFound : VersionSearch::Found)
            << c.name;
    }
}

TEST(VersionRecordTest, ShortFilesAndRecordsCutAtEveryPlaceHoldNoVersion) {
    CTempDir dir;
    // Files of 10 bytes or fewer have no room for a record; every cut of a record finds none.
    for (std::size_t cut = 0; cut < kRecord12.size(); ++cut) {
        VersionSearch result{};
        EXPECT_EQ(Search(dir, kRecord12.substr(0, cut), result), L"?") << "cut at " << cut;
        EXPECT_EQ(Search(dir, Filler(3) + kRecord12.substr(0, cut), result), L"?") << "cut at " << cut;
        // A cut record followed by a whole one: the whole one is found (a record missing only its
        // closing zero is completed by the next record's leading zero, so that cut is left out).
        if (cut + 1 < kRecord12.size()) {
            EXPECT_EQ(Search(dir, kRecord12.substr(0, cut) + UsercodeRecord("00000077"), result), L"77")
                << "cut at " << cut;
        }
    }
}

TEST(VersionRecordTest, SearchStartsFromTheStartWhereverTheFileStands) {
    CTempDir dir;
    CImageFile file;
    std::wstring failure;
    ASSERT_TRUE(file.Open(dir.Write("image.jbc", kRecord12 + Filler(40)).wstring(), failure));
    ASSERT_TRUE(file.Seek(30, CImageFile::SeekFrom::Begin));
    std::wstring version;
    EXPECT_EQ(FindUsercodeVersion(file, version, nullptr), VersionSearch::Found);
    EXPECT_EQ(version, L"12");
}

TEST(EpmAnswerTest, AnswerLinesReadAsSigned64BitNumbersCutToTheirLow32Bits) {
    struct Case {
        const char* line;
        int value;
    };
    const Case cases[] = {
        {"0\r\n", 0},
        {"25\r\n", 25},
        {"  \t-3\r\n", -3},
        {"+7\r\n", 7},
        {"12abc\r\n", 12},
        {"abc\r\n", 0},
        {"\r\n", 0},
        {"", 0},
        {"-\r\n", 0},
        {"2147483647\r\n", INT_MAX},
        {"2147483648\r\n", INT_MIN},
        {"4294967295\r\n", -1},
        {"4294967297\r\n", 1},
        {"9223372036854775807\r\n", -1},
        // Beyond 64 bits the reading stops at the largest (smallest) 64-bit value.
        {"99999999999999999999999999\r\n", -1},
        {"-99999999999999999999999999\r\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseEpmNumber(c.line), c.value) << '"' << c.line << '"';
}

} // namespace

namespace {

// The start the card checks before it runs byte code: "JAM" and a format version of 0 or 1.
TEST(VersionRecordTest, ByteCodeStartsWithJamAndItsFormatVersion) {
    const CTempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        bool byteCode;
    } cases[] = {
        {"version 1", std::string("JAM\x01", 4) + Filler(40), true},
        {"version 0", std::string("JAM\0", 4) + Filler(40), true},
        {"the start alone", std::string("JAM\x01", 4), true},
        {"version 2", std::string("JAM\x02", 4) + Filler(40), false},
        {"lower case", std::string("jam\x01", 4) + Filler(40), false},
        {"a firmware image", std::string(4096, '\x5A'), false},
        {"too short", "JAM", false},
        {"empty", "", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        CImageFile file;
        std::wstring failure;
        ASSERT_TRUE(file.Open(dir.Write("start.jbc", row.bytes).wstring(), failure));
        EXPECT_EQ(StartsLikeByteCode(file), row.byteCode);
    }
}

} // namespace
