// An update's file read and checked once: its bytes stay in memory after the file is gone, each
// card's reader has its own position over them, and a refused file says why in the same words
// for every front end.
#include "commands/update_image.h"
#include "link/text.h"
#include "support/firmware_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads from the current position and expects a single call to deliver the whole length, so the
// reader must still stand at the start.
std::string ReadAll(CImageFile& file) {
    std::string bytes(static_cast<std::size_t>(file.GetLength()), '\0');
    EXPECT_EQ(file.Read(bytes.data(), bytes.size()), static_cast<std::ptrdiff_t>(bytes.size()));
    return bytes;
}

TEST(UpdateImage, IsReadOnceAndEveryReaderHasItsOwnPosition) {
    const std::string bytes = MakeFirmwareImage(20000, "4.2.0", "2026-12-01");
    const std::string path = WriteTestFile("fw.bin", bytes);
    UpdateImage image;
    CardMessage refusal;
    ASSERT_TRUE(LoadUpdateImage(ImageKind::Firmware, Widen(path), image, refusal)) << Narrow(refusal.text);
    // From here on every byte has to come from memory, so a reader that went back to the path
    // would fail.
    std::remove(path.c_str()); // nothing reads the file again
    EXPECT_EQ(image.length, bytes.size());
    EXPECT_EQ(image.Offered(), L"4.2.0 (2026-12-01)");

    CImageFile first, second;
    image.OpenReader(first);
    image.OpenReader(second);
    // This puts the first reader at 19900 of 20000, so the 200 bytes asked for below can yield
    // only 100.
    ASSERT_TRUE(first.Seek(-100, CImageFile::SeekFrom::End));
    char tail[200];
    EXPECT_EQ(first.Read(tail, sizeof tail), 100); // a read past the end stops at it
    EXPECT_EQ(std::string(tail, 100), bytes.substr(bytes.size() - 100));
    // At the end a read gives 0, not an error.
    EXPECT_EQ(first.Read(tail, sizeof tail), 0);
    // A seek to before the start is refused and must leave the position alone: the full read that
    // follows begins at byte 0, although the first reader already stands at the end.
    EXPECT_FALSE(second.Seek(-1, CImageFile::SeekFrom::Begin));
    EXPECT_EQ(ReadAll(second), bytes);

    CJsonObject members;
    image.AddMembers(members, "fw.bin");
    EXPECT_EQ(members.Text(),
              R"({"file":"fw.bin","bytes":20000,"new_version":"4.2.0","new_date":"2026-12-01"})");
}

TEST(UpdateImage, ARefusedFileSaysWhyWithItsCaption) {
    struct Case {
        const char* name;
        ImageKind kind;
        std::string bytes;
        const wchar_t* caption;
        const wchar_t* startsWith;
    };
    const std::string footerless(5000, 'x');
    // Captions are compared whole, texts only by their beginning. The empty beginning in the last
    // row matches anything, so that row checks just the refusal, its caption and its icon. The
    // wrong device row shows that the footer is looked for at the end of the file, behind the 5000
    // filler bytes.
    const Case cases[] = {
        {"no footer", ImageKind::Firmware, footerless, L"Firmware update",
         L"Unable to update\nInvalid firmware file\nNo footer"},
        {"wrong device", ImageKind::Firmware, footerless + R"({"firmware_info":{"device":"VX-419"}})",
         L"Firmware update", L"Unable to update\nInvalid firmware file\nIncorrect Device or Type"},
        {"too short", ImageKind::Firmware, "tiny", L"VX-418 Utility", L"Seek failed on "},
        {"too long", ImageKind::Firmware, MakeFirmwareImage(212993), L"ISP Update", L"Too long file"},
        {"empty byte code", ImageKind::Hardware, "", L"Hardware Update", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateImage image;
        CardMessage refusal;
        EXPECT_FALSE(LoadUpdateImage(c.kind, Widen(WriteTestFile("refused.bin", c.bytes)), image, refusal));
        EXPECT_EQ(refusal.caption, c.caption);
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(refusal.text.rfind(c.startsWith, 0), 0u) << Narrow(refusal.text);
        EXPECT_NE(refusal.icon, MsgIcon::Information);
    }
    UpdateImage image;
    CardMessage refusal;
    EXPECT_FALSE(LoadUpdateImage(ImageKind::Hardware, L"/nonexistent/cpld.jbc", image, refusal));
    // The comparison is case-sensitive: a file that cannot be found has "update" in lower case
    // here, while the empty byte code above has "Update".
    EXPECT_EQ(refusal.caption, L"Hardware update");
    EXPECT_NE(refusal.text.find(L"was not found"), std::wstring::npos) << Narrow(refusal.text);
}

} // namespace
