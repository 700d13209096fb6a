// The hardware update against the simulated card: the byte code's upload in
// 512-byte blocks, the card's run of it with its two answer lines, the new
// hardware information and the version read back.
#include "update/hardware_update.h"

#include "link/text.h"
#include "loopback/loopback_fixture.h"
#include "support/jbc_file.h"
#include "support/wine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using cardsim::Scenario;
namespace fault = cardsim::fault;

// All boxes of the update carry this caption except the link's own transport boxes, whose caption
// starts with "WSA Error".
constexpr const wchar_t* kCaption = L"Hardware Update";
// CardLines sleeps this long before it reads the log. A line that draws no reply may still be
// travelling when a call returns, and the checks that nothing was sent need the same time to mean
// anything.
constexpr auto kLandTime = 300ms;

// Tells a checksum line from the rest. Every character is tested because the last data line of a
// block also starts with a digit, "1"; an empty line is no number.
bool IsNumber(const std::string& line) {
    return !line.empty() &&
           std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t CountLines(const std::vector<std::string>& lines, bool (*match)(const std::string&)) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), match));
}

// rfind with position 0 looks only at the start of the line, and the space keeps the match to the
// command word "W" alone.
bool IsWrite(const std::string& line) {
    return line.rfind("W ", 0) == 0;
}

// Run starts a card, opens the image and performs the whole update; the tests then read what
// happened from the card's log, its RAM, the notifier and the send times. A test that calls Run
// again first calls TearDown and closes file, because Run reuses both the file object and the path
// image.jbc.
class HardwareUpdateTest : public LoopbackTest {
protected:
    // Writes bytes to a file and runs the whole update on it against a card with the given faults.
    int Run(const std::string& bytes, Scenario scenario = {}, LinkTiming timing = kRoomyTiming) {
        StartCard(std::move(scenario), timing);
        // A fatal assertion inside StartCard returns only from StartCard, so Run has to ask for it
        // before it uses the link. The -99 matches neither the 0 nor the -1 that the tests expect.
        if (HasFatalFailure())
            return -99;
        // The observer is set after StartCard and before the update, so each line the update sends
        // gets its time.
        RecordSends();
        std::wstring failure;
        EXPECT_TRUE(file.Open(dir.Write("image.jbc", bytes).wstring(), failure));
        return UpdateHardware(*link, file, file.GetLength());
    }

    // What the card received, once the last lines have landed.
    std::vector<std::string> CardLines() {
        std::this_thread::sleep_for(kLandTime);
        return card->ReceivedLines();
    }

    // A failed read is reported but does not stop the test, so a caller that indexes the result
    // checks its size first.
    std::vector<std::uint8_t> CardRam(std::size_t count) {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(card->ReadMemory(RAM_BUFFER_ADDRESS, count, bytes));
        return bytes;
    }

    // Milliseconds between the card's receiving of two commands.
    // Milliseconds between the link's sending of two lines, as the tool itself sent them: a lower
    // bound that no delay on the card's side can shorten.
    double MsBetween(const std::string& first, const std::string& second) {
        // A line that was not sent leaves its time at the clock's epoch, so the difference means
        // something only when both lines went out. If a line was sent more than once, its last
        // sending counts.
        std::chrono::steady_clock::time_point a{}, b{};
        for (const auto& [line, time] : sentAt) {
            // The link's datagrams end in CR LF, while the card's log holds the lines without it;
            // callers pass the line as the log shows it.
            if (line == first + "\r\n")
                a = time;
            if (line == second + "\r\n")
                b = time;
        }
        return std::chrono::duration<double, std::milli>(b - a).count();
    }

    // Records when the link sends each line.
    void RecordSends() {
        // The observer sees both directions and only the sent datagrams are kept. The string is
        // built from pointer and length, so it needs no terminating zero.
        link->SetDatagramObserver([this](bool sent, const char* data, std::size_t length, std::size_t) {
            if (sent)
                sentAt.emplace_back(std::string(data, length), std::chrono::steady_clock::now());
        });
    }

    // Filled by the observer in sending order. Nothing clears it between runs, so times are
    // measured only in a test that runs a single update.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> sentAt;
    // Members are destroyed in reverse order, so file goes before the directory that holds its
    // image.
    CTempDir dir;
    CImageFile file;
};

// 65536 bytes is the largest length accepted: 65536 / 512 gives 128 full blocks with no filler.
// The last one starts at 536870912 + 127 * 512 = 536935936.
TEST_F(HardwareUpdateTest, LargestFileGoesOutAs128BlocksThenTheCardRunsItAndReportsItsVersion) {
    const std::string image = ByteCode(65536, "00000042");
    ASSERT_EQ(Run(image), 0);
    EXPECT_TRUE(notifier.Boxes().empty());
    // The byte code carries the version as "00000042"; the link shows it without the leading
    // zeros.
    EXPECT_EQ(link->m_strHardwareVersion, L"42");

    const std::vector<std::string> lines = CardLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "U 79382");
    std::vector<std::string> writes;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(writes), IsWrite);
    // Fatal, because front() and back() below need a vector that is not empty.
    ASSERT_EQ(writes.size(), 128u);
    EXPECT_EQ(writes.front(), "W 536870912 512");
    EXPECT_EQ(writes.back(), "W 536935936 512"); // 0x2000FE00
    EXPECT_EQ(CountLines(lines, IsNumber), 128u) << "one checksum per block";
    // Without three lines, end() - 3 would point before the start of the vector.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"* E 65536", "* H", "* U"}));
    const std::vector<std::uint8_t> ram = CardRam(image.size());
    // The cast matters where char is signed: a byte 0xFF would be -1 there and never equal the
    // card's 255.
    EXPECT_TRUE(std::equal(ram.begin(), ram.end(), image.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

    // The card's time to run the byte code and to store its hardware information.
    EXPECT_GE(MsBetween("* E 65536", "* H"), EPM_ANSWER_WAIT_MS);
    EXPECT_GE(MsBetween("* H", "* U"), HARDWARE_INFO_WAIT_MS);

    // Before each block: the bytes so far plus one block; at the end, the address past the last block.
    const auto progress = notifier.Progress();
    // One entry before each of the 128 blocks and one closing entry.
    ASSERT_EQ(progress.size(), 129u);
    EXPECT_EQ(progress.front(), std::make_pair(std::wstring(L"Writting RAM address 0x20000000 ..."), 0));
    // The percentage is cut, not rounded: 512 * 100 / 65536 is 0 for the first block and 1024 *
    // 100 / 65536 is 1 for the second.
    EXPECT_EQ(progress[1], std::make_pair(std::wstring(L"Writting RAM address 0x20000200 ..."), 1));
    EXPECT_EQ(progress.back(), std::make_pair(std::wstring(L"Writting RAM address 0x20010000 ..."), 100));
}

// A file of 513 bytes needs two blocks: the second carries one byte of the file and 511 bytes of
// filler. The upload counts whole blocks, but "* E" must name 513, so that the filler is not
// counted as byte code.
TEST_F(HardwareUpdateTest, ShortLastBlockIsFilledWith0xFFAndTheRunNamesTheFileLength) {
    const std::string image = ByteCode(513, "00000007");
    ASSERT_EQ(Run(image), 0);
    EXPECT_EQ(link->m_strHardwareVersion, L"7");
    const std::vector<std::string> lines = CardLines();
    EXPECT_EQ(CountLines(lines, IsWrite), 2u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "W 536871424 512"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "* E 513"), lines.end());
    const std::vector<std::uint8_t> ram = CardRam(1024);
    // Fatal, since the index 512 and the iterator begin() + 513 below need the full two blocks.
    ASSERT_EQ(ram.size(), 1024u);
    EXPECT_EQ(ram[512], static_cast<std::uint8_t>(image[512]));
    EXPECT_TRUE(std::all_of(ram.begin() + 513, ram.end(), [](std::uint8_t b) { return b == 0xFF; }));
    const auto progress = notifier.Progress();
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].second, 99); // 512 * 100 / 513
    // Whole blocks are counted against the file's length, so a short last block passes 100: 1024 *
    // 100 / 513 is 199.
    EXPECT_EQ(progress[1].second, 199);
    EXPECT_EQ(progress[2].first, L"Writting RAM address 0x20000400 ...");
}

// The length has to be compared in 64 bits. Cut to 32 bits, the second size would be 100 and would
// pass the limit of 65536.
TEST_F(HardwareUpdateTest, TooLargeFileIsRefusedBeforeAnythingIsSent) {
    // One byte too many, and a sparse file beyond 4 GiB whose length does not fit 32 bits.
    for (const std::uint64_t size : {std::uint64_t{65537}, (std::uint64_t{1} << 32) + 100}) {
        notifier.Clear();
        // One card serves both sizes, so it is started only on the first pass.
        if (!card)
            StartCard();
        // Drops whatever was logged before, so that the empty log at the end of the pass speaks
        // for this update alone.
        card->ClearLog();
        const std::filesystem::path path = dir.Write("big.jbc", "JAM");
        // Lengthens the three bytes of "JAM" to the wanted size without writing the data, which
        // keeps the 4 GiB case quick.
        std::filesystem::resize_file(path, size);
        // Declared inside the loop, so each pass has its own object, gone before the next pass
        // writes the same path.
        CImageFile big;
        std::wstring failure;
        ASSERT_TRUE(big.Open(path.wstring(), failure));
        EXPECT_EQ(UpdateHardware(*link, big, big.GetLength()), -1);
        const auto boxes = notifier.Boxes();
        ASSERT_EQ(boxes.size(), 1u) << size;
        EXPECT_EQ(boxes[0].text, L"File is too large");
        EXPECT_EQ(boxes[0].caption, kCaption);
        EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
        EXPECT_TRUE(CardLines().empty()) << size;
    }
}

TEST_F(HardwareUpdateTest, EmptyFileIsRefusedBeforeAnythingIsSent) {
    // "* E 0" would have the card run nothing, and a card may well answer that with success.
    EXPECT_EQ(Run(std::string()), -1);
    // The log is not cleared after StartCard here, so this holds only while starting a card leaves
    // no line in it.
    EXPECT_TRUE(CardLines().empty());
    EXPECT_TRUE(notifier.Progress().empty());
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"The file is empty");
    EXPECT_EQ(boxes[0].caption, kCaption);
}

// Each rule breaks one step before "* E": the unlock, the second "W", the first checksum, or one
// block's resends. The 2000 bytes make four blocks, so a fault at the second one leaves blocks
// unsent, and the run must not follow a partial upload.
TEST_F(HardwareUpdateTest, StepRefusedBeforeTheRunEndsWithItsOwnTextAndNoRun) {
    struct Case {
        const char* name;
        cardsim::FaultRule rule;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"unlock refused", fault::Refuse("U", 1, 3), L"UNLOCK error code 3\r\n"},
        {"second W refused", fault::Refuse("W", 2, 14),
         L"WRITE error code 14\r\nRAM addr 0x20000200 count 512"},
        {"checksum answered with a code", fault::Refuse(cardsim::CHECKSUM_WORD, 1, 9),
         L"SEND CRC error code 9\r\n"},
        {"third RESEND for one block", fault::Resend(2, 3), L"SEND CRC attempts limit error"},
    };
    for (const Case& c : cases) {
        notifier.Clear();
        // Done at the start of each pass, also the first, when no card has been started yet. It
        // ends the previous card so that Run can start one with the next rule.
        TearDown();
        file.Close();
        EXPECT_EQ(Run(ByteCode(2000, "00000005"), Scenario{{c.rule}}), -1) << c.name;
        const auto boxes = notifier.Boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].text, c.text) << c.name;
        EXPECT_EQ(boxes[0].caption, kCaption);
        const std::vector<std::string> lines = CardLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "* E 2000"), 0) << c.name;
        // "ND" is what the field holds while no version has been read back.
        EXPECT_EQ(link->m_strHardwareVersion, L"ND") << c.name;
    }
}

// A block answered RESEND goes out again without a new "W"; the count starts again for every block.
struct ResendCase {
    const char* name;
    std::size_t size;
    std::vector<cardsim::FaultRule> rules;
    // The "W" commands expected: one per block, however often the block is sent.
    std::size_t writes;
    // The sendings expected, repeats included, since each sending ends with its own checksum.
    std::size_t checksums;
};

// GoogleTest finds this by argument lookup and prints the row's name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const ResendCase& row, std::ostream* out) {
    *out << row.name;
}

class HardwareResendTest : public HardwareUpdateTest, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(HardwareResendTest, BlockIsSentAgainWithTheSameBytes) {
    const ResendCase& c = GetParam();
    const std::string image = ByteCode(c.size, "00000031");
    ASSERT_EQ(Run(image, Scenario{c.rules}), 0);
    EXPECT_TRUE(notifier.Boxes().empty());
    EXPECT_EQ(link->m_strHardwareVersion, L"31");
    const std::vector<std::string> lines = CardLines();
    EXPECT_EQ(CountLines(lines, IsWrite), c.writes);
    EXPECT_EQ(CountLines(lines, IsNumber), c.checksums);
    // The 4 stands for "U 79382", "* E", "* H" and "* U"; what remains are data lines. A block
    // takes 12 of them, as 11 * 45 + 17 = 512, so six sendings make 72.
    EXPECT_EQ(lines.size() - c.writes - c.checksums - 4, 12 * c.checksums) << "12 data lines per sending";
    // Whole blocks are read, so the filler is compared too: for 513 bytes, positions 513 to 1023
    // must be 0xFF.
    const std::vector<std::uint8_t> ram = CardRam(c.writes * 512);
    for (std::size_t i = 0; i < ram.size(); ++i)
        ASSERT_EQ(ram[i], i < image.size() ? static_cast<std::uint8_t>(image[i]) : 0xFF) << "byte " << i;
    // Each sending shows the same progress again.
    EXPECT_EQ(notifier.Progress().size(), c.checksums + 1);
}

// The first number of Resend counts checksums, not blocks. In the first row checksums 1 and 2 are
// answered RESEND and 3 is accepted; 4 and 5 are answered RESEND and 6 is accepted, which gives 6
// sendings for 2 writes. The names become test names, so they hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Resend, HardwareResendTest,
    ::testing::Values(
        ResendCase{"TwoResendsForEachOfTwoBlocks", 1024, {fault::Resend(1, 2), fault::Resend(4, 2)}, 2, 6},
        ResendCase{"ShortLastBlockAgain", 513, {fault::Resend(2, 1)}, 2, 3}),
    [](const auto& row) { return std::string(row.param.name); });

// The card's answer to the run of the byte code.
enum class Expect { Unchanged, Text, TransportFailure, StillProgramming };

// One way for the card to answer "* E": rules shape the answer, result is what UpdateEpm returns,
// and expect picks the checks made on the last error and the boxes.
struct EpmCase {
    const char* name;
    std::vector<cardsim::FaultRule> rules;
    int result;
    Expect expect;
    // Read only for Text and TransportFailure; the other two kinds leave it null.
    const wchar_t* text;
};

void PrintTo(const EpmCase& row, std::ostream* out) {
    *out << row.name;
}

class HardwareEpmTest : public HardwareUpdateTest, public ::testing::WithParamInterface<EpmCase> {};

// UpdateEpm is called on its own, with no upload before it, so the length 513 is only the number
// sent in the command.
TEST_P(HardwareEpmTest, AnswerBecomesItsResultAndText) {
    const EpmCase& c = GetParam();
    // The skip goes by the row's name: a renamed row would run under Wine again.
    if (RunningUnderWine() && std::string(c.name).find("AnotherAddress") != std::string::npos)
        GTEST_SKIP() << kWineSocketsSkip;
    // An answer that comes past the wait and the time-out is judged at the product's time-out; every
    // other answer comes in time, with room for a loaded machine.
    const bool late = std::any_of(c.rules.begin(), c.rules.end(), [](const cardsim::FaultRule& rule) {
        return rule.action == cardsim::FaultAction::Delay;
    });
    StartCard(Scenario{c.rules}, late ? kRealTimeoutTiming : kRoomyTiming);
    const std::wstring earlier = L"an earlier failure";
    // A known text is planted first. After a success it must still be there, and after a failure
    // it must have been replaced, so a stale message cannot pass for a new one.
    link->RecordFailure(Outcome::Refused, earlier);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UpdateEpm(*link, 513), c.result);
    // The wait is due in every row, whether the answer is good, bad, late or missing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(EPM_ANSWER_WAIT_MS));
    // Exactly one line: the command is not repeated after silence, and UpdateEpm does not go on to
    // "* H" itself.
    EXPECT_EQ(CardLines(), std::vector<std::string>{"* E 513"});
    switch (c.expect) {
    case Expect::Unchanged:
        EXPECT_EQ(link->LastError(), earlier);
        EXPECT_TRUE(notifier.Boxes().empty());
        break;
    case Expect::Text:
        EXPECT_EQ(link->LastError(), c.text);
        break;
    case Expect::TransportFailure: {
        // The link's own box, and the failure's own text rather than the earlier one.
        const auto boxes = notifier.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption.rfind(L"WSA Error", 0), 0u);
        EXPECT_EQ(link->LastError(), c.text ? std::wstring(c.text) : boxes[0].text);
        break;
    }
    case Expect::StillProgramming: {
        // Silence after the run is no proof of a failed run: the text says what to do instead.
        const auto boxes = notifier.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        // A test of the start only: the text must begin with this sentence, which quotes the
        // link's own box as the cause. The advice to connect again is looked for separately below.
        EXPECT_EQ(link->LastError().rfind(L"The card's answer to the byte-code run did not come (" +
                                              boxes[0].text + L"): it may still be programming its CPLD.",
                                          0),
                  0u)
            << Narrow(link->LastError());
        EXPECT_NE(link->LastError().find(L"CONNECT again and check its hardware version"),
                  std::wstring::npos);
        break;
    }
    }
}

// Makes the card answer its first "* E" with these two lines. They are strings, so that a row can
// also send something that is no number.
std::vector<cardsim::FaultRule> Answer(std::string resultClass, std::string detail) {
    return {fault::Epm(1, std::move(resultClass), std::move(detail))};
}

// The class picks the message and the detail fills it in: 4660 shows as 0x1234 and 10 as 0x000A.
// Exit codes above 17 are shown as 18, negative ones keep their value, and one too large for 64
// bits becomes -1. Reply lines count from 0, so Drop with a last argument of 1 loses the second
// line; even class 0 is then a failure.
INSTANTIATE_TEST_SUITE_P(
    Answers, HardwareEpmTest,
    ::testing::Values(
        EpmCase{"Class0IgnoresTheDetail", Answer("0", "77"), 0, Expect::Unchanged, nullptr},
        EpmCase{
            "Class0AfterARealProgrammingRun", {fault::Epm(1, "0", "0", 2500)}, 0, Expect::Unchanged, nullptr},
        EpmCase{"GarbageClassIsNoSuccess", Answer("garbage", "??"), -1, Expect::Text,
                L"Update EPM error\nThe card's answer \"garbage\" holds no result class"},
        EpmCase{"ExitCode0", Answer("1", "0"), -1, Expect::Text,
                L"Update EPM error\nJBI execute exit code 0\nSuccess"},
        EpmCase{"ExitCode11", Answer("1", "11"), -1, Expect::Text,
                L"Update EPM error\nJBI execute exit code 11\nDevice verify failure"},
        EpmCase{"ExitCode17", Answer("1", "17"), -1, Expect::Text,
                L"Update EPM error\nJBI execute exit code 17\nPerforming system test failure"},
        EpmCase{"ExitCodeAboveTheTable", Answer("1", "25"), -1, Expect::Text,
                L"Update EPM error\nJBI execute exit code 18\nUnknown exit code"},
        EpmCase{"NegativeExitCode", Answer("1", "-5"), -1, Expect::Text,
                L"Update EPM error\nJBI execute exit code -5\nUnknown exit code"},
        EpmCase{"ExitCodeBeyond64Bits", Answer("1", "99999999999999999999999"), -1, Expect::Text,
                L"Update EPM error\nJBI execute exit code -1\nUnknown exit code"},
        EpmCase{"NoAction", Answer("2", "1"), -1, Expect::Text,
                L"Update EPM error\nJTAG: No action specified for Jam STAPL file"},
        EpmCase{"ActionNotSupported", Answer("2", "0"), -1, Expect::Text,
                L"Update EPM error\nJTAG: Not supported action for this Jam STAPL file"},
        EpmCase{"ErrorAtAddress", Answer("3", "4294967295"), -1, Expect::Text,
                L"Update EPM error\nJTAG: Error at address 0xFFFFFFFF"},
        EpmCase{"UnknownErrorCode", Answer("4", "-2"), -1, Expect::Text,
                L"Update EPM error\nJTAG: Uknowon error code -2"},
        EpmCase{"CrcMismatch", Answer("5", "4660"), -1, Expect::Text,
                L"Update EPM error\nJTAG: CRC mismatch, actual 0x1234"},
        EpmCase{"CrcNotFound", Answer("6", "10"), -1, Expect::Text,
                L"Update EPM error\nJTAG: Expected CRC not found, actual 0x000A"},
        EpmCase{"FormatNotRecognized", Answer("7", "3"), -1, Expect::Text,
                L"Update EPM error\nJTAG: File format is not recognized"},
        EpmCase{"ClassOutsideTheTable", Answer("8", "5"), -1, Expect::Text,
                L"Update EPM error\nUnknown result class 8, detail 5"},
        EpmCase{"StrayDatagramsFromAnotherAddressAreIgnored",
                {fault::ForeignSource("* E", 1), fault::Epm(1, "3", "16")},
                -1,
                Expect::Text,
                L"Update EPM error\nJTAG: Error at address 0x00000010"},
        EpmCase{"SecondLineMissing",
                {fault::Epm(1, "0", "0"), fault::Drop("* E", 1, 1)},
                -1,
                Expect::TransportFailure,
                L"UPDATE EPM error code 0 count 513"},
        EpmCase{"SecondLineMissingAfterAFailure",
                {fault::Epm(1, "3", "0"), fault::Drop("* E", 1, 1)},
                -1,
                Expect::TransportFailure,
                L"UPDATE EPM error code 3 count 513"},
        EpmCase{"NoAnswer", {fault::Drop("* E", 1)}, -1, Expect::StillProgramming, nullptr},
        EpmCase{
            "AnswerAfter4Seconds", {fault::Delay("* E", 1, 4000)}, -1, Expect::StillProgramming, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// By now the CPLD is already programmed, so the box must say that much was done and that only the
// information command failed.
TEST_F(HardwareUpdateTest, HardwareInfoRefusedSaysTheCpldWasProgrammedAndReadsNoVersion) {
    EXPECT_EQ(Run(ByteCode(600, "00000009"), Scenario{{fault::Refuse("* H", 1, 1)}}), -1);
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"The card ran the byte code and programmed its CPLD, but did not take its new "
                             L"hardware information (the information command failed):\n"
                             L"UPDATE HARDWARE INFO error code 1\nRun the update again.");
    EXPECT_EQ(boxes[0].caption, kCaption);
    // The recorded error keeps the CR LF at its end, while the box above shows the same text
    // without it.
    EXPECT_EQ(link->LastError(), L"UPDATE HARDWARE INFO error code 1\r\n");
    const std::vector<std::string> lines = CardLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "* H") << "no \"* U\" after a refused \"* H\"";
    EXPECT_EQ(link->m_strHardwareVersion, L"ND");
}

// The wait must also follow a refusal and a missing answer, so that whatever the caller sends next
// does not reach the card too early.
TEST_F(HardwareUpdateTest, HardwareInfoWaitsForTheCardOnEveryPath) {
    struct Case {
        const char* name;
        Scenario scenario;
        int result;
    };
    const Case cases[] = {
        {"answered 0", {}, 0},
        {"refused", Scenario{{fault::Refuse("* H", 1, 5)}}, -1},
        {"unanswered", Scenario{{fault::Drop("* H", 1)}}, -1},
    };
    for (const Case& c : cases) {
        // Each pass gets a fresh card with its own rule. Boxes from earlier passes may stay, since
        // nothing here reads them.
        TearDown();
        StartCard(c.scenario);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(UpdateHardwareInfo(*link), c.result) << c.name;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(HARDWARE_INFO_WAIT_MS))
            << c.name;
    }
}

} // namespace
