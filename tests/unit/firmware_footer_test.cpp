// The footer search at the end of a firmware image, and the sector arithmetic
// that decides whether an image fits the firmware area.
#include "link/text.h"
#include "support/firmware_image.h"
#include "update/firmware_footer.h"
#include "update/firmware_update.h"
#include "update/image_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Images are built as strings of bytes, written to test files and opened through CImageFile, so
// seek and search run on real files. The table's results turn on byte positions: how far before
// the end the marker starts, and whether the file reaches 256 bytes. Later tests feed
// FormatFirmwareFooter's output back to the check, so the writing and reading sides must agree,
// and the last one pins the lengths at which an image enters the next sector.
const std::string kExampleFooter =
    R"({"firmware_info":{"device":"VX-418","type":"MAIN","version":"0.0.0","date":"01.01.1999"}})";

// A file of size bytes of filler with text placed so that it starts back bytes before the end.
std::string Placed(std::size_t size, const std::string& text, std::size_t back) {
    std::string bytes(size, 'x');
    // back must lie between text.size() and size: a longer text would make the string grow past
    // size, and a larger back wraps the offset, so replace throws. Placed(1000, marker, 15) fills
    // bytes 985 to 999.
    bytes.replace(size - back, text.size(), text);
    return bytes;
}

// version and date are compared only in rows whose result is Ok; elsewhere their text has no
// effect.
struct FooterCase {
    const char* name;
    std::string bytes;
    FooterCheck result;
    const char* version;
    const char* date;
};

FooterCheck Check(const std::string& name, const std::string& bytes, FirmwareFooter& footer) {
    CImageFile file;
    std::wstring failure;
    EXPECT_TRUE(file.Open(Widen(WriteTestFile(name, bytes)), failure)) << Narrow(failure);
    return CheckFirmwareFooter(file, footer);
}

TEST(FirmwareFooterTest, FindsTheFooterOnlyWhereTheDialogLooks) {
    const std::string marker = "\"firmware_info\"";
    const std::string items = R"({"device":"VX-418","type":"MAIN"})";
    // In 1000 bytes the last 256 start at byte 744: a marker 256 back is just found, one 300 back
    // starts at 700 and is missed. A shorter file can still yield its footer, but without one it
    // gives SeekFailed, not NoFooter. Device and type count only after the marker.
    const FooterCase cases[] = {
        {"example", std::string(911, 'a') + kExampleFooter, FooterCheck::Ok, "0.0.0", "01.01.1999"},
        {"marker 256 back", Placed(1000, marker + items, 256), FooterCheck::Ok, "undefined", "undefined"},
        {"marker 300 back", Placed(1000, marker + items, 300), FooterCheck::NoFooter, "undefined",
         "undefined"},
        {"marker ends on last byte", Placed(1000, marker, 15), FooterCheck::NoFooter, "undefined",
         "undefined"},
        {"device and type first", Placed(1000, items + marker + "}", 100), FooterCheck::WrongDevice, "", ""},
        {"no version", Placed(1000, marker + R"(:{"device":"VX-418","type":"MAIN","date":"d1"}})", 100),
         FooterCheck::Ok, "undefined", "d1"},
        {"blank after colon",
         Placed(1000, marker + R"(:{"device":"VX-418","type":"MAIN","version": "1.2"}})", 100),
         FooterCheck::Ok, "", "undefined"},
        {"date quote on last byte",
         std::string(900, 'z') + marker + R"(:{"device":"VX-418","type":"MAIN","date":"d1")", FooterCheck::Ok,
         "undefined", "undefined"},
        {"zero byte ends the text", Placed(1000, marker + std::string(1, '\0') + items, 100),
         FooterCheck::WrongDevice, "", ""},
        {"200 bytes without footer", std::string(200, 'q'), FooterCheck::SeekFailed, "", ""},
        {"200 bytes with footer", Placed(200, marker + items + "}", 60), FooterCheck::Ok, "undefined",
         "undefined"},
        {"exactly 256 without footer", std::string(256, 'q'), FooterCheck::NoFooter, "", ""},
        {"one byte", "{", FooterCheck::SeekFailed, "", ""},
        {"empty", "", FooterCheck::SeekFailed, "", ""},
        {"footer cut after marker", std::string(500, 'a') + kExampleFooter.substr(0, 20),
         FooterCheck::WrongDevice, "", ""},
        {"footer cut inside marker", std::string(500, 'a') + kExampleFooter.substr(0, 10),
         FooterCheck::NoFooter, "", ""},
    };
    // The running number gives each row a file name of its own.
    int index = 0;
    for (const FooterCase& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareFooter footer;
        EXPECT_EQ(Check("footer" + std::to_string(index++), c.bytes, footer), c.result);
        if (c.result == FooterCheck::Ok) {
            EXPECT_EQ(footer.version, c.version);
            EXPECT_EQ(footer.date, c.date);
        }
    }
}

TEST(FirmwareFooterTest, ModelTextMustMatchExactly) {
    std::string footer = kExampleFooter;
    // The replacement has the same six characters' length, so the footer keeps its place and only
    // the model differs.
    footer.replace(footer.find("VX-418"), 6, "VX-419");
    FirmwareFooter found;
    EXPECT_EQ(Check("model", std::string(911, 'a') + footer, found), FooterCheck::WrongDevice);
}

TEST(FirmwareFooterTest, ValuesLongerThanTheirFieldAreCutAndMarked) {
    FirmwareFooter footer;
    const std::string bytes =
        std::string(300, 'a') + FormatFirmwareFooter("VX-418", "MAIN", "1.2.3-long-build-name", "2026-12-01");
    ASSERT_EQ(Check("long", bytes, footer), FooterCheck::Ok);
    // 15 characters are kept of the 21 in the version; the 10 of the date fit, so only versionCut
    // is set.
    EXPECT_EQ(footer.version, "1.2.3-long-buil");
    EXPECT_TRUE(footer.versionCut);
    EXPECT_EQ(footer.date, "2026-12-01");
    EXPECT_FALSE(footer.dateCut);
}

TEST(FirmwareFooterTest, ValuesTheCheckWouldMisreadAreNotAllowedInAFooter) {
    // Why: the check finds its names by their quoted text, and a value stands in quotes.
    FirmwareFooter footer;
    // The first quoted date in this text is the version's value. What follows it is a comma and a
    // quote where a colon and a quote would stand, so the value read next is the word date itself.
    ASSERT_EQ(ParseFirmwareFooter(FormatFirmwareFooter("VX-418", "MAIN", "date", "2026-12-16"), footer),
              FooterCheck::Ok);
    EXPECT_EQ(footer.date, "date");
    std::string why;
    for (const char* name : {"firmware_info", "device", "type", "version", "date"})
        EXPECT_FALSE(FooterValueAllowed(name, why)) << name;
    EXPECT_NE(why.find("misread"), std::string::npos) << why;
    // The second text has 16 characters, one more than the longest allowed.
    for (const char* refused : {"a\"b", "1234567890123456"})
        EXPECT_FALSE(FooterValueAllowed(refused, why)) << refused;
    // dates and firmware pass because only a whole name in its quotes can be mistaken for an item.
    for (const char* allowed : {"", "5.0.1", "dates", "firmware", "123456789012345"})
        EXPECT_TRUE(FooterValueAllowed(allowed, why)) << allowed;
}

TEST(FirmwareFooterTest, FilesThatAreNoImagesAreRefusedOnOpen) {
    CImageFile file;
    std::wstring failure;
    EXPECT_FALSE(file.Open(Widen(::testing::TempDir()), failure));
    EXPECT_NE(failure.find(L"folder"), std::wstring::npos);
    EXPECT_FALSE(file.Open(L"/dev/null", failure));
    EXPECT_NE(failure.find(L"not a regular file"), std::wstring::npos);
    EXPECT_FALSE(file.Open(L"/nonexistent/vx418.bin", failure));
    EXPECT_EQ(failure, L"/nonexistent/vx418.bin was not found.");
}

TEST(FirmwareUpdateTest, LastSectorFollowsTheSectorSizes) {
    // Sectors 6 and 7 end at 8192 and 16384, 8 at 81920 and 10 at 212992; 11 means the image does
    // not fit. The two huge lengths catch a narrowing: 1ull << 63 cut to 32 bits would be 0.
    const struct {
        std::uint64_t length;
        int last;
    } cases[] = {{1, 6},     {8192, 6},    {8193, 7},    {16384, 7},  {16385, 8},      {81920, 8},
                 {81921, 9}, {212992, 10}, {212993, 11}, {~0ull, 11}, {1ull << 63, 11}};
    for (const auto& c : cases)
        EXPECT_EQ(LastFirmwareSector(c.length), c.last) << c.length;
}

} // namespace
