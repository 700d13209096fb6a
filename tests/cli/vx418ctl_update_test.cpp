// vx418ctl's update commands against the simulated card: the file checks and
// the confirmation (terminal, --yes, neither), a whole firmware and hardware
// update, and Ctrl+C in the middle of the firmware's write phase.
#include "cardsim/card_simulator.h"
#include "cli/ctl_process.h"
#include "support/test_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kFlashArea = 0x1A00C000;
const std::string kFooter =
    R"({"firmware_info":{"device":"VX-418","type":"MAIN","version":"0.0.0","date":"01.01.1999"}})";

std::vector<std::uint8_t> Image(std::size_t length, const std::string& footer = kFooter) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 11 + 5) % 253);
    std::copy(footer.begin(), footer.end(), bytes.end() - static_cast<std::ptrdiff_t>(footer.size()));
    return bytes;
}

// Byte code of length bytes: the magic number, then filler.
std::vector<std::uint8_t> ByteCode(std::size_t length) {
    std::vector<std::uint8_t> bytes(length, 0x22);
    const std::uint8_t magic[] = {'J', 'A', 'M', 1};
    std::copy(std::begin(magic), std::end(magic), bytes.begin());
    return bytes;
}

class CtlUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        cardsim::CardSimulatorOptions options = TestCardOptions();
        std::string error;
        card = StartTestCard(error, std::move(options));
        ASSERT_TRUE(card) << error;
    }
    void TearDown() override {
        if (card)
            card->Stop();
    }
    std::vector<std::string> WithCard(std::vector<std::string> args) const {
        for (const char* arg : {"--mac", "02:11:22:33:44:55", "--ip", kTestCardAddress, "--local-port", "0"})
            args.emplace_back(arg);
        args.emplace_back("--card-port");
        args.emplace_back(std::to_string(card->Port()));
        return args;
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string path = folder.File(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::vector<std::uint8_t> Flash(std::size_t length) const {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(card->ReadMemory(kFlashArea, length, bytes));
        return bytes;
    }
    bool AnythingWritten() const {
        const auto lines = card->ReceivedLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("E ", 0) == 0 || line.rfind("W ", 0) == 0 || line.rfind("C ", 0) == 0;
        });
    }

    std::unique_ptr<cardsim::CardSimulator> card;
    TempFolder folder;
};

TEST_F(CtlUpdateTest, RefusedFilesSendNothing) {
    std::string wrongDevice = kFooter;
    wrongDevice.replace(wrongDevice.find("VX-418"), 6, "VX-419");
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* command;
        std::string err;
    };
    const Row rows[] = {
        {"no footer", std::vector<std::uint8_t>(1000, 0x11), "update-firmware",
         "Firmware update: Unable to update / Invalid firmware file / No footer"},
        {"wrong device", Image(1000, wrongDevice), "update-firmware",
         "Firmware update: Unable to update / Invalid firmware file / Incorrect Device or Type"},
        {"short without footer", std::vector<std::uint8_t>(200, 0x11), "update-firmware",
         "VX-418 Utility: Seek failed on "},
        {"too long", Image(212993), "update-firmware", "ISP Update: Too long file"},
        {"byte code too large", std::vector<std::uint8_t>(65537, 0x11), "update-hardware",
         "Hardware Update: File is too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        card->ClearLog();
        const CtlResult result = RunCtl(WithCard({row.command, Write("file", row.bytes), "--yes"}));
        EXPECT_EQ(result.exitCode, 6) << result.err;
        EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        EXPECT_TRUE(card->ReceivedLines().empty());
    }
}

TEST_F(CtlUpdateTest, WithoutTerminalAndWithoutYesTheUpdateIsRefused) {
    const std::string image = Write("fw.bin", Image(3000));
    for (const char* command : {"update-firmware", "update-hardware"}) {
        SCOPED_TRACE(command);
        card->ClearLog();
        const CtlResult result = RunCtl(WithCard({command, image}));
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("There is no terminal to confirm the update on. Give --yes"),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(card->ReceivedLines().empty());
    }
}

TEST_F(CtlUpdateTest, TheTerminalQuestionShowsBothVersionsAndOnlyYesUpdates) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoTerminalSkip;
#endif
    const std::vector<std::uint8_t> bytes = Image(3000);
    const std::string image = Write("fw.bin", bytes);
    const CtlResult declined = RunCtlOnTerminal(WithCard({"update-firmware", image}), "Proceed? [y/N]", "n");
    EXPECT_EQ(declined.exitCode, 130) << declined.err;
    EXPECT_NE(
        declined.err.find("Firmware update: Are you sure to update? / Current version 3.1.0 (2026-11-02) / "
                          "New version 0.0.0 (01.01.1999)"),
        std::string::npos)
        << declined.err;
    EXPECT_FALSE(AnythingWritten());

    const CtlResult accepted = RunCtlOnTerminal(WithCard({"update-firmware", image}), "Proceed? [y/N]", "y");
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ(Flash(bytes.size()), bytes);
    // On the terminal the progress is one live line, rewritten in place.
    EXPECT_NE(accepted.err.find("\r\033[KWritting flash address 0x1A00C000 ..."), std::string::npos)
        << accepted.err;
    EXPECT_NE(accepted.out.find("Firmware version 0.0.0   [01.01.1999]"), std::string::npos) << accepted.out;
}

TEST_F(CtlUpdateTest, FirmwareUpdateWithYesProgramsTheImageAndReportsEachPhase) {
    const std::vector<std::uint8_t> bytes = Image(20000);
    const CtlResult result = RunCtl(WithCard({"--json", "update-firmware", Write("fw.bin", bytes), "--yes"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Flash(bytes.size()), bytes);
    for (const char* line :
         {"Erasing sector 6 ...", "Erasing sector 8 ...  100 %", "Writting flash address 0x1A00C000 ...",
          "Verifying flash address 0x1A00C000 ...", "Firmware update: Update successful"})
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    EXPECT_NE(result.out.find("\"old_version\":\"3.1.0\""), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"new_version\":\"0.0.0\""), std::string::npos);
    EXPECT_NE(result.out.find("\"firmware_version\":\"0.0.0\""), std::string::npos);
    // What was written reads back the same with the compare command.
    EXPECT_EQ(RunCtl(WithCard({"verify-firmware", folder.File("fw.bin")})).exitCode, 0);
}

TEST_F(CtlUpdateTest, HardwareUpdateWithYesReportsTheNewVersion) {
    // The version record at 1500 (the array's own NUL ends it), other filler after it.
    std::vector<std::uint8_t> code = ByteCode(2000);
    const char record[] = "\0USERCODE\0"
                          "00000012";
    std::fill(code.begin() + 1500 + sizeof record, code.end(), 0x33);
    std::copy(record, record + sizeof record, code.begin() + 1500);
    const CtlResult result = RunCtl(WithCard({"update-hardware", Write("logic.jbc", code), "--yes"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("Current version 2 / New version 12"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("Hardware version 12"), std::string::npos) << result.out;
}

TEST_F(CtlUpdateTest, CtrlCWhileTheByteCodeLoadsNeverRunsIt) {
    std::vector<std::uint8_t> code = ByteCode(40000);
    const auto loading = [&] {
        const auto lines = card->ReceivedLines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("W ", 0) == 0; });
    };
    const CtlResult result =
        RunCtl(WithCard({"update-hardware", Write("logic.jbc", code), "--yes"}), loading);
    if (!result.interruptUnavailable.empty())
        GTEST_SKIP() << result.interruptUnavailable;
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(
        result.err.find("Hardware update: Stopped by Ctrl+C at a block boundary. Part of the byte code is in "
                        "the card's RAM; the CPLD was not touched"),
        std::string::npos)
        << result.err;
    const auto lines = card->ReceivedLines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("* E", 0) == 0; }));
}

TEST_F(CtlUpdateTest, CtrlCDuringTheWritePhaseStopsAtABlockBoundary) {
    const std::string image = Write("fw.bin", Image(60000));
    const auto copied = [&] {
        const auto lines = card->ReceivedLines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("C ", 0) == 0; });
    };
    const CtlResult result = RunCtl(WithCard({"update-firmware", image, "--yes"}), copied);
    if (!result.interruptUnavailable.empty())
        GTEST_SKIP() << result.interruptUnavailable;
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(
        result.err.find("Firmware update: Stopped by Ctrl+C at a block boundary. The firmware area is partly "
                        "written; the card stays in its bootloader and a new update recovers it."),
        std::string::npos)
        << result.err;
    // The last line the card took ends a block (its checksum) or a chunk (the copy), never a data line.
    const auto lines = card->ReceivedLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\d+|C .*)"))) << lines.back();
    // The update went no further than the write phase: no flash was read back.
    const std::string readFlash = "R " + std::to_string(kFlashArea) + " ";
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(readFlash, 0) == 0; }));
}

} // namespace
