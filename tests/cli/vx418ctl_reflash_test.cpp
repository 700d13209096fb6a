// vx418ctl's update commands when the card may already hold the file:
// update-firmware --only-changed (compare, then only the differing sectors) and
// --skip-same on both update commands, against the simulated card.
#include "cardsim/card_simulator.h"
#include "cli/ctl_process.h"
#include "support/test_card.h"
#include "update/firmware_footer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs vx418ctl as a program against a simulated card and checks its exit code, both output
// streams and the command lines the card received. A test builds an image, preloads the card's
// flash with it or with a slightly altered copy, starts the card under a chosen identity, and runs
// one update command. What was written is judged from the card's log of received lines and, in
// some tests, by reading the flash area back. StartCard has to come before the other helpers that
// touch the card, since they take the port, the memory and the log from it. Offsets in an image
// are offsets from kFlashArea: sectors 6 and 7 take 8 KiB each, and sectors 8 to 10 share the
// remaining 196608 bytes.
constexpr std::uint32_t kFlashArea = 0x1A00C000;
constexpr std::size_t kAreaSize = 212992;

// The footer is laid over the last bytes of the pattern, so the length must be at least the
// footer's. Version and date are what --skip-same and the final check hold against the card's
// report.
std::vector<std::uint8_t> Image(std::size_t length, const std::string& version = "4.2.0",
                                const std::string& date = "2026-12-01") {
    const std::string footer = FormatFirmwareFooter("VX-418", "MAIN", version, date);
    std::vector<std::uint8_t> bytes(length);
    // 253 is 11 * 23, so the pattern repeats every 23 bytes with values from 5 to 247. It never
    // gives 0xFF, so no pattern byte can be mistaken for erased flash.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 11 + 5) % 253);
    std::copy(footer.begin(), footer.end(), bytes.end() - static_cast<std::ptrdiff_t>(footer.size()));
    return bytes;
}

// Byte code with a USERCODE record for version 12.
std::vector<std::uint8_t> ByteCode() {
    std::vector<std::uint8_t> code(2000, 0x22);
    const std::uint8_t magic[] = {'J', 'A', 'M', 1};
    std::copy(std::begin(magic), std::end(magic), code.begin());
    // The literal is split because an octal escape takes up to three digits: joined, "\000000012"
    // would swallow two zeros of the number into the NUL.
    const char record[] = "\0USERCODE\0"
                          "00000012";
    // sizeof counts the closing NUL too, so 19 bytes are copied: NUL, the 8 letters, NUL, the 8
    // digits, NUL.
    std::copy(record, record + sizeof record, code.begin() + 1500);
    return code;
}

bool StartsWith(const std::string& line, const char* prefix) {
    // rfind with position 0 can match only at the start, so the rest of the line is not searched.
    return line.rfind(prefix, 0) == 0;
}

// Each test gets its own fixture with no card running. A test with several rows calls StartCard
// once per row, which replaces the card and so starts again with an empty log of received lines.
class CtlReflashTest : public ::testing::Test {
protected:
    // Starts the card with the given identity and firmware area (filled up with 0xFF).
    void StartCard(const cardsim::CardIdentity& identity, std::vector<std::uint8_t> area = {},
                   std::vector<cardsim::FaultRule> faults = {}) {
        // The previous card is stopped before its replacement starts, so that two never run side
        // by side.
        if (card)
            card->Stop();
        cardsim::CardSimulatorOptions options = TestCardOptions();
        options.initial.identity = identity;
        options.scenario.rules = std::move(faults);
        std::string error;
        card = StartTestCard(error, std::move(options));
        // ASSERT_TRUE returns from the function it stands in, which is why this helper has to
        // return void.
        ASSERT_TRUE(card) << error;
        // An image shorter than the area is followed by 0xFF, the state of erased flash, so a test
        // can pass just the bytes it cares about.
        area.resize(kAreaSize, 0xFF);
        ASSERT_TRUE(card->StoreMemory(kFlashArea, area));
    }
    void TearDown() override {
        if (card)
            card->Stop();
    }
    CtlResult Ctl(std::vector<std::string> args) const { return RunCtlWithCard(std::move(args)); }
    CtlResult RunCtlWithCard(std::vector<std::string> args, std::function<bool()> interruptWhen = {}) const {
        // The card options go after the test's own arguments, which keeps the command and global
        // options such as --json in front. Local port 0 lets the system pick a free port.
        for (const char* arg : {"--mac", "02:11:22:33:44:55", "--ip", kTestCardAddress, "--local-port", "0"})
            args.emplace_back(arg);
        args.emplace_back("--card-port");
        args.emplace_back(std::to_string(card->Port()));
        return RunCtl(args, std::move(interruptWhen));
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        // The stream is closed when this function returns, so the file is complete before the
        // program that reads it is started.
        const std::string path = folder.File(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::vector<std::uint8_t> Area() const {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(card->ReadMemory(kFlashArea, kAreaSize, bytes));
        return bytes;
    }
    // The prefixes carry a trailing space where the command word must match whole: "E " finds "E 7
    // 7 0" but not "* E", which starts with an asterisk.
    std::vector<std::string> Sent(const char* prefix) const {
        std::vector<std::string> lines;
        for (const std::string& line : card->ReceivedLines())
            if (StartsWith(line, prefix))
                lines.push_back(line);
        return lines;
    }
    // Erase, write to RAM and copy to flash are the three commands looked for. The hardware
    // update's "* E" is not among them, so a test of that command has to check it separately.
    bool AnythingWritten() const { return !Sent("E ").empty() || !Sent("W ").empty() || !Sent("C ").empty(); }

    // Identity fields not set here keep the simulator's defaults.
    static cardsim::CardIdentity Running(const char* version, const char* date, const char* hardware = "2") {
        cardsim::CardIdentity identity;
        identity.firmwareVersion = version;
        identity.firmwareDate = date;
        identity.hardwareVersion = hardware;
        return identity;
    }

    std::unique_ptr<cardsim::CardSimulator> card;
    TempFolder folder;
};

// The card's area already is the image (one that ends on a sector boundary): nothing is written,
// the sectors past the image are erased without a read, and the firmware information is taken
// again only when the card reports other than the footer.
TEST_F(CtlReflashTest, OnlyChangedWithTheSameImageWritesNothing) {
    const std::vector<std::uint8_t> bytes = Image(16384);
    const std::string image = Write("fw.bin", bytes);
    struct Row {
        const char* name;
        cardsim::CardIdentity identity;
        std::vector<cardsim::FaultRule> faults;
        // Whether "* F", the command that stores version and date on the card, is expected exactly
        // once or not at all.
        bool informationSent;
        int exitCode;
        const char* err; // expected within standard error, when not empty
    };
    const Row rows[] = {
        {"the card reports the footer's version and date", Running("4.2.0", "2026-12-01"), {}, false, 0, ""},
        {"an earlier update stopped before its last step", Running("3.1.0", "2026-11-02"), {}, true, 0, ""},
        // The information command answers success, but the card still reports its old version.
        {"the card does not take the information",
         Running("3.1.0", "2026-11-02"),
         {cardsim::fault::Refuse("* F", 1, 0)},
         true,
         5,
         "Firmware update: The firmware area matches the file, but the card now reports version 3.1.0 "
         "[2026-11-02], not the file's 4.2.0 [2026-12-01]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCard(row.identity, bytes, row.faults);
        const CtlResult result = Ctl({"update-firmware", image, "--only-changed", "--yes"});
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        // An empty expected text is found at position 0, so rows without a message pass here.
        EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Firmware update: Already up to date: no sector differs"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("Comparing flash address 0x1A00C000 ..."), std::string::npos) << result.err;
        EXPECT_TRUE(Sent("W ").empty());
        EXPECT_TRUE(Sent("C ").empty());
        // Sectors past the image are erased one command at a time, in rising order. Sectors 6 and
        // 7 must not appear, as they already match.
        EXPECT_EQ(Sent("E "), (std::vector<std::string>{"E 8 8 0", "E 9 9 0", "E 10 10 0"}));
        // Addresses go out in decimal: 0x1A00C000 is 436256768. The image is 16384 bytes in blocks
        // of 512, which makes 32 reads. Sector 8 starts at 436273152, which has the same prefix,
        // so a read there would raise the count.
        EXPECT_EQ(Sent("R 4362").size(), 32u); // sectors 6 and 7, nothing past them
        EXPECT_EQ(Sent("* F").size(), row.informationSent ? 1u : 0u);
        EXPECT_NE(result.out.find("Sectors written: none; left as they were: 6, 7; erased past the image: 8, "
                                  "9, 10\nFirmware version "),
                  std::string::npos)
            << result.out;
    }
}

TEST_F(CtlReflashTest, OnlyChangedWritesTheDifferingSectorAndLeavesTheOthers) {
    // 40960 bytes end 24576 bytes into sector 8, so that sector counts as part of the image and is
    // compared, while 9 and 10 lie wholly past it.
    const std::vector<std::uint8_t> bytes = Image(40960);
    std::vector<std::uint8_t> held = bytes;
    // Offset 9000 falls between 8192 and 16383, the range of sector 7, at address 0x1A00E328. A
    // single flipped bit must be enough to have the sector rewritten.
    held[9000] ^= 0x01; // sector 7
    StartCard(Running("3.1.0", "2026-11-02"), held);
    const CtlResult result =
        Ctl({"--json", "update-firmware", Write("fw.bin", bytes), "--only-changed", "--yes"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::uint8_t> expected = bytes;
    // Past the image the area must read as erased, both in the tail of sector 8 and in sectors 9
    // and 10.
    expected.resize(kAreaSize, 0xFF);
    EXPECT_EQ(Area(), expected);
    EXPECT_EQ(Sent("E "), (std::vector<std::string>{"E 7 7 0", "E 9 9 0", "E 10 10 0"}));
    for (const char* line :
         {"Comparing flash address 0x1A00C000 ...", "Unchanged sectors skipped: 6, 8",
          "Erasing sector 10 ...  100 %", "Writting flash address 0x1A00E000 ...",
          "Verifying flash address 0x1A00FE00 ...  100 %", "Firmware update: Update successful"})
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    // The last block verified is 0x1A00FE00, 512 bytes before sector 8 begins. Verifying on from
    // there would mean that an unchanged sector was read again.
    EXPECT_EQ(result.err.find("Verifying flash address 0x1A010000"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("\"sectors_written\":[7],\"sectors_unchanged\":[6,8],"
                              "\"sectors_erased_past_image\":[9,10]"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"firmware_version\":\"4.2.0\""), std::string::npos) << result.out;
}

TEST_F(CtlReflashTest, AFailedCompareReadWritesNothing) {
    const std::vector<std::uint8_t> bytes = Image(20000);
    std::vector<std::uint8_t> held = bytes;
    // The first block already shows that sector 6 differs, so the compare goes straight on to
    // sector 7 and the failing read is the one at 0x1A00E000. One sector known to differ must
    // still not be written, because writing waits until the whole compare has finished.
    held[0] ^= 0x01;
    // The settings block is the card's first block read back; the compare's second block fails.
    StartCard(Running("3.1.0", "2026-11-02"), held, {cardsim::fault::CorruptChecksum(3, 3)});
    const CtlResult result = Ctl({"update-firmware", Write("fw.bin", bytes), "--only-changed", "--yes"});
    EXPECT_EQ(result.exitCode, 5) << result.err;
    EXPECT_NE(result.err.find("ISP Update: Read error at 0x1A00E000 / RECV CRC attempts limit error"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Firmware update: The comparison with the card's firmware area did not "
                              "finish. Nothing was written to the card."),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(AnythingWritten());
    EXPECT_TRUE(Sent("U ").empty());
    // Padded the way StartCard padded it, so that the whole area can be compared, altered byte
    // included.
    held.resize(kAreaSize, 0xFF);
    EXPECT_EQ(Area(), held);
}

TEST_F(CtlReflashTest, CtrlCDuringTheCompareWritesNothing) {
    // The card holds the image, so that the compare reads the whole area and the stop meets it.
    const std::vector<std::uint8_t> bytes = Image(kAreaSize);
    StartCard(Running("3.1.0", "2026-11-02"), bytes);
    // The stop is asked for once three flash blocks were requested out of 416 (212992 / 512),
    // which leaves the compare far from its end when the signal arrives.
    const auto comparing = [&] { return Sent("R 4362").size() >= 3; }; // flash from 0x1A00C000 on
    const CtlResult result =
        RunCtlWithCard({"update-firmware", Write("fw.bin", bytes), "--only-changed", "--yes"}, comparing);
    // Where the environment cannot deliver an interrupt the test is skipped, since the run would
    // then go through to its normal end.
    if (!result.interruptUnavailable.empty())
        GTEST_SKIP() << result.interruptUnavailable;
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl+C.
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(result.err.find("Firmware update: Stopped by " + std::string(kInterruptName) +
                              " at a block boundary. Nothing was written to the card; its firmware is as it "
                              "was."),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(AnythingWritten());
    EXPECT_TRUE(Sent("U ").empty());
}

// The decision rests on what the card reports, not on its flash: the area is left erased in every
// row, yet a matching report is enough to skip. Firmware must match in version and date, hardware
// in version alone, where the record's "00000012" equals the card's "12".
TEST_F(CtlReflashTest, SkipSameSkipsOnlyACardAtTheFilesVersion) {
    const std::vector<std::uint8_t> firmware = Image(3000);
    const std::string fw = Write("fw.bin", firmware);
    const std::string jbc = Write("logic.jbc", ByteCode());
    struct Row {
        const char* name;
        std::vector<std::string> args;
        cardsim::CardIdentity identity;
        int exitCode;
        std::string err; // expected within standard error
        std::string out; // expected within standard output
        bool written;    // flash written or byte code sent
    };
    const Row rows[] = {
        {"firmware at the footer's version and date",
         {"update-firmware", fw, "--skip-same", "--yes"},
         Running("4.2.0", "2026-12-01"),
         0,
         "Firmware update: Already at version 4.2.0 (2026-12-01): nothing was written",
         "Firmware version 4.2.0   [2026-12-01]",
         false},
        {"firmware of the same version but another date",
         {"update-firmware", fw, "--skip-same", "--yes"},
         Running("4.2.0", "2026-11-30"),
         0,
         "Firmware update: Update successful",
         "Firmware version 4.2.0   [2026-12-01]",
         true},
        {"hardware at the byte code's version",
         {"update-hardware", jbc, "--skip-same", "--yes"},
         Running("3.1.0", "2026-11-02", "12"),
         0,
         "Hardware update: Already at version 12: nothing was sent",
         "Hardware version 12",
         false},
        {"hardware at another version",
         {"update-hardware", jbc, "--skip-same", "--yes"},
         Running("3.1.0", "2026-11-02", "11"),
         0,
         "Hardware update: Update successful",
         "Hardware version 12",
         true},
        {"--only-changed on the hardware",
         {"update-hardware", jbc, "--only-changed", "--yes"},
         {},
         2,
         "option --only-changed does not belong to this command",
         "",
         false},
        {"--skip-same on info",
         {"info", "--skip-same"},
         {},
         2,
         "option --skip-same does not belong",
         "",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows refused for their options need a running card as well, because its port goes on
        // the command line.
        StartCard(row.identity);
        const CtlResult result = Ctl(row.args);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        EXPECT_NE(result.out.find(row.out), std::string::npos) << result.out;
        // Byte code reaches the card through "* E", so either kind of update counts as written
        // here.
        const bool written = AnythingWritten() || !Sent("* E").empty();
        EXPECT_EQ(written, row.written);
    }
}

} // namespace
