// The simulated card's model: replies, memory transfers with their checksums,
// flash rules, the card's own commands, faults, scenario text and state file.

#include "cardsim/card_model.h"
#include "cardsim/card_scenario.h"
#include "cardsim/card_simulator.h"
#include "cardsim/card_state_file.h"
#include "protocol/uu_codec.h"
#include "support/jbc_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace cardsim;

namespace {

// Addresses are kept as decimal text because the card's commands take them so. SETTINGS is
// 0x20040000 and RAM is 0x20000000.
constexpr const char* SETTINGS = "537133056";
constexpr const char* RAM = "536870912";
constexpr const char* FIRMWARE = "436256768"; // 0x1A00C000, sector 6

// Drives a card model through its command lines, without a network. The helpers build on one
// another: WriteBlock opens a transfer with Code, SendLinesAndChecksum carries the data, and both
// reach the model through Send. The model keeps its lock, prepared sectors and open transfer
// between calls, so the order of commands within a test matters.
class CardModelTest : public ::testing::Test {
protected:
    // Sends one command line and returns the datagrams' bytes.
    std::vector<std::string> Send(const std::string& line) {
        std::vector<std::string> bytes;
        // The line end is added here, so callers pass bare commands; only the bytes are kept, and
        // tests of source or delay call Handle themselves.
        for (const CardDatagram& d : model.Handle(line + "\r\n"))
            bytes.push_back(d.bytes);
        return bytes;
    }
    // The return code of a one-line answer.
    std::string Code(const std::string& line) {
        const std::vector<std::string> reply = Send(line);
        // Any other number of lines becomes a text such as "<0 lines>", which equals no answer
        // code and names the count when a comparison fails.
        if (reply.size() == 1)
            return reply[0];
        // Built in steps: mingw's g++ 12 takes "<" + std::string&& for an overlapping copy.
        std::string lines = std::to_string(reply.size());
        lines.insert(lines.begin(), '<');
        lines.append(" lines>");
        return lines;
    }

    // Cuts the bytes into uuencoded lines of at most 45 data bytes and leaves the checksum of all
    // of them in sum: 128 bytes make lines of 45, 45 and 38.
    static std::vector<std::string> DataLines(const std::vector<std::uint8_t>& bytes, long long& sum) {
        std::vector<std::string> lines;
        // The caller's value is overwritten, so one variable can serve several calls.
        sum = 0;
        char buffer[UU_LINE_BUFFER];
        for (std::size_t at = 0; at < bytes.size(); at += 45) {
            const int n = static_cast<int>(std::min<std::size_t>(45, bytes.size() - at));
            sum += UuEncodeLine(bytes.data() + at, buffer, n);
            // The string copies the text up to its NUL, so the buffer can be used again for the
            // next line.
            lines.emplace_back(buffer);
        }
        return lines;
    }
    // "W" of bytes to RAM at address, data lines, checksum (corrupted by delta); the checksum's answer.
    std::string WriteBlock(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                           long long delta = 0) {
        // Data lines may follow only after the card has taken the command; the text returned
        // otherwise has no CR LF and so cannot pass for an answer of the card.
        if (Code("W " + std::to_string(address) + " " + std::to_string(bytes.size())) != "0\r\n")
            return "W refused";
        return SendLinesAndChecksum(bytes, delta);
    }
    // Kept apart from WriteBlock because after a RESEND the lines are sent again without a new
    // "W".
    std::string SendLinesAndChecksum(const std::vector<std::uint8_t>& bytes, long long delta = 0) {
        long long sum = 0;
        for (const std::string& line : DataLines(bytes, sum)) {
            // The card must stay silent during the data; it answers the checksum alone.
            if (!Send(line).empty())
                return "data line answered";
        }
        // A delta other than 0 sends a wrong checksum with undamaged lines.
        return Code(std::to_string(sum + delta));
    }
    // Looks into the model directly, without a command, so an open transfer is not disturbed by
    // the look.
    std::vector<std::uint8_t> Memory(std::uint32_t address, std::size_t count) {
        std::vector<std::uint8_t> bytes;
        // A fatal assertion cannot be used in a function that returns a value, so a failed read is
        // recorded and the test goes on.
        EXPECT_TRUE(model.Read(address, count, bytes));
        return bytes;
    }
    // The plain sum of the bytes, which must agree with the sum that DataLines gathers from the
    // encoder.
    static long long SumOf(const std::vector<std::uint8_t>& bytes) {
        long long sum = 0;
        for (std::uint8_t b : bytes)
            sum += b;
        return sum;
    }
    // Fills bytes with i * 7 + seed, cut to eight bits: seed 3 gives 3, 10, 17, 24. As 7 is odd,
    // 256 neighbouring bytes all differ, so a shifted or swapped part shows.
    static std::vector<std::uint8_t> Pattern(std::size_t count, int seed) {
        std::vector<std::uint8_t> bytes(count);
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
        return bytes;
    }

    // GoogleTest makes a new fixture for each test, so every test starts with a fresh card.
    CardModel model;
};

// Successful commands answer a return code line first and their values after it. Unknown words get
// code 1, a known word with a wrong number of arguments 12, and "* R" no answer at all.
TEST_F(CardModelTest, AnswersIdentityHandshakeAndUnknownCommands) {
    const struct {
        const char* command;
        std::vector<std::string> reply;
    } cases[] = {
        {"?", {"Synchronized\r\n"}},
        {"Synchronized", {"OK\r\n"}},
        {"J", {"0\r\n", "4026653232\r\n"}},
        {"K", {"0\r\n", "7\r\n", "2\r\n"}},
        {"* B", {"0\r\n", "1.4\r\n"}},
        {"* V", {"0\r\n", "3.1.0\r\n"}},
        {"* D", {"0\r\n", "2026-11-02\r\n"}},
        {"* U", {"0\r\n", "2\r\n"}},
        {"J 1", {"12\r\n"}},
        {"X 1 2", {"1\r\n"}},
        {"", {"1\r\n"}},
        {"*", {"1\r\n"}},
        {"* Q", {"1\r\n"}},
        {"OK", {"1\r\n"}},
        {"* R", {}},
    };
    // The cases run one after another on the same card, so none may leave it waiting for data.
    for (const auto& c : cases)
        EXPECT_EQ(Send(c.command), c.reply) << c.command;
    // A NUL inside a known word makes it unknown.
    EXPECT_EQ(model.Handle(std::string("J\0x\r\n", 5)).at(0).bytes, "1\r\n");
}

// Follows one transfer through its ways to end: a wrong checksum, a right one, one sent too early
// and a command in place of data. Memory is compared after each, because the answer alone does not
// prove what was written.
TEST_F(CardModelTest, WriteCommitsOnlyAfterMatchingChecksumAndTakesTheSameLinesAfterResend) {
    EXPECT_EQ(Code("W 536870912 128"), "15\r\n"); // locked
    // Unlocking is needed before "W" is accepted; the same command got code 15 just before.
    ASSERT_EQ(Code("U 79382"), "0\r\n");
    const std::vector<std::uint8_t> block = Pattern(512, 3);
    const std::vector<std::uint8_t> before = Memory(0x20000000, 512);

    // Lines damaged on the way: the sum does not match, nothing is written, and
    // the repeated lines (no new "W") replace what came before.
    std::vector<std::uint8_t> damaged = block;
    // This byte is 100 * 7 + 3 cut to eight bits, 0xBF, and becomes 0xFF, so the damaged block's
    // sum is 64 higher.
    damaged[100] ^= 0x40;
    long long sum = 0;
    // Called for the sum alone; the lines are dropped.
    DataLines(block, sum);
    ASSERT_EQ(Code("W 536870912 512"), "0\r\n");
    // The delta is -64 here, so the checksum sent is that of the intact block while the lines
    // carry the damaged one.
    EXPECT_EQ(SendLinesAndChecksum(damaged, sum - SumOf(damaged)), "RESEND\r\n");
    EXPECT_EQ(Memory(0x20000000, 512), before);
    // No new "W" comes first: the card still holds the address and count of the transfer that drew
    // RESEND.
    EXPECT_EQ(SendLinesAndChecksum(block), "OK\r\n");
    EXPECT_EQ(Memory(0x20000000, 512), block);

    // A checksum before all bytes have come draws RESEND; the block then comes whole.
    ASSERT_EQ(Code("W 536871424 8"), "0\r\n");
    // None of the 8 bytes has come yet, so even a number that matches an empty sum must not end
    // the transfer.
    EXPECT_EQ(Code("0"), "RESEND\r\n");
    EXPECT_EQ(SendLinesAndChecksum({1, 2, 3, 4, 5, 6, 7, 8}), "OK\r\n");
    EXPECT_EQ(Memory(0x20000200, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // A command in place of data ends the transfer unwritten and is answered.
    ASSERT_EQ(Code("W 536870912 8"), "0\r\n");
    // Two lines, the code and the part number, show that the card answered a command and did not
    // take the line for data.
    EXPECT_EQ(Send("J").size(), 2u);
    EXPECT_EQ(Memory(0x20000000, 8), std::vector<std::uint8_t>(block.begin(), block.begin() + 8));

    // Codes by cause: 13 for an address that is no multiple of 4, 6 for a count that is 0 or no
    // multiple of 4, 14 for a range outside the writable RAM and 12 for arguments that cannot be
    // read. 537133052 with 8 bytes begins below the settings address but runs 4 bytes into it.
    const struct {
        const char* command;
        const char* code;
    } refused[] = {
        {"W 536870913 8", "13\r\n"}, {"W 536870912 6", "6\r\n"},
        {"W 536870912 0", "6\r\n"},  {"W 537133056 128", "14\r\n"},
        {"W 537133052 8", "14\r\n"}, {"W 536870912", "12\r\n"},
        {"W x 8", "12\r\n"},         {"W 99999999999999999999 4", "12\r\n"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(Code(c.command), c.code) << c.command;
}

// After the code, the data lines and the checksum, the card waits for OK or RESEND. The test
// decodes the lines itself and checks count, sum and content.
TEST_F(CardModelTest, ReadSendsLinesAndChecksumAndRepeatsThemOnResend) {
    const std::vector<std::string> reply = Send(std::string("R ") + SETTINGS + " 128");
    // One code, three data lines for 128 bytes and one checksum.
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[0], "0\r\n");
    std::vector<std::uint8_t> decoded(128);
    int total = 0, at = 0;
    for (int i = 1; i <= 3; ++i) {
        // The length is checked first, since the subtraction below would wrap around for a shorter
        // line.
        ASSERT_GE(reply[i].size(), 2u);
        EXPECT_EQ(reply[i].substr(reply[i].size() - 2), "\r\n");
        const std::string line = reply[i].substr(0, reply[i].size() - 2);
        int count = 0;
        // The decoder returns the line's sum and puts its number of bytes in count, which moves
        // the place for the next line.
        total += UuDecodeLine(line.c_str(), decoded.data() + at, decoded.size() - at, count);
        at += count;
    }
    // A line's first character is 32 plus its number of bytes: 32 + 45 is 'M' and 32 + 38 is 'F'.
    EXPECT_EQ(reply[1][0], 'M');
    EXPECT_EQ(reply[3][0], 'F');
    EXPECT_EQ(at, 128);
    EXPECT_EQ(reply[4], std::to_string(total) + "\r\n");
    const SettingsBytes& settings = model.Settings();
    EXPECT_TRUE(std::equal(settings.begin(), settings.end(), decoded.begin()));

    // The repeat starts at the first data line; the return code is not sent a second time.
    const std::vector<std::string> again = Send("RESEND");
    EXPECT_EQ(again, std::vector<std::string>(reply.begin() + 1, reply.end()));
    // OK ends the wait in silence, which is why the next command tells whether the card is back.
    EXPECT_TRUE(Send("OK").empty());
    EXPECT_EQ(Send("J").size(), 2u); // commands again

    // A command instead of OK/RESEND ends the wait and is answered.
    ASSERT_EQ(Send(std::string("R ") + FIRMWARE + " 8").size(), 3u);
    EXPECT_EQ(Send("K").size(), 3u);

    // The settings are 128 bytes long, so 132 from their start runs past the end and draws 14. A
    // negative address is refused like an unmapped one, not as unreadable text.
    const struct {
        const char* command;
        const char* code;
    } refused[] = {
        {"R 537133056 132", "14\r\n"}, {"R 537133058 4", "13\r\n"}, {"R 536870912 3", "6\r\n"},
        {"R 0 4", "14\r\n"},           {"R -4 4", "14\r\n"},        {"R 1 2 3", "12\r\n"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(Code(c.command), c.code) << c.command;
}

// The settings are written by a copy from RAM, with no "P" before it as flash needs. The copy must
// be of the whole 128 bytes: 64 is refused with code 6.
TEST_F(CardModelTest, CopyToSettingsAddressStoresTheRamBlockWithoutPrepare) {
    ASSERT_EQ(Code("U 79382"), "0\r\n");
    const std::vector<std::uint8_t> block = Pattern(128, 11);
    ASSERT_EQ(WriteBlock(0x20000000, block), "OK\r\n");
    EXPECT_EQ(Code(std::string("C ") + SETTINGS + " " + RAM + " 64"), "6\r\n");
    EXPECT_EQ(Code(std::string("C ") + SETTINGS + " " + RAM + " 128"), "0\r\n");
    EXPECT_TRUE(std::equal(block.begin(), block.end(), model.Settings().begin()));
}

// The steps form one sequence, and each expected code depends on those before it. Erase and copy
// both use up the prepared state, so each needs a "P" of its own, and an erase is refused unless
// all its sectors are prepared.
TEST_F(CardModelTest, FlashNeedsUnlockAndPrepareAndCopyEndsThePreparedState) {
    const std::string copy = std::string("C ") + FIRMWARE + " " + RAM + " 1024";
    const std::vector<std::uint8_t> image = Pattern(1024, 5);
    // Steps in order: command, expected answer.
    const struct {
        // A std::string because the copy command is put together at run time and compared again in
        // the loop.
        std::string command;
        const char* code;
    } steps[] = {
        {"P 6 6 0", "15\r\n"},
        {copy, "15\r\n"},
        {"U 1234", "16\r\n"},
        {"U", "12\r\n"},
        {"U 79382", "0\r\n"},
        {"E 6 6 0", "9\r\n"},
        {"P 11 11 0", "7\r\n"},
        {"P 5 4 0", "7\r\n"},
        {"P -1 0 0", "7\r\n"},
        {"P 6 6 1", "12\r\n"},
        {"P 6 6", "12\r\n"},
        {"P 6 6 0", "0\r\n"},
        {"E 6 7 0", "9\r\n"},
        {"E 6 6 0", "0\r\n"},
        {"E 6 6 0", "9\r\n"}, // erase ends it
        {copy, "9\r\n"},
        {"P 0 10 0", "0\r\n"},
        {"C 436256769 536870912 1024", "3\r\n"},
        {"C 436256768 536870912 100", "6\r\n"},
        {"C 436256768 536870914 1024", "2\r\n"},
        {"C 436256768 0 1024", "4\r\n"},
        {"C 536870912 536870912 1024", "5\r\n"},
        {"C 437256192 536870912 1024", "5\r\n"},
        {copy, "0\r\n"},
        {copy, "9\r\n"}, // the copy ended the prepared state
    };
    for (const auto& s : steps) {
        // The copy stands in the table several times; the image is put in RAM just before the one
        // that must succeed, when the card is unlocked. Writing RAM does not end the prepared
        // state.
        if (s.command == copy && std::string(s.code) == "0\r\n") {
            ASSERT_EQ(WriteBlock(0x20000000, image), "OK\r\n");
        }
        EXPECT_EQ(Code(s.command), s.code) << s.command;
    }
    EXPECT_EQ(Memory(0x1A00C000, 1024), image);
    // The state is asked of the model as well, beside the code 9 that the last step drew.
    EXPECT_FALSE(model.SectorPrepared(6));

    // Without an erase, programming only clears bits.
    const std::vector<std::uint8_t> ones(1024, 0xF0);
    ASSERT_EQ(WriteBlock(0x20000000, ones), "OK\r\n");
    // The earlier copy ended the prepared state, so the sector must be prepared again, but it is
    // left unerased on purpose.
    ASSERT_EQ(Code("P 6 6 0"), "0\r\n");
    ASSERT_EQ(Code(copy), "0\r\n");
    const std::vector<std::uint8_t> anded = Memory(0x1A00C000, 1024);
    // Flash keeps the AND of old and new bytes: image byte 2 is 0x13, and 0x13 with 0xF0 leaves
    // 0x10.
    for (std::size_t i = 0; i < anded.size(); ++i)
        ASSERT_EQ(anded[i], image[i] & 0xF0) << i;

    ASSERT_EQ(Code("P 6 6 0"), "0\r\n");
    ASSERT_EQ(Code("E 6 6 0"), "0\r\n");
    // The whole sector of 8192 bytes must be blank, beyond the 1024 that were programmed.
    EXPECT_EQ(Memory(0x1A00C000, 8192), std::vector<std::uint8_t>(8192, 0xFF));
    EXPECT_EQ(Memory(0x1A00A000, 4), std::vector<std::uint8_t>(4, 0xFF)); // sector 5 untouched, still blank

    // "* R" locks the card again and forgets the prepared sectors.
    ASSERT_EQ(Code("P 6 6 0"), "0\r\n");
    EXPECT_TRUE(Send("* R").empty());
    EXPECT_FALSE(model.Unlocked());
    EXPECT_FALSE(model.SectorPrepared(6));
    // Code 15 and not 9: the lock is checked before the prepared state.
    EXPECT_EQ(Code("P 6 6 0"), "15\r\n");
}

// Both versions change in two steps: the data is first put in place, in flash or by a run of byte
// code, and the identity follows only at "* F" or "* H".
TEST_F(CardModelTest, FirmwareInfoComesFromTheFooterAndHardwareInfoFromTheByteCode) {
    // An image of 1000 bytes ending in a footer, programmed the way an update does it.
    const std::string footer = "{\"firmware_info\":{\"device\":\"VX-418\",\"type\":\"MAIN\",\"version\":\"4."
                               "0.2\",\"date\":\"2027-01-15\"}}";
    // The pattern is shortened by the footer's length, so that the footer ends exactly at byte
    // 1000.
    std::vector<std::uint8_t> image = Pattern(1000 - footer.size(), 1);
    image.insert(image.end(), footer.begin(), footer.end());
    std::vector<std::uint8_t> padded = image;
    // Copies go in whole blocks, so 24 bytes of 0xFF, the value of blank flash, fill the image up
    // to 1024; the footer must be found before them.
    padded.resize(1024, 0xFF);
    for (const char* command : {"U 79382", "P 6 6 0", "E 6 6 0", "U 79382"})
        ASSERT_EQ(Code(command), "0\r\n") << command;
    // The image goes to RAM in two halves of 512 bytes, the second at 0x20000200, and is then
    // copied to flash as one block.
    ASSERT_EQ(WriteBlock(0x20000000, std::vector<std::uint8_t>(padded.begin(), padded.begin() + 512)),
              "OK\r\n");
    ASSERT_EQ(WriteBlock(0x20000200, std::vector<std::uint8_t>(padded.begin() + 512, padded.end())),
              "OK\r\n");
    // The erase used up the prepared state, so the copy needs a new "P".
    ASSERT_EQ(Code("P 0 10 0"), "0\r\n");
    ASSERT_EQ(Code(std::string("C ") + FIRMWARE + " " + RAM + " 1024"), "0\r\n");
    // 512 bytes are 11 lines of 45 and one of 17.
    EXPECT_EQ(Send(std::string("R ") + FIRMWARE + " 512").size(), 14u); // code, 12 lines, checksum
    EXPECT_TRUE(Send("OK").empty());
    EXPECT_EQ(Memory(0x1A00C000, 1024), padded);

    EXPECT_EQ(Send("* V").at(1), "3.1.0\r\n"); // only "* F" changes it
    EXPECT_EQ(Send("* F"), (std::vector<std::string>{"0\r\n"}));
    EXPECT_EQ(Send("* V").at(1), "4.0.2\r\n");
    EXPECT_EQ(Send("* D").at(1), "2027-01-15\r\n");

    // Byte code without the signature is not run; with it, its USERCODE record becomes the hardware version.
    std::vector<std::uint8_t> code = {'X', 'A', 'M', 1, 9, 9};
    // Store puts the bytes in RAM without a transfer; "W" would refuse these 6 bytes, as its count
    // must be a multiple of 4.
    ASSERT_TRUE(model.Store(0x20000000, code.data(), code.size()));
    EXPECT_EQ(Send("* E 6"), (std::vector<std::string>{"7\r\n", "0\r\n"}));
    // "* E" answers a result class and a detail: class 4 with detail 12 stands both for a missing
    // count and for one that is too large.
    EXPECT_EQ(Send("* E"), (std::vector<std::string>{"4\r\n", "12\r\n"}));
    EXPECT_EQ(Send("* E 999999"), (std::vector<std::string>{"4\r\n", "12\r\n"}));
    // The literal is split because digits right after \0 would be read as part of the escape. The
    // length is given because of the NULs inside: 1 + 8 + 1 + 8 + 1 = 19.
    const std::string record("\0USERCODE\0"
                             "00000012\0",
                             19);
    code = {'J', 'A', 'M', 1, 0, 0, 0, 0};
    code.insert(code.end(), record.begin(), record.end());
    ASSERT_TRUE(model.Store(0x20000000, code.data(), code.size()));
    // The count covers 8 bytes of head and the 19 of the record, so the command is "* E 27".
    EXPECT_EQ(Send("* E " + std::to_string(code.size())), (std::vector<std::string>{"0\r\n", "0\r\n"}));
    EXPECT_EQ(Send("* U").at(1), "2\r\n"); // only "* H" changes it
    EXPECT_EQ(Send("* H"), (std::vector<std::string>{"0\r\n"}));
    // The record's 00000012 is reported without its leading zeros.
    EXPECT_EQ(Send("* U").at(1), "12\r\n");
}

// One scenario holds every kind of rule used here, and each rule counts the occurrences of its own
// command. The order and number of commands below therefore decide which rule applies; one more
// "J" or "P" in between would move the faults.
TEST_F(CardModelTest, FaultsRefuseResendCorruptDropAndShapeReplies) {
    Scenario scenario;
    // In these rules the first number after a command is the occurrence, counted from 1, while
    // reply lines are counted from 0: Drop("J", 2, 1) removes the second line of the second "J".
    scenario.rules = {fault::Refuse("P", 2, 9),
                      fault::Resend(1, 2),
                      fault::CorruptChecksum(1),
                      fault::Drop("* F", 1),
                      fault::Drop("J", 2, 1),
                      fault::Delay("K", 1, 250),
                      fault::ForeignSource("K", 1),
                      fault::Oversize("* B", 1, 2000),
                      fault::Replace("* V", 1, 1, "3.1.0"),
                      fault::Refuse(CHECKSUM_WORD, 3, 5)};
    model.SetScenario(scenario);
    ASSERT_EQ(Code("U 79382"), "0\r\n");

    EXPECT_EQ(Code("P 6 6 0"), "0\r\n");
    EXPECT_EQ(Code("P 7 7 0"), "9\r\n");
    EXPECT_FALSE(model.SectorPrepared(7)); // a refused command is not carried out
    // The third "P" is past the rule for the second, so the same command now succeeds.
    EXPECT_EQ(Code("P 7 7 0"), "0\r\n");

    // Checksums 1 and 2 draw RESEND whatever they say, the third is refused and
    // ends the transfer, the fourth is answered normally.
    const std::vector<std::uint8_t> block = Pattern(128, 2);
    // The block and its checksum are right; the RESEND comes from the rule alone.
    EXPECT_EQ(WriteBlock(0x20000000, block), "RESEND\r\n");
    EXPECT_EQ(SendLinesAndChecksum(block), "RESEND\r\n");
    EXPECT_EQ(SendLinesAndChecksum(block), "5\r\n");
    EXPECT_NE(Memory(0x20000000, 128), block);
    EXPECT_EQ(Send("J").size(), 2u); // J #1: back to commands
    // The refused checksum ended the transfer, so a new "W" is needed, and its checksum is the
    // fourth.
    EXPECT_EQ(WriteBlock(0x20000000, block), "OK\r\n");

    // The first block sent carries sum+1; its repeat the right sum.
    const std::vector<std::string> read = Send(std::string("R ") + RAM + " 128");
    ASSERT_EQ(read.size(), 5u);
    const std::vector<std::string> repeat = Send("RESEND");
    // One line fewer than the first answer, since a repeat leaves out the return code.
    ASSERT_EQ(repeat.size(), 4u);
    EXPECT_EQ(std::stoll(read[4]), std::stoll(repeat[3]) + 1);
    // Ends the wait after the read, so the card takes commands again.
    Send("OK");

    EXPECT_TRUE(Send("* F").empty());
    EXPECT_EQ(Send("J"), (std::vector<std::string>{"0\r\n"})); // second J: line 1 dropped

    // Handle is called directly because Send drops the source and the delay.
    const std::vector<CardDatagram> k = model.Handle("K\r\n");
    // The usual three lines with one foreign datagram ahead of them. The delay applies to the
    // first datagram of the answer, which is the foreign one; the card's own lines have an empty
    // source.
    ASSERT_EQ(k.size(), 4u);
    EXPECT_EQ(k[0].source, DEFAULT_FOREIGN_ADDRESS);
    EXPECT_EQ(k[0].bytes, "0\r\n");
    EXPECT_EQ(k[0].delayMs, 250);
    EXPECT_TRUE(k[1].source.empty());

    const std::vector<std::string> b = Send("* B");
    // The oversize datagram comes before the two normal lines, and its 2000 bytes include the CR
    // LF.
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].size(), 2000u);
    EXPECT_EQ(b[0].substr(1998), "\r\n");
    EXPECT_EQ(Send("* V"), (std::vector<std::string>{"0\r\n", "3.1.0"})); // raw, without CR LF

    // Only the occurrences named are affected.
    EXPECT_EQ(Code("P 8 8 0"), "0\r\n");
    EXPECT_EQ(Send("K").size(), 3u);
    EXPECT_EQ(Send("* F"), (std::vector<std::string>{"0\r\n"}));
}

// Without line= a delay is put on the first datagram, with it on the line named, counted from 0.
// Both rules for "K" apply to the same answer, giving 300, 0 and 200.
TEST_F(CardModelTest, DelayOfOneLineHoldsBackOnlyThatLineAndTheTotalIsBounded) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario("delay cmd=\"* V\" line=1 ms=450\n"
                              "delay cmd=K ms=300\n"
                              "delay cmd=K line=2 ms=200\n"
                              "delay cmd=J ms=600000\n"
                              "delay cmd=J line=1 ms=600000\n",
                              scenario, error))
        << error;
    model.SetScenario(scenario);
    const auto delays = [&](const char* command) {
        std::vector<int> out;
        for (const CardDatagram& d : model.Handle(std::string(command) + "\r\n"))
            out.push_back(d.delayMs);
        return out;
    };
    EXPECT_EQ(delays("* V"), (std::vector<int>{0, 450}));
    EXPECT_EQ(delays("K"), (std::vector<int>{300, 0, 200}));
    // The two delays ask for 600000 each, but an answer may take no more than one such delay in
    // all: the first line uses it up and nothing is left for the second.
    EXPECT_EQ(delays("J"), (std::vector<int>{SCENARIO_MAX_DELAY_MS, 0}));
}

// A held answer (or one line of it) leaves the card at once and is held back on the way; a
// delay holds back the card itself.
TEST_F(CardModelTest, HoldMarksTheAnswerOrItsLineForTheNetworkToHoldBack) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario("hold cmd=C ms=1200\n"
                              "hold cmd=K line=2 ms=700\n",
                              scenario, error))
        << error;
    model.SetScenario(scenario);
    // Gives each datagram's delay and hold as a pair, so a hold wrongly counted as a delay would
    // show.
    const auto holds = [&](const std::string& command) {
        std::vector<std::pair<int, int>> out;
        for (const CardDatagram& d : model.Handle(command + "\r\n"))
            out.emplace_back(d.delayMs, d.holdMs);
        return out;
    };
    EXPECT_EQ(holds("K"), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 700}}));
    EXPECT_EQ(holds("U 79382"), (std::vector<std::pair<int, int>>{{0, 0}}));
    // No sector is prepared, so this copy is refused; the hold applies to the answer whatever its
    // code.
    EXPECT_EQ(holds("C 436256768 536870912 1024"), (std::vector<std::pair<int, int>>{{0, 1200}}));
    // A rule without n= is for the first occurrence, so the second "K" goes out unheld.
    EXPECT_EQ(holds("K"), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 0}}));
}

// A good text first, with a comment after a rule, a blank line, a CR LF line end and quoted
// values, then one text for each refusal.
TEST(CardScenarioTest, ParsesTheFileFormatAndNamesTheBadLine) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario("# faults\n"
                              "refuse cmd=P n=2 code=9   # second prepare\n"
                              "\n"
                              "resend n=1 count=2\r\n"
                              "drop cmd=\"* F\"\n"
                              "foreign cmd=K address=127.41.8.12\n"
                              "oversize cmd=J bytes=2000\n"
                              "replace cmd=J line=1 text=\"12\\x41 4\\r\"\n",
                              scenario, error))
        << error;
    // Eight lines give six rules, as the comment line and the blank one make none.
    ASSERT_EQ(scenario.rules.size(), 6u);
    EXPECT_EQ(scenario.rules[0].action, FaultAction::Refuse);
    EXPECT_EQ(scenario.rules[0].command, "P");
    EXPECT_EQ(scenario.rules[0].nth, 2);
    EXPECT_EQ(scenario.rules[0].code, 9);
    EXPECT_EQ(scenario.rules[1].count, 2);
    EXPECT_EQ(scenario.rules[2].command, "* F");
    EXPECT_EQ(scenario.rules[3].address, "127.41.8.12");
    EXPECT_EQ(scenario.rules[4].bytes, 2000);
    // Escapes within quotes are resolved by the parser: \x41 becomes A and \r a carriage return.
    EXPECT_EQ(scenario.rules[5].text, "12A 4\r");
    EXPECT_EQ(scenario.rules[5].line, 1);

    // Two kinds of bad number are told apart: 99999999999 does not fit an int and is a "bad
    // number", while 2000000000 fits but lies outside the range, so the message names the limits.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"refuse code=9\nexplode\n", "line 2: unknown action 'explode'"},
        {"delay ms=abc", "line 1: bad number for ms"},
        {"replace cmd=J", "line 1: replace needs text="},
        {"drop cmd=\"J", "line 1: unterminated quoted value"},
        {"drop J", "line 1: expected key=value, got 'J'"},
        // Numbers outside their ranges, the ends of int included.
        {"refuse cmd=P n=-2147483648", "line 1: n must be 1..1000000, got -2147483648"},
        {"resend count=0", "line 1: count must be 1..1000000, got 0"},
        {"delay cmd=J ms=2000000000", "line 1: ms must be 0..600000, got 2000000000"},
        {"delay cmd=J ms=99999999999", "line 1: bad number for ms"},
        {"refuse code=-1", "line 1: code must be 0..999, got -1"},
        {"oversize bytes=70000", "line 1: bytes must be 0..65507, got 70000"},
        {"drop line=-2", "line 1: line must be -1..1000, got -2"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(ParseScenario(c.text, scenario, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

// Rules made in code do not pass through the parser's range checks, so Start must check them
// itself, and the model must bear them when it is used alone.
TEST(CardScenarioTest, ScenariosBuiltInCodeAreCheckedAndDelaysNeverOverflow) {
    // The simulator refuses to start with a rule out of range, before it opens any socket.
    CardSimulatorOptions options;
    options.port = 0;
    options.loadState = false;
    // The first rule is valid, so the error must name the second; rules are counted from 1.
    options.scenario.rules = {fault::Delay("J", 1, 10), fault::Delay("J", 1, 2000000000)};
    CardSimulator simulator(options);
    std::string error;
    EXPECT_EQ(simulator.Start(error), -1);
    EXPECT_EQ(error, "rule 2: ms must be 0..600000, got 2000000000");
    EXPECT_FALSE(simulator.Running());

    // The model itself stays sound with such rules: delays add up to at most the longest one
    // allowed, and a first occurrence at the end of the int range counts nothing amiss.
    CardModel model;
    // The two delays add up to 4000000000, more than an int holds, so the sum must be limited
    // without overflowing.
    model.SetScenario(Scenario{{fault::Delay("J", 1, 2000000000), fault::Delay("J", 1, 2000000000),
                                fault::Refuse("K", std::numeric_limits<int>::min(), 9)}});
    const auto replies = model.Handle("J\r\n");
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0].delayMs, SCENARIO_MAX_DELAY_MS);
    // An occurrence that lies below 1 matches no command, so "K" is answered normally.
    EXPECT_EQ(model.Handle("K\r\n").at(0).bytes, "0\r\n");
}

// Feeds 20000 datagrams to one card without a reset between them, so garbage also meets
// half-finished transfers and reads that wait for OK.
TEST_F(CardModelTest, GarbageNeverBreaksTheModelAndEveryLineEndsInCrLf) {
    // A fixed seed gives the same sequence in every run, so a failure can be repeated.
    std::mt19937 random(418);
    // Valid commands are mixed in because random bytes alone would hardly ever unlock the card or
    // open a transfer.
    const std::vector<std::string> seeds = {
        "W 536870912 128",           "R 537133056 128", "U 79382", "RESEND", "OK",
        "C 537133056 536870912 128", "* E 64",          "P 0 10 0"};
    for (int i = 0; i < 20000; ++i) {
        std::string datagram;
        if (random() % 3 == 0) {
            datagram = seeds[random() % seeds.size()] + "\r\n";
        } else {
            // From 0 to 79 bytes, with no line end added. About half the characters lie in 0x20 to
            // 0x60, the range of uuencoded text, and the rest may be any byte.
            datagram.resize(random() % 80);
            for (char& c : datagram)
                c = static_cast<char>(random() % 2 ? 0x20 + random() % 0x41 : random() % 256);
        }
        for (const CardDatagram& reply : model.Handle(datagram)) {
            // Silence is allowed, but a reply must have at least two bytes, or the position in the
            // next check would wrap around.
            ASSERT_GE(reply.bytes.size(), 2u);
            ASSERT_EQ(reply.bytes.substr(reply.bytes.size() - 2), "\r\n");
        }
    }
    // Whatever state the garbage left, a restart must bring the card back to plain commands, which
    // the "?" after it proves.
    EXPECT_EQ(model.Handle("* R\r\n").size(), 0u);
    EXPECT_EQ(model.Handle("?\r\n").at(0).bytes, "Synchronized\r\n");
}

// Puts awkward values in every part of the state, saves it and compares what is loaded into a
// second state.
TEST(CardStateFileTest, KeepsIdentitySettingsAndFlashAcrossSaveAndLoad) {
    CardState state;
    state.identity.partId = 1234;
    state.identity.bootFirst = 9;
    // A backslash here, and CR LF and a NUL in the hardware version, must come back as they were;
    // the latter is given its length of 5 because of the NUL.
    state.identity.firmwareVersion = "5.0 beta\\x";
    state.identity.bootloader2 = "";
    state.identity.hardwareVersion = std::string("a\r\nb\0", 5);
    ASSERT_TRUE(SetSettingsSerial(state.settings, "SN-7"));
    // The last of the 128 settings bytes, so a block cut short in the file would show.
    state.settings[127] = 0xA5;
    state.flash[0xC000] = 0x12;
    // The last byte of flash differs from the blank 0xFF, so the end must be stored as well as the
    // part around 0xC000.
    state.flash[state.flash.size() - 1] = 0x00;

    // A folder of its own: another run of this test (another build's, say) may run at the same time.
    const CTempDir folder;
    // Fatal, because an empty folder path would put the file into the current folder.
    ASSERT_FALSE(folder.Path().empty());
    const std::string path = (folder.Path() / "cardsim_state_test.txt").string();
    std::string error;
    ASSERT_TRUE(SaveStateFile(path, state, error)) << error;
    // A new state, so the changed values can have come only from the file.
    CardState loaded;
    ASSERT_TRUE(LoadStateFile(path, loaded, error)) << error;
    EXPECT_EQ(loaded.identity.partId, 1234u);
    EXPECT_EQ(loaded.identity.bootFirst, 9);
    EXPECT_EQ(loaded.identity.firmwareVersion, state.identity.firmwareVersion);
    EXPECT_EQ(loaded.identity.bootloader2, "");
    EXPECT_EQ(loaded.identity.hardwareVersion, state.identity.hardwareVersion);
    EXPECT_EQ(loaded.settings, state.settings);
    EXPECT_EQ(loaded.flash, state.flash);
}

} // namespace

namespace {

// The "* E" rule: the card answers the class and detail it is given after its run time, and only
// a run that ends in class 0 changes what "* H" takes as the hardware version.
TEST_F(CardModelTest, EpmRuleAnswersAnyClassAndDetailAfterItsRunTime) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario("epm class=3 detail=4294967295 ms=2500\n"
                              "epm n=2 class=0 detail=\"\"\n",
                              scenario, error))
        << error;
    ASSERT_EQ(scenario.rules.size(), 2u);
    EXPECT_EQ(scenario.rules[0].action, FaultAction::Epm);
    // The text gives no cmd=; the action sets the command itself.
    EXPECT_EQ(scenario.rules[0].command, "* E");
    // Class and detail are kept as text, so 4294967295, which is too large for an int, and an
    // empty detail can both be answered as written.
    EXPECT_EQ(scenario.rules[0].resultClass, "3");
    EXPECT_EQ(scenario.rules[0].detail, "4294967295");
    EXPECT_EQ(scenario.rules[0].delayMs, 2500);
    model.SetScenario(scenario);

    const std::string record("\0USERCODE\0"
                             "00000012\0",
                             19);
    std::vector<std::uint8_t> code = {'J', 'A', 'M', 1};
    code.insert(code.end(), record.begin(), record.end());
    ASSERT_TRUE(model.Store(0x20000000, code.data(), code.size()));
    // 4 bytes of signature and the 19 of the record make the command "* E 23".
    const std::string run = "* E " + std::to_string(code.size());

    const std::vector<CardDatagram> failed = model.Handle(run + "\r\n");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].bytes, "3\r\n");
    EXPECT_EQ(failed[1].bytes, "4294967295\r\n");
    // The run time given as ms becomes the delay of the first datagram.
    EXPECT_EQ(failed[0].delayMs, 2500);
    // "* H" answers 0 after a failed run too, so only the version asked for next tells whether
    // anything changed.
    EXPECT_EQ(Send("* H"), (std::vector<std::string>{"0\r\n"}));
    EXPECT_EQ(Send("* U").at(1), "2\r\n") << "a failed run leaves the hardware version";

    // The second rule gives class 0 with an empty detail, which is still sent as a line of its own
    // with nothing but CR LF.
    EXPECT_EQ(Send(run), (std::vector<std::string>{"0\r\n", "\r\n"}));
    EXPECT_EQ(Send("* H"), (std::vector<std::string>{"0\r\n"}));
    EXPECT_EQ(Send("* U").at(1), "12\r\n");
}

} // namespace
