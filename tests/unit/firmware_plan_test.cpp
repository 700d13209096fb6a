// The firmware update's plan as data: which sectors are erased, which chunks are
// written and copied where, which sectors stay, for the sector edges; and the
// rules that tell whether a card already holds what a file would install.
#include "link/text.h"
#include "update/firmware_plan.h"
#include "update/firmware_reflash.h"
#include "update/firmware_update.h"
#include "update/installed_version.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Sectors = std::vector<int>;

TEST(FirmwarePlan, ChangedSectorsGiveTheirEraseAndChunksAtTheSectorEdges) {
    struct Row {
        std::uint32_t length;
        Sectors changed;
        Sectors erased;
        Sectors unchanged;
        std::size_t chunkCount;
        FirmwareChunk first; // of the chunks, when there are any
        FirmwareChunk last;
        std::uint32_t written;
    };
    const Row rows[] = {
        {1000, {6}, {6}, {}, 1, {0, 2}, {0, 2}, 1024},
        {1536, {6}, {6}, {}, 2, {0, 2}, {1024, 1}, 1536},
        {8192, {6}, {6}, {}, 8, {0, 2}, {7168, 2}, 8192},
        // One byte in sector 7: that sector gets one block, the image's last, filled with 0xFF.
        {8193, {7}, {7}, {6}, 1, {8192, 1}, {8192, 1}, 512},
        {16385, {8}, {8}, {6, 7}, 1, {16384, 1}, {16384, 1}, 512},
        {19900, {8}, {8}, {6, 7}, 4, {16384, 2}, {19456, 1}, 3584},
        // Sectors past the image that hold anything are erased, and nothing is written to them.
        {20000, {10, 6, 9}, {6, 9, 10}, {7, 8}, 8, {0, 2}, {7168, 2}, 8192},
        {212992, {10}, {10}, {6, 7, 8, 9}, 64, {147456, 2}, {211968, 2}, 65536},
        {212992, {6, 10}, {6, 10}, {7, 8, 9}, 72, {0, 2}, {211968, 2}, 73728},
        {212992, {}, {}, {6, 7, 8, 9, 10}, 0, {}, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.length << " bytes, " << row.changed.size() << " changed");
        const FirmwarePlan plan = PlanFirmwareUpdate(row.length, row.changed);
        EXPECT_EQ(plan.erased, row.erased);
        EXPECT_EQ(plan.unchanged, row.unchanged);
        ASSERT_EQ(plan.chunks.size(), row.chunkCount);
        if (!plan.chunks.empty()) {
            EXPECT_EQ(plan.chunks.front(), row.first);
            EXPECT_EQ(plan.chunks.back(), row.last);
        }
        EXPECT_EQ(plan.WrittenBytes(), row.written);
        EXPECT_EQ(plan.WritesNothing(), row.erased.empty());
    }
}

// The whole update's plan is the image in order: every sector of the area erased whatever the
// image's size, chunks of two blocks from the area's start without a gap, one block only at the end.
// The sectors past the image come from the card's map as written here: sectors 6 and 7 of 8 KiB
// from the area's start, then 8, 9 and 10 of 64 KiB.
TEST(FirmwarePlan, TheWholePlanCoversTheImageAsTheWholeUpdateWritesIt) {
    struct Row {
        std::uint32_t length;
        Sectors past;
    };
    const Row rows[] = {
        {1, {7, 8, 9, 10}},    {511, {7, 8, 9, 10}},  {512, {7, 8, 9, 10}},  {513, {7, 8, 9, 10}},
        {1024, {7, 8, 9, 10}}, {1025, {7, 8, 9, 10}}, {8191, {7, 8, 9, 10}}, {8192, {7, 8, 9, 10}},
        {8193, {8, 9, 10}},    {16384, {8, 9, 10}},   {16385, {9, 10}},      {81920, {9, 10}},
        {81921, {10}},         {147456, {10}},        {147457, {}},          {212991, {}},
        {212992, {}},
    };
    for (const Row& row : rows) {
        const std::uint32_t length = row.length;
        SCOPED_TRACE(length);
        const FirmwarePlan plan = PlanWholeFirmwareUpdate(length);
        EXPECT_EQ(plan.erased, (Sectors{6, 7, 8, 9, 10}));
        EXPECT_EQ(plan.emptied, row.past);
        EXPECT_TRUE(plan.unchanged.empty());
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
            EXPECT_EQ(plan.chunks[i].offset, next);
            if (i + 1 < plan.chunks.size()) {
                EXPECT_EQ(plan.chunks[i].blocks, 2);
            }
            next += static_cast<std::uint32_t>(plan.chunks[i].blocks) * FIRMWARE_BLOCK_SIZE;
        }
        EXPECT_EQ(next, (length + 511) / 512 * 512);
        // The compare reads at most the whole area: 2 x 8 KiB + 3 x 64 KiB.
        EXPECT_EQ(FirmwareCompareBytes(length), 212992u);
    }
    EXPECT_EQ(FirmwareSectorSpanOf(10).offset + FirmwareSectorSpanOf(10).size, 212992u);
}

// An update's result differs from its file only where the file's values can be compared.
TEST(InstalledVersion, FirmwareMatchesOnlyWhenVersionAndDateAreKnownAndEqual) {
    struct Row {
        const char* name;
        const wchar_t* cardVersion;
        const wchar_t* cardDate;
        FirmwareFooter footer;
        bool matches;
        bool differs;
    };
    const auto footer = [](const char* version, const char* date, bool cut = false) {
        FirmwareFooter f;
        f.version = version;
        f.date = date;
        f.versionCut = cut;
        return f;
    };
    const Row rows[] = {
        {"equal", L"4.2.0", L"2026-12-01", footer("4.2.0", "2026-12-01"), true, false},
        {"other version", L"4.1.0", L"2026-12-01", footer("4.2.0", "2026-12-01"), false, true},
        {"other date", L"4.2.0", L"2026-12-02", footer("4.2.0", "2026-12-01"), false, true},
        {"card not read", L"ND", L"ND", footer("4.2.0", "2026-12-01"), false, true},
        {"card and footer ND", L"ND", L"ND", footer("ND", "ND"), false, true},
        {"footer without items", L"undefined", L"undefined", FirmwareFooter{}, false, false},
        {"footer value cut", L"123456789012345", L"2026-12-01", footer("123456789012345", "2026-12-01", true),
         false, false},
        {"blank", L"", L"", footer("", ""), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FirmwareInfoMatches(row.cardVersion, row.cardDate, row.footer), row.matches);
        EXPECT_EQ(FirmwareInfoDiffers(row.cardVersion, row.cardDate, row.footer), row.differs);
    }
}

TEST(InstalledVersion, HardwareMatchesTheSameNumberOnly) {
    struct Row {
        const wchar_t* card;
        const wchar_t* file;
        bool matches;
        bool differs;
    };
    const Row rows[] = {
        {L"12", L"12", true, false},  {L"012", L"12", true, false}, {L"0", L"0", true, false},
        {L"12", L"13", false, true},  {L"ND", L"12", false, true},  {L"12", L"?", false, false},
        {L"?", L"?", false, false},   {L"", L"", false, false},     {L"1 2", L"12", false, true},
        {L"-12", L"12", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << Narrow(row.card) << " / " << Narrow(row.file));
        EXPECT_EQ(HardwareVersionMatches(row.card, row.file), row.matches);
        EXPECT_EQ(HardwareVersionDiffers(row.card, row.file), row.differs);
    }
}

} // namespace
