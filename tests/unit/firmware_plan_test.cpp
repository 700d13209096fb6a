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
    }
    EXPECT_EQ(FirmwareSectorSpanOf(10).offset + FirmwareSectorSpanOf(10).size, 212992u);
}

// Which of the image's sectors the compare reads from a card that holds the image: a sector the
// image fills is always worth reading; the last one, 0xFF after the image's end up to the sector's
// end, only when reading it all costs less than rewriting the image's few blocks in it; a tiny
// image's one sector is rewritten, as reading it could make the re-flash slower than the whole
// update.
TEST(FirmwareComparePlan, ASectorIsReadWhenThatCostsLessThanRewritingIt) {
    struct Row {
        std::uint32_t length;
        Sectors compared;
    };
    const Row rows[] = {
        {4096, {}},
        {8192, {6}},
        {16384, {6, 7}},
        {16385, {6, 7}},
        {20480, {6, 7}},
        {24576, {6, 7, 8}},
        {40960, {6, 7, 8}},
        {81920, {6, 7, 8}},
        {81921, {6, 7, 8}},
        {98304, {6, 7, 8, 9}},
        {147456, {6, 7, 8, 9}},
        {147457, {6, 7, 8, 9}},
        {212992, {6, 7, 8, 9, 10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        EXPECT_EQ(FirmwareSectorsComparedWhenSame(row.length), row.compared);
        std::uint32_t bytes = 0;
        for (const int sector : row.compared)
            bytes += FirmwareSectorSpanOf(sector).size;
        EXPECT_EQ(FirmwareCompareBytes(row.length), bytes);
    }
}

// What the compare found before a sector decides whether that sector is still worth reading: after
// sectors that had to be read whole and then rewritten anyway, reading a 64 KiB sector could make
// the re-flash slower than the whole update, and it is rewritten without a read.
TEST(FirmwareComparePlan, WhatWasFoundBeforeASectorDecidesWhetherItIsRead) {
    struct Row {
        const char* name;
        std::uint32_t length;
        int sector;
        FirmwareCompareState state;
        bool compared;
    };
    const Row rows[] = {
        {"6 and 7 the same", 40960, 8, {32, {}}, true},
        {"7 differs at its first block", 40960, 8, {17, {7}}, true},
        {"6 and 7 differ at their last block", 40960, 8, {32, {6, 7}}, false},
        {"6 and 7 differ at their first block", 40960, 8, {2, {6, 7}}, false},
        {"a full sector after one that differed", 212992, 9, {161, {8}}, true},
        {"the image's few blocks in sector 8", 20480, 8, {32, {}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ComparesSector(row.length, row.sector, row.state), row.compared);
    }
}

// Over every image length and every way a card may differ from the image (each sector the same,
// different at its first block, different only at its last), with the step costs: a re-flash never
// takes longer than FIRMWARE_REFLASH_LIMIT times the whole update, and a card that holds the image
// takes at most 0.15 times the whole update when the image ends on a sector boundary, 0.45 times
// otherwise, once the image is large enough for its compare to pay (6 KiB).
TEST(FirmwareComparePlan, NoCardMakesTheReflashMuchSlowerThanTheWholeUpdate) {
    const FirmwareStepCosts costs;
    for (std::uint32_t length = 512; length <= FIRMWARE_AREA_SIZE; length += 512) {
        SCOPED_TRACE(length);
        const std::vector<FirmwareSectorSpan> sectors = FirmwareSectorsOf(length);
        const double whole = WholeUpdateCost(length);
        double past = 0;
        for (std::size_t i = 0; i < FirmwareSectorsPast(length).size(); ++i)
            past += costs.EraseSector();
        int patterns = 1;
        for (std::size_t i = 0; i < sectors.size(); ++i)
            patterns *= 3;
        for (int pattern = 0; pattern < patterns; ++pattern) {
            FirmwareCompareState state;
            double time = past;
            int code = pattern;
            for (const FirmwareSectorSpan& span : sectors) {
                const int found = code % 3; // 0 the same, 1 differs at its first block, 2 at its last
                code /= 3;
                const std::uint32_t blocks = span.size / FIRMWARE_BLOCK_SIZE;
                if (!ComparesSector(length, span.sector, state)) {
                    state.rewritten.push_back(span.sector);
                    time += costs.RewriteSector(length, span.sector);
                    continue;
                }
                const std::uint32_t read = found == 1 ? 1 : blocks;
                state.blocksRead += read;
                time += read * costs.ReadBlock();
                if (found != 0) {
                    state.rewritten.push_back(span.sector);
                    time += costs.RewriteSector(length, span.sector);
                }
            }
            if (!state.rewritten.empty())
                time += costs.Fixed();
            ASSERT_LE(time, FIRMWARE_REFLASH_LIMIT * whole) << "pattern " << pattern;
            if (pattern == 0 && length >= 6144) {
                const bool boundary = sectors.back().offset + sectors.back().size == length;
                EXPECT_LE(time, (boundary ? 0.15 : 0.45) * whole);
                if (boundary) {
                    EXPECT_TRUE(state.rewritten.empty());
                }
            }
        }
    }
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
