// vx418ctl's update commands against the simulated card: the file checks and
// the confirmation (terminal, --yes, neither), a whole firmware and hardware
// update, and Ctrl+C in the middle of the firmware's write phase.
#include "cardsim/card_simulator.h"
#include "cli/ctl_process.h"
#include "protocol/uu_codec.h"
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

// Start of the flash that a firmware image is programmed into. Flash reads the simulator from
// here, the expected messages spell the same address as 0x1A00C000, and the write-phase test needs
// it in decimal because the read command carries it that way.
constexpr std::uint32_t kFlashArea = 0x1A00C000;
// The version 0.0.0 and the date 01.01.1999 come back word for word in the expected texts of
// several tests, so a change here must be made there too.
const std::string kFooter =
    R"({"firmware_info":{"device":"VX-418","type":"MAIN","version":"0.0.0","date":"01.01.1999"}})";

// The filler repeats after 23 bytes and runs from 5 to 247, so it contains no 0xFF, the value of
// erased flash: a byte that was left unwritten cannot pass for a programmed one. Since 512 is not
// a multiple of 23, neighbouring blocks differ as well: byte 0 is 5, byte 512 is 5637 % 253 = 71.
std::vector<std::uint8_t> Image(std::size_t length, const std::string& footer = kFooter) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 11 + 5) % 253);
    // The footer replaces the last bytes instead of being appended, so the file keeps exactly the
    // requested length. The length must be at least the footer's, or the copy would start before
    // the buffer.
    std::copy(footer.begin(), footer.end(), bytes.end() - static_cast<std::ptrdiff_t>(footer.size()));
    return bytes;
}

// Byte code of length bytes: the magic number, then filler.
std::vector<std::uint8_t> ByteCode(std::size_t length) {
    std::vector<std::uint8_t> bytes(length, 0x22);
    const std::uint8_t magic[] = {'J', 'A', 'M', 1};
    // Four bytes are copied whatever the length, so callers must ask for at least 4.
    std::copy(std::begin(magic), std::end(magic), bytes.begin());
    return bytes;
}

// Starts a simulated card for each test, because GoogleTest builds a new fixture object per test.
// Within one test the card is shared by several runs of vx418ctl, so its log grows from run to run
// unless ClearLog is called, and a scenario stays in force until the next SetScenario.
class CtlUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        cardsim::CardSimulatorOptions options = TestCardOptions();
        std::string error;
        card = StartTestCard(error, std::move(options));
        // A fatal failure here keeps the test body from running, so the tests may use card without
        // a check. TearDown still runs after it, which is why it tests the pointer.
        ASSERT_TRUE(card) << error;
    }
    void TearDown() override {
        if (card)
            card->Stop();
    }
    // Appends the connection options behind the command and its own arguments. The port is asked
    // from the simulator at the time of the call, so the card must already be running.
    std::vector<std::string> WithCard(std::vector<std::string> args) const {
        for (const char* arg : {"--mac", "02:11:22:33:44:55", "--ip", kTestCardAddress, "--local-port", "0"})
            args.emplace_back(arg);
        args.emplace_back("--card-port");
        args.emplace_back(std::to_string(card->Port()));
        return args;
    }
    // Writes the bytes under the name in the test's folder and returns the path. A second call
    // with the same name replaces the contents, which the table of refused files relies on. The
    // stream is closed when the function returns, so vx418ctl finds the whole file; an empty
    // vector still creates a file of 0 bytes.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string path = folder.File(name);
        // Without binary mode Windows would turn each 0x0A byte into two bytes and change the
        // image and its length.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Reads the simulator's memory directly and not through vx418ctl, so the comparison does not
    // depend on the tool's own verify phase. A failed read is recorded as a test failure, and the
    // test goes on with whatever bytes came back.
    std::vector<std::uint8_t> Flash(std::size_t length) const {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(card->ReadMemory(kFlashArea, length, bytes));
        return bytes;
    }
    // Tells from the card's log whether a command that changes memory arrived: E erases, W loads a
    // block into RAM, C copies RAM to flash. Plain queries do not count, so it suits runs that may
    // ask the card for its version but must not alter it.
    bool AnythingWritten() const {
        const auto lines = card->ReceivedLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            // Searching backwards from position 0 can match at the start of the line and nowhere
            // else, so this is a prefix test. The space belongs to the prefix and keeps longer
            // words with the same first letter out.
            return line.rfind("E ", 0) == 0 || line.rfind("W ", 0) == 0 || line.rfind("C ", 0) == 0;
        });
    }

    std::unique_ptr<cardsim::CardSimulator> card;
    TempFolder folder;
};

// Files that fail the checks must end with exit code 6 before a single line reaches the card. The
// run has --yes, so a missing confirmation cannot be what stopped it.
TEST_F(CtlUpdateTest, RefusedFilesSendNothing) {
    std::string wrongDevice = kFooter;
    // Both names have six characters, so the footer keeps its length and its form, and the device
    // name is the one thing wrong with it.
    wrongDevice.replace(wrongDevice.find("VX-418"), 6, "VX-419");
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* command;
        std::string err;
    };
    // The two size rows lie one byte over their limits: 212993 against a firmware area of 212992
    // bytes, and 65537 against 65536 for byte code. The file of 200 bytes has a row of its own
    // because it is reported as too short, while 1000 bytes without a footer are reported as an
    // invalid firmware file.
    const Row rows[] = {
        {"no footer", std::vector<std::uint8_t>(1000, 0x11), "update-firmware",
         "Firmware update: Unable to update / Invalid firmware file / No footer"},
        {"wrong device", Image(1000, wrongDevice), "update-firmware",
         "Firmware update: Unable to update / Invalid firmware file / Incorrect Device or Type"},
        {"short without footer", std::vector<std::uint8_t>(200, 0x11), "update-firmware",
         "VX-418 Utility: Seek failed on " + folder.File("file") +
             " / The file is too short to be a firmware image: it has 200 bytes and no footer."},
        {"too long", Image(212993), "update-firmware", "ISP Update: Too long file"},
        {"byte code too large", std::vector<std::uint8_t>(65537, 0x11), "update-hardware",
         "Hardware Update: File is too large"},
        {"empty byte code", {}, "update-hardware", "Hardware Update: The file is empty"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One card serves all rows; without clearing, lines from an earlier row would be held
        // against this one.
        card->ClearLog();
        const CtlResult result = RunCtl(WithCard({row.command, Write("file", row.bytes), "--yes"}));
        EXPECT_EQ(result.exitCode, 6) << result.err;
        EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        EXPECT_TRUE(card->ReceivedLines().empty());
    }
}

// The image is a valid one, and its 3000 bytes also fit the size limits for byte code, so the file
// checks do not end the run first. Exit code 2 tells the missing confirmation from a refused file,
// which gives 6. The empty log shows that the refusal comes before the card is even asked for its
// current version.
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
    // The declined run has to come first: AnythingWritten looks at the whole log since the card
    // started, and the accepted run below fills it with writes.
    const CtlResult declined = RunCtlOnTerminal(WithCard({"update-firmware", image}), "Proceed? [y/N]", "n");
    EXPECT_EQ(declined.exitCode, 130) << declined.err;
    EXPECT_NE(
        declined.err.find("Firmware update: Are you sure to update? / Current version 3.1.0 (2026-11-02) / "
                          "New version 0.0.0 (01.01.1999)"),
        std::string::npos)
        << declined.err;
    // The log need not be empty here, since the current version shown in the question has to come
    // from the card. What must be absent are the commands that change it.
    EXPECT_FALSE(AnythingWritten());

    const CtlResult accepted = RunCtlOnTerminal(WithCard({"update-firmware", image}), "Proceed? [y/N]", "y");
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ(Flash(bytes.size()), bytes);
    // On the terminal the progress is one live line, rewritten in place.
    EXPECT_NE(accepted.err.find("\r\033[KWritting flash address 0x1A00C000 ..."), std::string::npos)
        << accepted.err;
    EXPECT_NE(accepted.out.find("Firmware version 0.0.0   [01.01.1999]"), std::string::npos) << accepted.out;
}

// A piped run splits its output: progress and the outcome are looked for on the error stream, the
// JSON values on the standard output. Each progress text is searched for by itself, so the order
// of the phases is not checked here.
TEST_F(CtlUpdateTest, FirmwareUpdateWithYesProgramsTheImageAndReportsEachPhase) {
    const std::vector<std::uint8_t> bytes = Image(20000);
    const CtlResult result = RunCtl(WithCard({"--json", "update-firmware", Write("fw.bin", bytes), "--yes"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Flash(bytes.size()), bytes);
    for (const char* line :
         {"Erasing sector 6 ...", "Erasing sector 10 ...  100 %", "Writting flash address 0x1A00C000 ...",
          "Verifying flash address 0x1A00C000 ...", "Firmware update: Update successful"})
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    EXPECT_NE(result.out.find("\"old_version\":\"3.1.0\""), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"new_version\":\"0.0.0\""), std::string::npos);
    EXPECT_NE(result.out.find("\"firmware_version\":\"0.0.0\""), std::string::npos);
    // What was written reads back the same with the compare command.
    EXPECT_EQ(RunCtl(WithCard({"verify-firmware", folder.File("fw.bin")})).exitCode, 0);
}

// Byte code that carries the version record of hardware version 12 at 1500 (the array's own NUL
// ends it), other filler after it.
std::vector<std::uint8_t> ByteCodeOfVersion12() {
    std::vector<std::uint8_t> code = ByteCode(2000);
    // The literal is split in two on purpose. Written as one, the digits after the second \0 would
    // be read as part of that octal escape, which takes up to three digits, and the record would
    // lose zeros.
    const char record[] = "\0USERCODE\0"
                          "00000012";
    // sizeof counts the embedded NULs and the closing one, 1 + 8 + 1 + 8 + 1 = 19 bytes, where a
    // string function would stop at the first byte. The record thus fills 1500 to 1518, and the
    // other filler starts at 1519, right behind its closing NUL.
    std::fill(code.begin() + 1500 + sizeof record, code.end(), 0x33);
    std::copy(record, record + sizeof record, code.begin() + 1500);
    return code;
}

TEST_F(CtlUpdateTest, HardwareUpdateWithYesReportsTheNewVersion) {
    const std::vector<std::uint8_t> code = ByteCodeOfVersion12();
    const CtlResult result = RunCtl(WithCard({"update-hardware", Write("logic.jbc", code), "--yes"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("Current version 2 / New version 12"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("Hardware version 12"), std::string::npos) << result.out;
    // ByteCode puts the magic number at the front, so the warning about another kind of file must
    // stay away.
    EXPECT_EQ(result.err.find("does not start like Jam STAPL byte code"), std::string::npos) << result.err;
}

// A firmware image given to update-hardware is said before the question; it is not refused, and
// the card, which checks the byte code's start, refuses to run it.
TEST_F(CtlUpdateTest, AFileThatDoesNotStartLikeByteCodeIsSaidBeforeTheQuestion) {
    const std::string path = Write("fw.bin", Image(3000));
    const CtlResult result = RunCtl(WithCard({"update-hardware", path, "--yes"}));
    EXPECT_NE(result.exitCode, 0) << result.err;
    const std::size_t warned =
        result.err.find("Hardware update: " + path +
                        " does not start like Jam STAPL byte code (\"JAM\" and a format version of 0 or 1): "
                        "it may be another kind of file, such as a firmware image.");
    // The question's text is expected in the output although --yes answers it, which gives a
    // position to compare the warning with.
    const std::size_t asked = result.err.find("Hardware update: Are you sure to update?");
    EXPECT_NE(warned, std::string::npos) << result.err;
    EXPECT_NE(asked, std::string::npos) << result.err;
    EXPECT_LT(warned, asked);
    EXPECT_EQ(result.err.find("Update successful"), std::string::npos) << result.err;
}

// Byte code is first loaded into the card's RAM block by block and then started with "* E". 40000
// bytes make 79 blocks of 512, so a stop after the first block command leaves plenty of loading to
// interrupt.
TEST_F(CtlUpdateTest, CtrlCWhileTheByteCodeLoadsNeverRunsIt) {
    std::vector<std::uint8_t> code = ByteCode(40000);
    // A condition on the card's log that RunCtl is given as its second argument: the interrupt is
    // sent once it holds. Waiting for a logged command ties the stop to a phase of the update and
    // not to a guessed delay.
    const auto loading = [&] {
        const auto lines = card->ReceivedLines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("W ", 0) == 0; });
    };
    const CtlResult result =
        RunCtl(WithCard({"update-hardware", Write("logic.jbc", code), "--yes"}), loading);
    // A text here says why the interrupt could not be delivered. The test is then skipped before
    // its checks, since the exit code and messages would belong to a run that nobody stopped.
    if (!result.interruptUnavailable.empty())
        GTEST_SKIP() << result.interruptUnavailable;
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(result.err.find("Hardware update: Stopped by " + std::string(kInterruptName) +
                              " at a block boundary. Part of the byte code is in the card's RAM; the CPLD "
                              "was not touched"),
              std::string::npos)
        << result.err;
    const auto lines = card->ReceivedLines();
    // The message alone would not prove that the CPLD was left untouched; the log must also be
    // free of the run command.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("* E", 0) == 0; }));
}

TEST_F(CtlUpdateTest, CtrlCAfterTheLastBlockSaysTheByteCodeIsLoadedButNotRun) {
    // Two blocks; the answer to the second block's checksum comes late, and the stop comes meanwhile.
    const std::string logic = Write("logic.jbc", ByteCode(600));
    cardsim::Scenario scenario;
    // The delay of 300 ms on the second checksum holds the update between its last block and the
    // run command, long enough for the interrupt to arrive there.
    scenario.rules = {cardsim::fault::Delay(cardsim::CHECKSUM_WORD, 2, 300)};
    card->SetScenario(scenario);
    const auto lastChecksumSent = [&] {
        const auto lines = card->ReceivedLines();
        const auto blocks = std::count_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.rfind("W ", 0) == 0; });
        // The 600 bytes go out as blocks of 512 and 88. The stop may come once the second block
        // command is logged and the newest line is a bare number, the block's checksum. The count
        // is tested first, so back() is not reached while the log is empty.
        return blocks == 2 && std::regex_match(lines.back(), std::regex(R"(\d+)"));
    };
    const CtlResult result = RunCtl(WithCard({"update-hardware", logic, "--yes"}), lastChecksumSent);
    if (!result.interruptUnavailable.empty())
        GTEST_SKIP() << result.interruptUnavailable;
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(result.err.find("Hardware update: Stopped by " + std::string(kInterruptName) +
                              " at a block boundary. The byte code was loaded into the card's RAM but not "
                              "run; the CPLD was not touched"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("Part of the byte code"), std::string::npos) << result.err;
    const auto lines = card->ReceivedLines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("* E", 0) == 0; }));
}

// The first 512-byte block of bytes with its first byte changed, as the 14 reply lines of "R" carry
// it (return code, 12 data lines, checksum): a block that arrives whole and differs.
std::vector<cardsim::FaultRule> ReadBackDiffers(std::vector<std::uint8_t> bytes, int readNumber) {
    // A shorter image is padded with the erased value, a longer one is cut to its first block. The
    // parameter is a copy, so the caller's image stays as it is.
    bytes.resize(512, 0xFF);
    // An exclusive or with a value other than zero changes the byte whatever it was: an Image
    // starts with 0x05, which becomes 0x5F.
    bytes[0] ^= 0x5A;
    std::vector<cardsim::FaultRule> rules;
    int sum = 0;
    char line[UU_LINE_BUFFER];
    for (int i = 0; i < 12; ++i) {
        // Eleven lines carry 45 bytes each, 495 in total, and the twelfth the remaining 17.
        const int n = i < 11 ? 45 : 512 - 11 * 45;
        sum += UuEncodeLine(bytes.data() + i * 45, line, n);
        rules.push_back(cardsim::fault::Replace("R", readNumber, i + 1, std::string(line) + "\r\n"));
    }
    rules.push_back(cardsim::fault::Replace("R", readNumber, 13, std::to_string(sum) + "\r\n"));
    return rules;
}

// Each row spoils one step of an update and expects the message and exit code that belong to it: 7
// when the flash differs from the file, 5 when the card refuses or still reports old information,
// 3 when an answer does not come.
TEST_F(CtlUpdateTest, UpdateOutcomesHaveTheirOwnTextAndExitCode) {
    const std::vector<std::uint8_t> image = Image(3000);
    const std::string firmware = Write("fw.bin", image);
    const std::string logic = Write("logic.jbc", ByteCodeOfVersion12());
    struct Row {
        const char* name;
        const char* command;
        std::vector<cardsim::FaultRule> faults;
        int exitCode;
        std::string err;
        std::vector<std::string> options = {};
    };
    // The last argument of Refuse is the code the card answers with. With 1 the command fails and
    // the text quotes error code 1; with 0 the command looks successful, and the fault is noticed
    // only because the update asks for the version afterwards and finds 3.1.0 or 2 instead of
    // 0.0.0 or 12.
    const Row rows[] = {
        // The settings block is the first read, the image's first block the second.
        {"read-back differs", "update-firmware", ReadBackDiffers(image, 2), 7,
         "ISP Update: Verify error at 0x1A00C000"},
        {"firmware information refused",
         "update-firmware",
         {cardsim::fault::Refuse("* F", 1, 1)},
         5,
         "ISP Update: The firmware was written and verified, but the card did not take its new firmware "
         "information (the information command failed): / UPDATE FIRMWARE INFO error code 1 / Run the update "
         "again.\nFirmware update: Update failed"},
        // The information commands answered success, but the card still reports its old version.
        {"firmware information not taken",
         "update-firmware",
         {cardsim::fault::Refuse("* F", 1, 0)},
         5,
         "Firmware update: The firmware was written and verified, but the card now reports version 3.1.0 "
         "[2026-11-02], not the file's 0.0.0 [01.01.1999]; run the update again or check the card\n"},
        {"firmware information unanswered",
         "update-firmware",
         {cardsim::fault::Drop("* F", 1)},
         3,
         "ISP Update: The firmware was written and verified"},
        {"hardware information refused",
         "update-hardware",
         {cardsim::fault::Refuse("* H", 1, 1)},
         5,
         "Hardware Update: The card ran the byte code and programmed its CPLD, but did not take its new "
         "hardware information (the information command failed): / UPDATE HARDWARE INFO error code 1"},
        {"run unanswered",
         "update-hardware",
         {cardsim::fault::Drop("* E", 1)},
         3,
         "Hardware Update: The card's answer to the byte-code run did not come ("},
        {"hardware information not taken",
         "update-hardware",
         {cardsim::fault::Refuse("* H", 1, 0)},
         5,
         "Hardware update: The byte code was loaded and run and the card answered success, but it now "
         "reports "
         "hardware version 2, not the file's 12; run the update again or check the card\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cardsim::Scenario scenario;
        scenario.rules = row.faults;
        card->SetScenario(scenario);
        const bool isFirmware = std::string(row.command) == "update-firmware";
        std::vector<std::string> args = {row.command, isFirmware ? firmware : logic, "--yes"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        // One attempt: every fault ends the update as it came.
        args.insert(args.end(), {"--retries", "0"});
        const CtlResult result = RunCtl(WithCard(args));
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        // This matters most for the rows in which every command was answered with success: the
        // update must not claim an outcome that the card's reported version contradicts.
        EXPECT_EQ(result.err.find("Update successful"), std::string::npos) << result.err;
    }
}

#if !defined(_WIN32)
// Opening /dev/full works, but writing to it fails with "No space left on device", which gives a
// log that breaks during the run and not at its start. The update must carry on in both rows.
TEST_F(CtlUpdateTest, ALogThatCannotBeWrittenIsSaidOnceAndTheUpdateGoesOn) {
    const std::vector<std::uint8_t> image = Image(20000);
    const std::string firmware = Write("fw.bin", image);
    const std::string said =
        "File: The log /dev/full could not be written: No space left on device; the run goes on without it.";
    struct Row {
        const char* name;
        std::vector<cardsim::FaultRule> faults;
        int exitCode; // a success whose log is cut short is a file error; a failure keeps its own code
    };
    // The pair shows which exit code wins. A successful update ends with 6 because of the log,
    // while a verify error keeps its 7 and is not hidden by the log's failure.
    const Row rows[] = {
        {"update succeeds", {}, 6},
        {"read-back differs", ReadBackDiffers(image, 2), 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cardsim::Scenario scenario;
        scenario.rules = row.faults;
        card->SetScenario(scenario);
        const CtlResult result =
            RunCtl(WithCard({"--json", "--log", "/dev/full", "update-firmware", firmware, "--yes"}));
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        // One message, at the first datagram; the update went on to its end.
        const std::size_t first = result.err.find(said);
        ASSERT_NE(first, std::string::npos) << result.err;
        // The search resumes behind the first message, so a repetition at a later datagram would
        // be found.
        EXPECT_EQ(result.err.find("could not be written", first + said.size()), std::string::npos)
            << result.err;
        EXPECT_NE(result.out.find("\"text\":\"The log /dev/full could not be written"), std::string::npos)
            << result.out;
        // Exit code 6 stands for two things in these tests, a refused file and an incomplete log,
        // so the success text and the flash contents are needed to show that the update really
        // finished.
        if (row.exitCode == 6) {
            EXPECT_NE(result.err.find("Firmware update: Update successful"), std::string::npos) << result.err;
            EXPECT_EQ(Flash(image.size()), image);
        }
    }
}
#endif

// A lost reply in the middle of an update: the failure says what the card now holds and what
// finishes the job, and that finishes it. A failed byte-code run says the CPLD may be half-programmed.
TEST_F(CtlUpdateTest, FailureMidUpdateSaysWhatTheCardHoldsAndOnlyChangedFinishesTheJob) {
    const std::vector<std::uint8_t> bytes = Image(20000);
    const std::string image = Write("fw.bin", bytes);
    // The answer to the second copy command is lost. By then the area is erased and one copy was
    // answered, and with --retries 0 the loss ends the run with exit code 3 instead of being made
    // good by a repeat.
    card->SetScenario(cardsim::Scenario{{cardsim::fault::Drop("C", 2)}});
    const CtlResult failed = RunCtl(WithCard({"update-firmware", image, "--yes", "--retries", "0"}));
    EXPECT_EQ(failed.exitCode, 3) << failed.err;
    EXPECT_NE(
        failed.err.find("Firmware update: Update failed / The firmware area is erased and partly written; "
                        "the old firmware is gone. / The card stays in its bootloader; update its firmware "
                        "again to finish the job (vx418ctl update-firmware FILE --only-changed writes only "
                        "what is missing)."),
        std::string::npos)
        << failed.err;

    // The empty scenario removes the fault, so the finishing run gets its answers.
    card->SetScenario({});
    const CtlResult finished = RunCtl(WithCard({"update-firmware", image, "--only-changed", "--yes"}));
    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    std::vector<std::uint8_t> expected = bytes;
    // The comparison covers the whole firmware area of 212992 bytes and not just the 20000 of the
    // image: behind the image the flash must be erased, with no remains of the old firmware.
    expected.resize(212992, 0xFF);
    EXPECT_EQ(Flash(expected.size()), expected);

    // This fault makes the byte-code run itself fail. The card had already been asked to run it,
    // so the message has to warn about the CPLD, unlike a stop during loading, where it was not
    // touched.
    card->SetScenario(cardsim::Scenario{{cardsim::fault::Epm(1, "1", "10")}});
    const CtlResult cpld = RunCtl(WithCard({"update-hardware", Write("logic.jbc", ByteCode(600)), "--yes"}));
    EXPECT_EQ(cpld.exitCode, 5) << cpld.err;
    EXPECT_NE(cpld.err.find("Hardware update: Update failed / The card was asked to run the byte code: its "
                            "CPLD may be erased or half-programmed."),
              std::string::npos)
        << cpld.err;
}

TEST_F(CtlUpdateTest, CtrlCDuringTheEraseSaysWhatWasErasedAndThatNothingWasWritten) {
    // Sectors 6 to 10; the stop comes once the first erase command went out. The card takes its
    // time over the second sector, so a loaded machine cannot let the whole erase end before the
    // stop arrives (well inside the time-out).
    const std::string image = Write("fw.bin", Image(20000));
    // Half the time-out slows the card down without making vx418ctl take the answer for lost.
    card->SetScenario(cardsim::Scenario{{cardsim::fault::Delay("E", 2, kFastTimeoutMs / 2)}});
    const auto erasing = [&] {
        const auto lines = card->ReceivedLines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("E ", 0) == 0; });
    };
    const CtlResult result = RunCtl(WithCard({"update-firmware", image, "--yes"}), erasing);
    if (!result.interruptUnavailable.empty())
        GTEST_SKIP() << result.interruptUnavailable;
    EXPECT_EQ(result.exitCode, 130) << result.err;
    // The one state message, and no failure box before it.
    const std::string stop = std::regex_replace(kInterruptName, std::regex(R"(\+)"), R"(\+)");
    // How far the erase gets before the stop arrives depends on timing, so the pattern takes one
    // sector or a range. Both "Sector 6 of the firmware area was erased, sector 7 was not" and
    // "Sectors 6 to 10 of the firmware area were erased" match. The leading line break requires
    // the message to start a line.
    EXPECT_TRUE(std::regex_search(result.err,
                                  std::regex("\nFirmware update: Stopped by " + stop +
                                             " between two sectors\\. Sectors? 6( to ([7-9]|10))? of the "
                                             "firmware area (was|were) erased(, sector ([7-9]|10) was not)?; "
                                             "nothing was "
                                             "written\\.")))
        << result.err;
    EXPECT_EQ(result.err.find("ISP Update"), std::string::npos) << result.err;
    const auto lines = card->ReceivedLines();
    EXPECT_TRUE(
        std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("C ", 0) == 0; }));
}

// Once the card runs the byte code, the stop has to wait for its answer. The user is therefore
// told twice, first that the stop was noticed and then where the update ended, and the positions
// of the two texts prove that order.
TEST_F(CtlUpdateTest, CtrlCWhileTheCardProgramsItsCpldIsAcknowledgedAndStopsAfterItsAnswer) {
    const std::string logic = Write("logic.jbc", ByteCode(600));
    const auto running = [&] {
        const auto lines = card->ReceivedLines();
        return !lines.empty() && lines.back().rfind("* E", 0) == 0;
    };
    const CtlResult result = RunCtl(WithCard({"update-hardware", logic, "--yes"}), running);
    if (!result.interruptUnavailable.empty())
        GTEST_SKIP() << result.interruptUnavailable;
    EXPECT_EQ(result.exitCode, 130) << result.err;
    const std::string stop = kInterruptName;
    const std::size_t acknowledged = result.err.find(
        "Hardware update: " + stop + ": the card is programming its CPLD; stopping after it answers.");
    const std::size_t stopped = result.err.find("Hardware update: Stopped by " + stop +
                                                " after the card's answer. The card programmed its CPLD, "
                                                "but was not asked");
    EXPECT_NE(acknowledged, std::string::npos) << result.err;
    EXPECT_NE(stopped, std::string::npos) << result.err;
    EXPECT_LT(acknowledged, stopped);
    // The run command must still be the newest line: the step that would follow, the "* H" for the
    // new hardware information, may not be sent after a stop.
    EXPECT_EQ(card->ReceivedLines().back().rfind("* E", 0), 0u) << "nothing after the run's answer";
}

// The card's 2 s after "* F" are its own: a stop then is acknowledged at once, and the update,
// whose last steps follow the wait, goes through.
TEST_F(CtlUpdateTest, CtrlCInTheWaitAfterTheFirmwareInformationIsAcknowledgedAndTheUpdateEnds) {
    const std::vector<std::uint8_t> bytes = Image(3000);
    const auto waiting = [&] {
        const auto lines = card->ReceivedLines();
        // The whole line is compared, so the condition holds while "* F" is the newest command,
        // which is the time of the wait; the "* V" that follows ends it.
        return !lines.empty() && lines.back() == "* F";
    };
    const CtlResult result = RunCtl(WithCard({"update-firmware", Write("fw.bin", bytes), "--yes"}), waiting);
    if (!result.interruptUnavailable.empty())
        GTEST_SKIP() << result.interruptUnavailable;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::size_t acknowledged =
        result.err.find("Firmware update: " + std::string(kInterruptName) +
                        ": the card is taking its new firmware information; the update ends after its "
                        "2-second wait.");
    const std::size_t done = result.err.find("Firmware update: Update successful");
    EXPECT_NE(acknowledged, std::string::npos) << result.err;
    EXPECT_NE(done, std::string::npos) << result.err;
    EXPECT_LT(acknowledged, done);
    EXPECT_EQ(Flash(bytes.size()), bytes);
    const auto lines = card->ReceivedLines();
    // The last three commands must be exactly these, which shows that the stop neither dropped the
    // steps after the wait nor caused a repeat.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"* F", "* V", "* D"}));
}

// The first copy command triggers the stop, so some flash is already programmed. With 60000 bytes,
// 118 blocks of 512, most of the image is still to come and the update cannot finish before the
// interrupt arrives.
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
    EXPECT_NE(result.err.find("Firmware update: Stopped by " + std::string(kInterruptName) +
                              " at a block boundary. The firmware area is partly written; the card stays in "
                              "its bootloader and a new update recovers it."),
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
