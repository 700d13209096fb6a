// The firmware update against the simulated card: the erase, write, verify and
// information phases, their command lines, limits, failures and boxes.
#include "link/platform.h"
#include "link/system_error.h"
#include "link/text.h"
#include "loopback/loopback_fixture.h"
#include "protocol/uu_codec.h"
#include "support/firmware_image.h"
#include "update/firmware_reflash.h"
#include "update/firmware_update.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using cardsim::Scenario;
namespace fault = cardsim::fault;
using Lines = std::vector<std::string>;

// A data line of a 512-byte block: 45 bytes ("M", 61 characters) or the last 17 ("1", 25).
bool IsDataLine(const std::string& line) {
    return (line.size() == 61 && line[0] == 'M') || (line.size() == 25 && line[0] == '1');
}

// The received lines without the data lines and checksums the tool sends.
Lines Commands(const Lines& lines) {
    Lines out;
    for (const std::string& line : lines) {
        const bool number = !line.empty() && std::all_of(line.begin(), line.end(), ::isdigit);
        if (!IsDataLine(line) && !number)
            out.push_back(line);
    }
    return out;
}

std::size_t CountOf(const Lines& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class FirmwareUpdateTest : public LoopbackTest {
protected:
    // Opens an image file of the given bytes for the update.
    void OpenImage(const std::string& bytes) {
        std::wstring failure;
        ASSERT_TRUE(image.Open(Widen(WriteTestFile("image.bin", bytes)), failure)) << Narrow(failure);
    }

    int Update() { return UpdateFirmware(*link, image, image.GetLength()); }

    // The card's flash from the start of the firmware area.
    std::string Flash(std::size_t count) {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(card->ReadMemory(FIRMWARE_FLASH_ADDRESS, count, bytes));
        return std::string(bytes.begin(), bytes.end());
    }

    std::vector<std::wstring> BoxTexts() {
        std::vector<std::wstring> texts;
        for (const auto& box : notifier.Boxes()) {
            EXPECT_EQ(box.caption.find(L"WSA Error") == 0 ? L"" : box.caption,
                      box.caption.find(L"WSA Error") == 0 ? L"" : L"ISP Update");
            texts.push_back(box.text);
        }
        return texts;
    }

    // Every line the card has received, once no more are on their way (the tool's last answer
    // to a read-back block draws no reply, so it may still be travelling when a call returns).
    Lines Received() {
        std::size_t count = card->ReceivedLines().size();
        while (card->WaitForReceived(count + 1, std::chrono::milliseconds(50)))
            ++count;
        return card->ReceivedLines();
    }

    CImageFile image;
};

TEST_F(FirmwareUpdateTest, SmallImageRunsEveryPhaseWithItsExactLines) {
    StartCard();
    const std::string bytes = MakeFirmwareImage(1000, "4.2.0", "2026-12-01");
    OpenImage(bytes);
    ASSERT_EQ(Update(), 0);

    // Every sector of the area is erased, whatever the image's size.
    const Lines expected = {"U 79382",
                            "P 6 6 0",
                            "E 6 6 0",
                            "U 79382",
                            "P 7 7 0",
                            "E 7 7 0",
                            "U 79382",
                            "P 8 8 0",
                            "E 8 8 0",
                            "U 79382",
                            "P 9 9 0",
                            "E 9 9 0",
                            "U 79382",
                            "P 10 10 0",
                            "E 10 10 0", // erase
                            "U 79382",
                            "W 536870912 512",
                            "W 536871424 512",
                            "P 0 10 0",                   // write
                            "C 436256768 536870912 1024", //
                            "U 79382",
                            "R 436256768 512",
                            "OK",
                            "R 436257280 512",
                            "OK", // verify
                            "* F",
                            "* V",
                            "* D"};
    const Lines received = Received();
    EXPECT_EQ(Commands(received), expected);
    // Two blocks of 12 data lines each, each block followed by its checksum.
    EXPECT_EQ(std::count_if(received.begin(), received.end(), IsDataLine), 24);

    // The image, then 0xFF up to the end of its last block.
    EXPECT_EQ(Flash(1024), bytes + std::string(24, '\xFF'));
    EXPECT_EQ(link->m_strFirmwareVersion, L"4.2.0");
    EXPECT_EQ(link->m_strFirmwareDate, L"2026-12-01");
    EXPECT_TRUE(notifier.Boxes().empty());

    const std::vector<std::pair<std::wstring, int>> progress = {
        {L"Erasing sector 6 ...", 20},
        {L"Erasing sector 7 ...", 40},
        {L"Erasing sector 8 ...", 60},
        {L"Erasing sector 9 ...", 80},
        // The last sector's 100 waits for its erase.
        {L"Erasing sector 10 ...", -1},
        {L"Erasing sector 10 ...", 100},
        {L"Writting flash address 0x1A00C000 ...", 102},
        // The last chunk held two blocks: the next chunk's line shows before the end is found.
        {L"Writting flash address 0x1A00C400 ...", 202},
        {L"Verifying flash address 0x1A00C000 ...", 51},
        {L"Verifying flash address 0x1A00C200 ...", 102},
        {L"Verifying flash address 0x1A00C400 ...", 151},
        {L"Update firmware information ...", -1},
    };
    EXPECT_EQ(notifier.Progress(), progress);
}

TEST_F(FirmwareUpdateTest, ChunksOfTwoBlocksThenOneAreCopiedAfterAFullPrepare) {
    StartCard();
    const std::string bytes = MakeFirmwareImage(1536);
    OpenImage(bytes);
    ASSERT_EQ(WriteFirmware(*link, image), 0);
    const Lines expected = {"U 79382",
                            "W 536870912 512",
                            "W 536871424 512",
                            "P 0 10 0",
                            "C 436256768 536870912 1024",
                            "W 536870912 512",
                            "P 0 10 0",
                            "C 436257792 536870912 512"};
    EXPECT_EQ(Commands(Received()), expected);
    EXPECT_EQ(Flash(1536), bytes);
}

// A smaller image after a larger one: nothing of the older image stays past the new one, and the
// card finds the new image's information at the end of what it holds.
TEST_F(FirmwareUpdateTest, DowngradeLeavesOnlyTheNewImageInTheArea) {
    StartCard({}, kRoomyTiming);
    const std::string older = MakeFirmwareImage(150000, "5.1.0", "2026-10-01");
    ASSERT_TRUE(
        card->StoreMemory(FIRMWARE_FLASH_ADDRESS, std::vector<std::uint8_t>(older.begin(), older.end())));
    const std::string bytes = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    OpenImage(bytes);
    ASSERT_EQ(Update(), 0);
    EXPECT_TRUE(notifier.Boxes().empty());
    EXPECT_EQ(Flash(FIRMWARE_AREA_SIZE), bytes + std::string(FIRMWARE_AREA_SIZE - bytes.size(), '\xFF'));
    EXPECT_EQ(link->m_strFirmwareVersion, L"4.2.0");
    EXPECT_EQ(link->m_strFirmwareDate, L"2026-12-01");
}

// The erase on its own: sectors 6 to the last, each with its own unlock, prepare and erase.
TEST_F(FirmwareUpdateTest, EraseTakesEachSectorInTurn) {
    const struct {
        std::size_t size;
        Lines erased;
    } cases[] = {
        {8192, {"E 6 6 0"}},
        {8193, {"E 6 6 0", "E 7 7 0"}},
        {16385, {"E 6 6 0", "E 7 7 0", "E 8 8 0"}},
        {212992, {"E 6 6 0", "E 7 7 0", "E 8 8 0", "E 9 9 0", "E 10 10 0"}},
    };
    StartCard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        card->ClearLog();
        notifier.Clear();
        ASSERT_EQ(EraseFirmwareArea(*link, LastFirmwareSector(c.size)), 0);
        // Every sector gets its own unlock, prepare and erase, in increasing order.
        Lines expected;
        for (const std::string& erase : c.erased) {
            expected.push_back("U 79382");
            std::string prepare = erase;
            prepare[0] = 'P'; // "E s s 0" becomes "P s s 0"
            expected.push_back(prepare);
            expected.push_back(erase);
        }
        EXPECT_EQ(Received(), expected);
        EXPECT_EQ(notifier.Progress().back().second, 100);
    }
    EXPECT_EQ(EraseFirmwareArea(*link, 5), -1);
    EXPECT_EQ(EraseFirmwareArea(*link, 11), -1);
}

TEST_F(FirmwareUpdateTest, ImageTooLongIsRefusedBeforeAnythingIsSent) {
    StartCard();
    OpenImage(MakeFirmwareImage(212993));
    card->ClearLog();
    EXPECT_EQ(Update(), -1);
    EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{L"Too long file"});
    EXPECT_TRUE(Received().empty());
}

TEST_F(FirmwareUpdateTest, WriteResendsABlockAtMostTwice) {
    const std::string bytes = MakeFirmwareImage(1000);
    {
        SCOPED_TRACE("two RESEND then OK, on the short last block");
        StartCard(Scenario{{fault::Resend(2, 2)}});
        OpenImage(bytes);
        ASSERT_EQ(WriteFirmware(*link, image), 0);
        const Lines received = Received();
        EXPECT_EQ(CountOf(received, "W 536871424 512"), 1u);
        EXPECT_EQ(std::count_if(received.begin(), received.end(), IsDataLine), 12 + 3 * 12);
        EXPECT_EQ(Flash(1024), bytes + std::string(24, '\xFF'));
        EXPECT_TRUE(notifier.Boxes().empty());
        TearDown();
    }
    {
        SCOPED_TRACE("a third RESEND fails");
        StartCard(Scenario{{fault::Resend(1, 3)}});
        OpenImage(bytes);
        EXPECT_EQ(WriteFirmware(*link, image), -1);
        EXPECT_EQ(BoxTexts(),
                  std::vector<std::wstring>{L"Write error at 0x1A00C000\nSEND CRC attempts limit error"});
        EXPECT_EQ(CountOf(Received(), "W 536870912 512"), 1u);
        EXPECT_EQ(CountOf(Received(), "C 436256768 536870912 1024"), 0u);
    }
}

TEST_F(FirmwareUpdateTest, VerifyAsksForABadBlockAtMostTwice) {
    const std::string bytes = MakeFirmwareImage(1000);
    const struct {
        int corrupted;
        int result;
        Lines answers;
        std::vector<std::wstring> boxes;
    } cases[] = {
        {2, 0, {"RESEND", "RESEND", "OK", "OK"}, {}},
        {3, -1, {"RESEND", "RESEND", "OK"}, {L"Verify error\nRECV CRC attempts limit error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corrupted);
        StartCard(Scenario{{fault::CorruptChecksum(1, c.corrupted)}});
        card->StoreMemory(FIRMWARE_FLASH_ADDRESS, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        card->StoreMemory(FIRMWARE_FLASH_ADDRESS + 1000, std::vector<std::uint8_t>(24, 0xFF));
        OpenImage(bytes);
        EXPECT_EQ(VerifyFirmware(*link, image), c.result);
        Lines answers;
        for (const std::string& line : Received())
            if (line == "OK" || line == "RESEND")
                answers.push_back(line);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(CountOf(Received(), "R 436256768 512"), 1u);
        EXPECT_EQ(BoxTexts(), c.boxes);
        TearDown();
        notifier.Clear();
    }
}

TEST_F(FirmwareUpdateTest, VerifyReportsTheFirstDifferingAddress) {
    StartCard();
    const std::string bytes = MakeFirmwareImage(1000);
    std::vector<std::uint8_t> flash(bytes.begin(), bytes.end());
    flash.resize(1024, 0xFF);
    flash[512 + 5] ^= 0x01;
    flash[512 + 9] ^= 0x01;
    card->StoreMemory(FIRMWARE_FLASH_ADDRESS, flash);
    OpenImage(bytes);
    EXPECT_EQ(VerifyFirmware(*link, image), -1);
    EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{L"Verify error at 0x1A00C205"});

    // The filler counts too: flash past the image's end must read 0xFF.
    notifier.Clear();
    flash[512 + 5] ^= 0x01;
    flash[512 + 9] ^= 0x01;
    flash[1010] = 0x00;
    card->StoreMemory(FIRMWARE_FLASH_ADDRESS, flash);
    EXPECT_EQ(VerifyFirmware(*link, image), -1);
    EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{L"Verify error at 0x1A00C3F2"});
}

TEST_F(FirmwareUpdateTest, ReadBackBlockOfAnyOtherSizeIsAskedAgain) {
    const std::string bytes = MakeFirmwareImage(1000);
    // The block's last line carries 45 bytes or 16 in place of 17, with a checksum that covers
    // exactly what the lines carry: only the byte count tells the block is wrong.
    for (const int lastLine : {45, 16}) {
        SCOPED_TRACE(lastLine);
        std::uint8_t line[45];
        std::memcpy(line, bytes.data() + 495, 17);
        std::memset(line + 17, 0x41, 28);
        char encoded[UU_LINE_BUFFER];
        int sum = UuEncodeLine(line, encoded, lastLine);
        for (int i = 0; i < 495; ++i)
            sum += static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
        StartCard(Scenario{{fault::Replace("R", 1, 12, std::string(encoded) + "\r\n"),
                            fault::Replace("R", 1, 13, std::to_string(sum) + "\r\n")}});
        card->StoreMemory(FIRMWARE_FLASH_ADDRESS, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        card->StoreMemory(FIRMWARE_FLASH_ADDRESS + 1000, std::vector<std::uint8_t>(24, 0xFF));
        OpenImage(bytes);
        EXPECT_EQ(VerifyFirmware(*link, image), 0);
        Lines answers;
        for (const std::string& received : Received())
            if (received == "OK" || received == "RESEND")
                answers.push_back(received);
        EXPECT_EQ(answers, (Lines{"RESEND", "OK", "OK"}));
        TearDown();
    }
}

TEST_F(FirmwareUpdateTest, ChecksumLineMustBeAWholeNumber) {
    const std::string bytes = MakeFirmwareImage(512);
    std::vector<std::uint8_t> flash(bytes.begin(), bytes.end());
    int sum = 0;
    for (std::uint8_t b : flash)
        sum += b;
    StartCard(Scenario{{fault::Replace("R", 1, 13, std::to_string(sum) + "junk\r\n")}});
    card->StoreMemory(FIRMWARE_FLASH_ADDRESS, flash);
    OpenImage(bytes);
    EXPECT_EQ(VerifyFirmware(*link, image), 0);
    EXPECT_EQ(CountOf(Received(), "RESEND"), 1u);
}

TEST_F(FirmwareUpdateTest, FirmwareInfoWaitsOnEveryPath) {
    const struct {
        const char* name;
        cardsim::FaultRule rule;
        int boxes; // the link's own transport box, then the update's
        std::wstring lastError;
        std::wstring detail; // in the update's box
    } cases[] = {
        {"refused", fault::Refuse("* F", 1, 1), 1, L"UPDATE FIRMWARE INFO error code 1\r\n",
         L"UPDATE FIRMWARE INFO error code 1"},
        {"unanswered", fault::Drop("* F", 1), 2, L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCard(Scenario{{c.rule}});
        OpenImage(MakeFirmwareImage(600));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Update(), -1);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(FIRMWARE_INFO_WAIT_MS));
        const Lines commands = Commands(Received());
        EXPECT_EQ(commands.back(), "* F");
        EXPECT_EQ(CountOf(commands, "* V") + CountOf(commands, "* D"), 0u);
        const auto boxes = notifier.Boxes();
        ASSERT_EQ(static_cast<int>(boxes.size()), c.boxes);
        // The image is in the flash: the box says so, with the card's detail.
        const std::wstring detail = c.detail.empty() ? boxes[0].text : c.detail;
        EXPECT_EQ(boxes.back().text, L"The firmware was written and verified, but the card did not take its "
                                     L"new firmware information (the information command failed):\n" +
                                         detail + L"\nRun the update again.");
        EXPECT_EQ(boxes.back().caption, L"ISP Update");
        if (!c.lastError.empty()) {
            EXPECT_EQ(link->LastError(), c.lastError);
        }
        TearDown();
        notifier.Clear();
    }
}

TEST_F(FirmwareUpdateTest, TransportFailureMidWriteQuotesTheFailure) {
    StartCard(Scenario{{fault::Drop("W", 3)}});
    OpenImage(MakeFirmwareImage(1536));
    link->RecordFailure(Outcome::Refused, L"an earlier detail");
    EXPECT_EQ(WriteFirmware(*link, image), -1);
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption.rfind(L"WSA Error", 0), 0u);
    EXPECT_EQ(boxes[1].text, L"Write error at 0x1A00C400\n" + boxes[0].text);
    EXPECT_EQ(boxes[1].caption, L"ISP Update");
}

TEST_F(FirmwareUpdateTest, MisbehavingCardEndsThePhaseWithItsBox) {
    const std::wstring timedOut = SystemErrorText(platform::TimeoutErrorCode());
    const struct {
        const char* name;
        cardsim::FaultRule rule;
        std::size_t size;
        std::vector<std::wstring> boxes;
    } cases[] = {
        {"erase of the second sector refused",
         fault::Refuse("E", 2, 9),
         8193,
         {L"Erase sector 7 failed\nERASE error code 9\r\nSector 7"}},
        {"copy of the second chunk refused",
         fault::Refuse("C", 2, 4),
         2048,
         {L"Write error at 0x1A00C400\nCOPY FLASH error code 4\r\nFLASH addr 0x1A00C400 RAM addr 0x20000000 "
          L"count "
          L"1024"}},
        {"checksum answered otherwise",
         fault::Replace("checksum", 1, 0, "BAD\r\n"),
         600,
         {L"Write error at 0x1A00C000\nSEND CRC error code BAD\r\n"}},
        {"copy answered late",
         fault::Delay("C", 1, 2 * kRoomyTimeoutMs),
         600,
         {timedOut, L"Write error at 0x1A00C000\n" + timedOut}},
        {"read-back refused",
         fault::Refuse("R", 1, 14),
         600,
         {L"Verify error\nREAD error code 14\r\nAddr 0x1A00C000 count 512"}},
        {"read-back line missing", fault::Drop("R", 1, 12), 600, {timedOut, L"Verify error\n" + timedOut}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCard(Scenario{{c.rule}}, kRoomyTiming);
        OpenImage(MakeFirmwareImage(c.size));
        EXPECT_EQ(Update(), -1);
        EXPECT_EQ(BoxTexts(), c.boxes);
        // A sector whose erase failed is never shown as done (sector 7 is the second of two).
        for (const auto& [text, percent] : notifier.Progress()) {
            if (text == L"Erasing sector 7 ...") {
                EXPECT_LT(percent, 100);
            }
        }
        const Lines commands = Commands(Received());
        EXPECT_EQ(CountOf(commands, "* F"), 0u);
        // Only the firmware sectors are ever erased or prepared alone.
        for (const std::string& line : commands) {
            if (line[0] == 'E' || (line[0] == 'P' && line != "P 0 10 0")) {
                EXPECT_GE(std::stoi(line.substr(2)), FIRST_FIRMWARE_SECTOR) << line;
            }
        }
        TearDown();
        notifier.Clear();
    }
}

// A failure in the middle of an update says what the card now holds, and the re-flash of what
// differs finishes the job from there.
TEST_F(FirmwareUpdateTest, FailureSaysWhatTheCardHoldsAndOnlyChangedFinishesTheJob) {
    struct Row {
        const char* name;
        cardsim::FaultRule rule;
        UpdateStage stage;
        std::wstring state;  // the start of what the report says the card holds
        bool finish = false; // finish the job afterwards (a whole compare read: one row is enough)
    };
    const Row rows[] = {
        {"unlock refused before the first erase", fault::Refuse("U", 1, 3), UpdateStage::Erase,
         L"Nothing was erased or written; the card keeps its firmware."},
        {"third erase unanswered", fault::Drop("E", 3), UpdateStage::Erase,
         L"Sectors 6 to 7 of the firmware area were erased and sector 8 may be; nothing new was written "
         L"and the old firmware is gone.",
         true},
        {"erase of the last sector refused", fault::Refuse("E", 5, 9), UpdateStage::Erase,
         L"Sectors 6 to 9 of the firmware area were erased and sector 10 may be;"},
        {"copy unanswered", fault::Drop("C", 2), UpdateStage::Load,
         L"The firmware area is erased and partly written; the old firmware is gone."},
        {"read-back unanswered", fault::Drop("R", 2), UpdateStage::Verify,
         L"The new firmware is written but its check did not finish; the old firmware is gone."},
    };
    const std::string older = MakeFirmwareImage(100000, "5.1.0", "2026-10-01");
    const std::string bytes = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        notifier.Clear();
        StartCard(Scenario{{row.rule}}, row.finish ? kRoomyTiming : LinkTiming{0, 0, 1, RECEIVE_TIMEOUT_MS});
        ASSERT_TRUE(
            card->StoreMemory(FIRMWARE_FLASH_ADDRESS, std::vector<std::uint8_t>(older.begin(), older.end())));
        OpenImage(bytes);
        UpdateReport report;
        EXPECT_EQ(UpdateFirmware(*link, image, image.GetLength(), &report), -1);
        EXPECT_EQ(report.outcome, UpdateOutcome::Failed);
        EXPECT_EQ(report.stage, row.stage);
        const std::wstring state = report.FirmwareAreaState();
        EXPECT_EQ(state.substr(0, row.state.size()), row.state) << Narrow(state);
        // A card that was changed is told how to finish the job.
        EXPECT_EQ(state.find(L"vx418ctl update-firmware FILE --only-changed") != std::wstring::npos,
                  report.sectorsErased > 0 || report.eraseInDoubt || report.stage != UpdateStage::Erase);
        // A sector whose erase failed never reads 100 %.
        for (const auto& [text, percent] : notifier.Progress()) {
            EXPECT_FALSE(text.rfind(L"Erasing", 0) == 0 && percent == 100 && row.stage == UpdateStage::Erase)
                << Narrow(text);
        }

        if (!row.finish) {
            TearDown();
            image.Close();
            continue;
        }
        // What finishes the job: the compare, then the plan of what differs; when no sector of the
        // image differs, the sectors past it are erased and the card's firmware information is
        // taken again only when it is behind.
        std::vector<int> changed;
        ASSERT_EQ(CompareFirmwareSectors(*link, image, static_cast<std::uint32_t>(bytes.size()), changed), 0);
        const FirmwarePlan plan = PlanFirmwareUpdate(static_cast<std::uint32_t>(bytes.size()), changed);
        FirmwareFooter footer;
        ASSERT_EQ(CheckFirmwareFooter(image, footer), FooterCheck::Ok);
        ASSERT_EQ(RunReflashPlan(*link, image, plan, footer), 0);
        EXPECT_EQ(Flash(FIRMWARE_AREA_SIZE), bytes + std::string(FIRMWARE_AREA_SIZE - bytes.size(), '\xFF'));
        EXPECT_EQ(link->m_strFirmwareVersion, L"4.2.0");
        TearDown();
        image.Close();
    }
}

} // namespace
