// Re-flashing only the sectors that differ, against the simulated card: the
// compare read, what is erased and written for a plan, what is left alone, and
// a compare read that fails or brings wrong bytes.
#include "link/text.h"
#include "loopback/loopback_fixture.h"
#include "protocol/uu_codec.h"
#include "support/firmware_image.h"
#include "update/firmware_footer.h"
#include "update/firmware_plan.h"
#include "update/firmware_reflash.h"
#include "update/firmware_update.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using cardsim::Scenario;
namespace fault = cardsim::fault;
using Lines = std::vector<std::string>;
using Sectors = std::vector<int>;

bool StartsWith(const std::string& line, const char* prefix) {
    return line.rfind(prefix, 0) == 0;
}

// Lines that change flash or prepare it: none may go out while the card is only compared.
bool ChangesFlash(const std::string& line) {
    return StartsWith(line, "U ") || StartsWith(line, "P ") || StartsWith(line, "E ") ||
           StartsWith(line, "W ") || StartsWith(line, "C ") || line == "* F";
}

std::string Filled(std::string bytes, std::size_t length) {
    bytes.resize(length, '\xFF');
    return bytes;
}

class FirmwareReflashTest : public LoopbackTest {
protected:
    // Starts the card holding area (the firmware area from its start, filled up with 0xFF). The
    // compare reads hundreds of blocks: a roomy time-out keeps a busy machine from failing one.
    void StartCardHolding(const std::string& area, Scenario scenario = {}) {
        StartCard(std::move(scenario), kRoomyTiming);
        const std::string whole = Filled(area, FIRMWARE_AREA_SIZE);
        ASSERT_TRUE(
            card->StoreMemory(FIRMWARE_FLASH_ADDRESS, std::vector<std::uint8_t>(whole.begin(), whole.end())));
        card->ClearLog();
    }
    void OpenImage(const std::string& bytes) {
        length = static_cast<std::uint32_t>(bytes.size());
        std::wstring failure;
        ASSERT_TRUE(image.Open(Widen(WriteTestFile("image.bin", bytes)), failure)) << Narrow(failure);
        ASSERT_EQ(CheckFirmwareFooter(image, footer), FooterCheck::Ok);
    }
    std::string Area() {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(card->ReadMemory(FIRMWARE_FLASH_ADDRESS, FIRMWARE_AREA_SIZE, bytes));
        return std::string(bytes.begin(), bytes.end());
    }
    // Every line the card has received, once no more are on their way.
    Lines Received() {
        std::size_t count = card->ReceivedLines().size();
        while (card->WaitForReceived(count + 1, std::chrono::milliseconds(50)))
            ++count;
        return card->ReceivedLines();
    }
    // The compare, then the plan of what it found carried out.
    int Reflash(Sectors& changed) {
        if (CompareFirmwareSectors(*link, image, length, changed) != 0)
            return -1;
        return RunReflashPlan(*link, image, PlanFirmwareUpdate(length, changed), footer);
    }
    // The flash lines ("R", "E", "C") with their numbers, in the order the card took them.
    Lines Sent(const char* prefix) {
        Lines lines;
        for (const std::string& line : Received())
            if (StartsWith(line, prefix))
                lines.push_back(line);
        return lines;
    }
    static Lines Reads(std::uint32_t from, std::uint32_t to) {
        Lines reads;
        for (std::uint32_t offset = from; offset < to; offset += 512)
            reads.push_back("R " + std::to_string(FIRMWARE_FLASH_ADDRESS + offset) + " 512");
        return reads;
    }

    CImageFile image;
    FirmwareFooter footer;
    std::uint32_t length = 0;
};

// An image that ends on a sector boundary: its sectors are read and compared block by block and
// nothing is written to them; the sectors past it are erased without a read.
TEST_F(FirmwareReflashTest, SameImageIsOnlyReadAndTheSectorsPastItErasedUnread) {
    const std::string bytes = MakeFirmwareImage(16384);
    StartCardHolding(bytes);
    OpenImage(bytes);
    Sectors changed{6};
    ASSERT_EQ(Reflash(changed), 0);
    EXPECT_EQ(changed, (Sectors{8, 9, 10}));
    EXPECT_EQ(Sent("R "), Reads(0, 16384));
    EXPECT_EQ(Sent("E "), (Lines{"E 8 8 0", "E 9 9 0", "E 10 10 0"}));
    EXPECT_TRUE(Sent("W ").empty());
    EXPECT_TRUE(Sent("C ").empty());
    EXPECT_EQ(Area(), Filled(bytes, FIRMWARE_AREA_SIZE));
    EXPECT_TRUE(notifier.Boxes().empty());
    const auto progress = notifier.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, L"Comparing flash address 0x1A00C000 ...");
    EXPECT_NE(std::find(progress.begin(), progress.end(),
                        std::make_pair(std::wstring(L"Comparing flash address 0x1A00FE00 ..."), 100)),
              progress.end());
}

// When only the sectors past the image were to be erased and one of them is refused, the card is
// told to hold the file in its image's sectors, not to have lost its firmware.
TEST_F(FirmwareReflashTest, ARefusedEraseOfASectorPastTheImageSaysTheImageIsThere) {
    const std::string bytes = MakeFirmwareImage(16384);
    StartCardHolding(bytes, Scenario{{fault::Refuse("E", 2, 9)}});
    OpenImage(bytes);
    Sectors changed;
    ASSERT_EQ(CompareFirmwareSectors(*link, image, length, changed), 0);
    UpdateReport report;
    EXPECT_EQ(RunReflashPlan(*link, image, PlanFirmwareUpdate(length, changed), footer, &report), -1);
    EXPECT_EQ(report.outcome, UpdateOutcome::Failed);
    const std::wstring state = report.FirmwareAreaState();
    EXPECT_EQ(
        state.rfind(L"The firmware area holds the file, but the sectors past it were not all erased", 0), 0u)
        << Narrow(state);
    EXPECT_EQ(Area().substr(0, bytes.size()), bytes);
    EXPECT_EQ(Sent("E "), (Lines{"E 8 8 0", "E 9 9 0"}));
}

// The image's last sector, 0xFF past the image's end, is read up to its end only where that costs
// less than rewriting it: with 20000 bytes (8 blocks in sector 8) it is rewritten without a read;
// with 40960 bytes (48 blocks) it is read whole, and a stray byte near its end, all that an older
// image left past the new one's end, has it rewritten.
TEST_F(FirmwareReflashTest, TheLastSectorIsReadOrRewrittenWhicheverCostsLess) {
    struct Row {
        const char* name;
        std::uint32_t length;
        std::uint32_t strayAt; // 0: the card holds the image and nothing else
        Lines reads;
        Sectors changed;
    };
    const Row rows[] = {
        {"8 blocks in sector 8", 20000, 0, Reads(0, 16384), {8, 9, 10}},
        {"48 blocks in sector 8", 40960, 0, Reads(0, 81920), {9, 10}},
        // Read up to the block that holds the stray byte (the 159th of the area).
        {"48 blocks and a stray byte", 40960, 81000, Reads(0, 81408), {8, 9, 10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string bytes = MakeFirmwareImage(row.length);
        std::string held = bytes;
        if (row.strayAt != 0)
            held = Filled(held, row.strayAt) + '\x12';
        StartCardHolding(held);
        OpenImage(bytes);
        Sectors changed;
        ASSERT_EQ(CompareFirmwareSectors(*link, image, length, changed), 0);
        EXPECT_EQ(Sent("R "), row.reads);
        EXPECT_EQ(changed, row.changed);
        ASSERT_EQ(RunReflashPlan(*link, image, PlanFirmwareUpdate(length, changed), footer), 0);
        EXPECT_EQ(Area(), Filled(bytes, FIRMWARE_AREA_SIZE));
        EXPECT_TRUE(notifier.Boxes().empty());
        TearDown();
        image.Close();
    }
}

TEST_F(FirmwareReflashTest, OneDifferentSectorIsTheOnlyOneErasedWrittenAndVerified) {
    const std::string bytes = MakeFirmwareImage(FIRMWARE_AREA_SIZE);
    std::string held = bytes;
    held[90000] = static_cast<char>(~held[90000]); // in sector 9
    StartCardHolding(held);
    OpenImage(bytes);
    Sectors changed;
    ASSERT_EQ(Reflash(changed), 0);
    EXPECT_EQ(changed, Sectors{9});
    EXPECT_EQ(Area(), bytes);

    const std::uint32_t first = FIRMWARE_FLASH_ADDRESS + 81920;
    const std::uint32_t end = first + 65536;
    const Lines received = Received();
    const auto start = std::find(received.begin(), received.end(), "U 79382");
    ASSERT_NE(start, received.end());
    // Nothing but reads before the plan's run: sector 9 settled at its differing block (the
    // 16th), every other sector read whole.
    EXPECT_EQ(
        std::count_if(received.begin(), start, [](const std::string& l) { return StartsWith(l, "R "); }),
        16 + 16 + 128 + 16 + 128);
    const Lines head(start, start + 3);
    EXPECT_EQ(head, (Lines{"U 79382", "P 9 9 0", "E 9 9 0"}));
    std::vector<std::uint32_t> copies;
    std::vector<std::uint32_t> verified;
    for (auto line = start; line != received.end(); ++line) {
        EXPECT_FALSE(StartsWith(*line, "E ") && *line != "E 9 9 0") << *line;
        if (StartsWith(*line, "C "))
            copies.push_back(static_cast<std::uint32_t>(std::stoul(line->substr(2))));
        if (StartsWith(*line, "R "))
            verified.push_back(static_cast<std::uint32_t>(std::stoul(line->substr(2))));
    }
    ASSERT_EQ(copies.size(), 64u);
    ASSERT_EQ(verified.size(), 128u);
    for (std::size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(copies[i], first + i * 1024);
    for (std::size_t i = 0; i < verified.size(); ++i)
        EXPECT_EQ(verified[i], first + i * 512);
    EXPECT_EQ(copies.back() + 1024, end);
    EXPECT_EQ(Lines(received.end() - 3, received.end()), (Lines{"* F", "* V", "* D"}));
    EXPECT_EQ(link->m_strFirmwareVersion, L"4.2.0");

    const auto progress = notifier.Progress();
    EXPECT_NE(std::find(progress.begin(), progress.end(),
                        std::make_pair(std::wstring(L"Unchanged sectors skipped: 6, 7, 8, 10"), -1)),
              progress.end());
    EXPECT_NE(std::find(progress.begin(), progress.end(),
                        std::make_pair(std::wstring(L"Erasing sector 9 ..."), 100)),
              progress.end());
}

// Each step says which phase it is in, so that a front end tells the phases apart without reading
// the words of the reports.
TEST_F(FirmwareReflashTest, EachStepReportsItsOwnPhase) {
    const std::string bytes = MakeFirmwareImage(20000);
    std::string held = bytes;
    held[10000] = static_cast<char>(~held[10000]); // in sector 7
    StartCardHolding(held);
    OpenImage(bytes);
    Sectors changed;
    ASSERT_EQ(Reflash(changed), 0);
    ASSERT_EQ(changed, (Sectors{7, 8, 9, 10}));
    std::vector<ProgressPhase> phases = notifier.Phases();
    phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
    EXPECT_EQ(phases, (std::vector<ProgressPhase>{ProgressPhase::Compare, ProgressPhase::Skip,
                                                  ProgressPhase::Erase, ProgressPhase::Write,
                                                  ProgressPhase::Verify, ProgressPhase::Information}));
}

// With every sector different, what follows the compare is the whole update's own traffic, line
// for line: the same erase, the same chunks with the same data lines and checksums, the same verify.
TEST_F(FirmwareReflashTest, EverySectorDifferentSendsWhatTheWholeUpdateSends) {
    const std::string bytes = MakeFirmwareImage(19900);
    const std::string old(FIRMWARE_AREA_SIZE, '\x5A');
    StartCardHolding(old);
    OpenImage(bytes);
    Sectors changed;
    ASSERT_EQ(Reflash(changed), 0);
    EXPECT_EQ(changed, (Sectors{6, 7, 8, 9, 10}));
    EXPECT_EQ(Area(), Filled(bytes, FIRMWARE_AREA_SIZE));
    Lines reflashed = Received();
    reflashed.erase(reflashed.begin(), std::find(reflashed.begin(), reflashed.end(), "U 79382"));
    // Sectors 6 and 7 were settled at their first block; the image's 7 blocks in sector 8 are
    // rewritten without a read, and the sectors past the image erased without one.
    EXPECT_EQ(Received().size() - reflashed.size(), 2u * 2u);

    TearDown();
    StartCardHolding(old);
    ASSERT_EQ(UpdateFirmware(*link, image, image.GetLength()), 0);
    EXPECT_EQ(reflashed, Received());
}

// A smaller image after a larger one: the image's sectors that differ are rewritten and every
// sector past it is erased and nothing is written to it, so that nothing of the older image stays.
TEST_F(FirmwareReflashTest, DowngradeErasesWhatLiesPastTheNewImage) {
    const std::string held = MakeFirmwareImage(140000, "5.1.0", "2026-10-01");
    // The same pattern: sectors 6 and 7 agree, sector 8 holds the older image where the new one
    // ends, 9 the rest of the older image and 10 is erased.
    const std::string bytes = MakeFirmwareImage(20000, "4.2.0", "2026-12-01");
    StartCardHolding(held);
    OpenImage(bytes);
    Sectors changed;
    ASSERT_EQ(CompareFirmwareSectors(*link, image, length, changed), 0);
    EXPECT_EQ(changed, (Sectors{8, 9, 10}));
    const FirmwarePlan plan = PlanFirmwareUpdate(length, changed);
    EXPECT_EQ(plan.emptied, (Sectors{9, 10}));
    const std::size_t compared = Received().size();
    ASSERT_EQ(RunReflashPlan(*link, image, plan, footer), 0);
    EXPECT_EQ(Area(), Filled(bytes, FIRMWARE_AREA_SIZE));
    EXPECT_EQ(link->m_strFirmwareVersion, L"4.2.0");
    const Lines received = Received();
    Lines erased;
    for (std::size_t i = compared; i < received.size(); ++i) {
        if (StartsWith(received[i], "E "))
            erased.push_back(received[i]);
        // Nothing is written or read back past the image.
        if (StartsWith(received[i], "C ") || StartsWith(received[i], "R ")) {
            EXPECT_LT(std::stoul(received[i].substr(2)), FIRMWARE_FLASH_ADDRESS + 81920u) << received[i];
        }
    }
    EXPECT_EQ(erased, (Lines{"E 8 8 0", "E 9 9 0", "E 10 10 0"}));
}

TEST_F(FirmwareReflashTest, AFailedCompareReadWritesNothingAndSaysWhy) {
    const std::string bytes = MakeFirmwareImage(20000);
    std::string held = bytes;
    held[100] = 0; // sector 6 differs: only the failed read keeps it from being written
    struct Row {
        const char* name;
        cardsim::FaultRule fault;
        std::wstring box; // the last box
    };
    const Row rows[] = {
        {"a block whose checksum never agrees", fault::CorruptChecksum(5, 3),
         L"Read error at 0x1A00E600\nRECV CRC attempts limit error"},
        {"a read the card refuses", fault::Refuse("R", 5, 19), L"Read error at 0x1A00E600\n"},
        {"no answer", fault::Drop("R", 5), L"Read error at 0x1A00E600\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCardHolding(held, Scenario{{row.fault}});
        OpenImage(bytes);
        notifier.Clear();
        Sectors changed;
        EXPECT_EQ(CompareFirmwareSectors(*link, image, length, changed), -1);
        const Lines received = Received();
        EXPECT_TRUE(std::none_of(received.begin(), received.end(), ChangesFlash));
        EXPECT_EQ(Area(), Filled(held, FIRMWARE_AREA_SIZE));
        const auto boxes = notifier.Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text.substr(0, row.box.size()), row.box);
        EXPECT_EQ(boxes.back().caption, L"ISP Update");
        TearDown();
        image.Close();
    }
}

// A block that passes the checksum but whose bytes are not the image's (two bytes swapped, the
// sum unchanged) counts as a difference: the sector is written rather than skipped.
TEST_F(FirmwareReflashTest, WrongBytesInACompareReadMeanTheSectorIsWritten) {
    const std::string bytes = MakeFirmwareImage(8000);
    std::uint8_t swapped[UU_MAX_LINE_BYTES];
    std::copy(bytes.begin(), bytes.begin() + UU_MAX_LINE_BYTES, swapped);
    std::swap(swapped[0], swapped[1]);
    char line[UU_LINE_BUFFER];
    UuEncodeLine(swapped, line, UU_MAX_LINE_BYTES);
    StartCardHolding(bytes, Scenario{{fault::Replace("R", 1, 1, std::string(line) + "\r\n")}});
    OpenImage(bytes);
    Sectors changed;
    ASSERT_EQ(Reflash(changed), 0);
    EXPECT_EQ(changed, (Sectors{6, 7, 8, 9, 10}));
    EXPECT_EQ(Area(), Filled(bytes, FIRMWARE_AREA_SIZE));
    EXPECT_TRUE(notifier.Boxes().empty());
}

} // namespace
