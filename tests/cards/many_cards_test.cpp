// vx418ctl --cards against several simulated cards on their own loopback addresses, all on one
// port: every command over four cards of which one refuses, one is silent and one sends copies
// of its answers from another card's address; each card's own settings from the file; Ctrl+C in
// the middle of an update; cards files that are refused before anything is sent.
#include "cardsim/card_simulator.h"
#include "cli/ctl_process.h"
#include "support/test_card.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fault = cardsim::fault;
// The tests store and read back firmware from this address on the simulated cards. The write error
// expected further down spells out its leading digits, so the two must change together.
constexpr std::uint32_t kFlashArea = 0x1A00C000;
// Version and date here are repeated as literals in the expected output, and the skip-same test
// starts its cards with the same pair. A change here has to be carried to those places.
const std::string kFooter =
    R"({"firmware_info":{"device":"VX-418","type":"MAIN","version":"4.5.6","date":"02.03.2026"}})";

// Builds a repeatable firmware image whose bytes depend on position and seed, with the footer at
// its end. Seed 0 starts 3, 10, 17, seed 1 starts 4, 11, 18, so images of different seeds differ
// from the first byte. The pattern repeats only every 251 bytes, which makes a shifted or swapped
// block show up in a comparison.
std::vector<std::uint8_t> Image(std::size_t length, int seed = 0) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + 3 + static_cast<std::size_t>(seed)) % 251);
    // The footer overwrites the last bytes rather than adding to them, so length must be at least
    // the footer's size, or the copy would start before the buffer.
    std::copy(kFooter.begin(), kFooter.end(), bytes.end() - static_cast<std::ptrdiff_t>(kFooter.size()));
    return bytes;
}

// Makes a hardware file that has the four leading bytes and otherwise one filler value; length
// must be at least 4.
std::vector<std::uint8_t> ByteCode(std::size_t length) {
    std::vector<std::uint8_t> bytes(length, 0x22);
    const std::uint8_t magic[] = {'J', 'A', 'M', 1};
    std::copy(std::begin(magic), std::end(magic), bytes.begin());
    return bytes;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Cards, addresses and MACs go by index: cards[i] listens on Address(i) and is listed in the cards
// file with Mac(i). A test starts its cards first, because CardsFile and Ctl both read the list of
// running cards.
class ManyCardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunningUnderWine())
            GTEST_SKIP() << kWineSocketsSkip;
    }
    // GoogleTest calls this after a skipped SetUp too; the list is empty then and nothing is
    // stopped.
    void TearDown() override {
        for (auto& card : cards)
            card->Stop();
    }
    // count cards on 127.41.8.10 and up, all on one port, each with its own firmware version (or
    // all with the version and date given).
    void StartCards(std::size_t count, const std::string& version = {}, const std::string& date = {}) {
        for (std::size_t i = 0; i < count; ++i) {
            cardsim::CardSimulatorOptions options;
            options.address = Address(i);
            // Port 0 lets the system pick a free port for the first card, and the later ones take
            // that same port on their own addresses. This works because each card is started and
            // added to the list before the next one's options are made.
            options.port = cards.empty() ? 0 : cards[0]->Port();
            options.loadState = false;
            // Without a given version the cards get 1.0, 1.1, 1.2 and so on, so a line of output
            // can be matched to the card it came from.
            options.initial.identity.firmwareVersion = version.empty() ? "1." + std::to_string(i) : version;
            if (!date.empty())
                options.initial.identity.firmwareDate = date;
            auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
            std::string error;
            ASSERT_EQ(card->Start(error), 0) << error;
            cards.push_back(std::move(card));
        }
    }
    static std::string Address(std::size_t i) { return "127.41.8." + std::to_string(10 + i); }
    // The last part is a decimal number that is read as two hex digits: card 0 ends in 50, card 3
    // in 53. It stays two digits up to index 49.
    static std::string Mac(std::size_t i) { return "02:11:22:33:44:" + std::to_string(50 + i); }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = folder.File(name);
        // Binary mode keeps line ends and image bytes as given on every platform. The temporary
        // stream closes at the end of this statement, so the file is complete before its path is
        // handed to the program.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    // The cards file: header and one row per card, with extra columns when given.
    std::string CardsFile(const std::string& extraHeader = {}, const std::vector<std::string>& extra = {}) {
        // The extra texts are appended as they are, so they bring their own leading comma, as in
        // ",serial,set-ip". When extra is not empty it needs an entry for each card, because it is
        // indexed by card.
        std::string text = "mac,ip" + extraHeader + "\n";
        for (std::size_t i = 0; i < cards.size(); ++i)
            text += Mac(i) + "," + Address(i) + (extra.empty() ? "" : extra[i]) + "\n";
        // The name is fixed, so a second call in the same test replaces the first file.
        return Write("cards.csv", text);
    }
    // Adds the port options after the caller's arguments and runs the program, with an optional
    // condition for sending Ctrl+C. The arguments are taken by value, so a test can change its own
    // list and run it again. With no card started, at(0) throws.
    CtlResult Ctl(std::vector<std::string> args, std::function<bool()> interruptWhen = {}) const {
        for (const char* arg : {"--local-port", "0", "--card-port"})
            args.emplace_back(arg);
        args.push_back(std::to_string(cards.at(0)->Port()));
        return RunCtl(args, std::move(interruptWhen));
    }
    std::vector<std::uint8_t> Flash(std::size_t i, std::size_t length) const {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(cards[i]->ReadMemory(kFlashArea, length, bytes));
        return bytes;
    }
    // Tells whether card i was sent a line that begins with E, W or C and a space, whether or not
    // the card accepted it. It looks at what was logged since the last ClearLog.
    bool Written(std::size_t i) const {
        const auto lines = cards[i]->ReceivedLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("E ", 0) == 0 || line.rfind("W ", 0) == 0 || line.rfind("C ", 0) == 0;
        });
    }
    // The start of card i's object in the JSON: its exit code and result.
    static std::string CardJson(std::size_t i, int code, const std::string& result) {
        // The text spans the end of one member group and the start of the next, so it matches only
        // while exit_code, result and card follow each other directly. This ties the code to the
        // right card; searching for each part alone could match another card's object.
        return "\"exit_code\":" + std::to_string(code) + ",\"result\":\"" + result +
               "\",\"card\":{\"ip\":\"" + Address(i) + "\"";
    }

    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
    TempFolder folder;
};

TEST_F(ManyCardsTest, EveryCommandOverFourCardsWhereOneRefusesOneIsSilentAndOneSpoofs) {
    StartCards(4);
    const std::string cardsFile = CardsFile();
    const std::vector<std::uint8_t> image = Image(3000);
    const std::string firmware = Write("fw.bin", image);
    const std::string byteCode = Write("hw.jbc", ByteCode(700));
    // Card 0 and 3 hold different firmware, so each one's read-back is its own.
    ASSERT_TRUE(cards[0]->StoreMemory(kFlashArea, Image(1024, 1)));
    ASSERT_TRUE(cards[3]->StoreMemory(kFlashArea, Image(1024, 2)));

    struct Row {
        std::vector<std::string> args;
        std::string outOfCard0; // a line of card 0's output
    };
    const Row rows[] = {
        {{"info"}, "127.41.8.10: Firmware version 1.0"},
        {{"settings", "get"}, "127.41.8.10: Serial number: "},
        {{"settings", "set", "--set-mask", "255.255.0.0"}, "127.41.8.10: Subnet mask: 255.255.0.0"},
        {{"reset"}, ""},
        {{"read-firmware", folder.File("")}, "127.41.8.10: 1024 bytes of the firmware area saved to"},
        {{"verify-firmware", Write("copy.bin", Image(1024, 1))}, "127.41.8.10: The firmware area matches"},
        {{"update-firmware", firmware, "--yes"}, "127.41.8.10: Firmware version 4.5.6   [02.03.2026]"},
        {{"update-hardware", byteCode, "--yes"}, "127.41.8.10: Hardware version "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : ""));
        // Card 1 refuses to name its part, card 2 never answers, card 3 sends a copy of each of
        // its answers from card 0's address before the answer itself.
        const auto setFaults = [&] {
            cardsim::FaultRule spoof = fault::ForeignSource("", 1, Address(0));
            spoof.count = 100000;
            cards[1]->SetScenario({{fault::Refuse("J", 1, 1)}});
            cards[2]->SetScenario({{fault::Drop("?", 1)}});
            cards[3]->SetScenario({{spoof}});
            for (auto& card : cards)
                card->ClearLog();
        };
        setFaults();
        // verify-firmware: card 3 holds other bytes, so it differs; the others as above.
        // One attempt per card: card 2's one silence stands as its failure.
        std::vector<std::string> args = {
            "--log", folder.File("datagrams.log"), "--cards", cardsFile, "--json", "--retries", "0"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const CtlResult result = Ctl(args);
        EXPECT_EQ(result.exitCode, 9) << result.err;
        EXPECT_TRUE(Contains(result.out, "\"exit_code\":9,\"result\":\"some cards failed\",\"cards\":["))
            << result.out;
        const bool verify = row.args[0] == "verify-firmware";
        EXPECT_TRUE(Contains(result.out, CardJson(0, 0, "success"))) << result.out << result.err;
        EXPECT_TRUE(Contains(result.out, CardJson(1, 5, "card refused"))) << result.out;
        EXPECT_TRUE(Contains(result.out, CardJson(2, 3, "no answer"))) << result.out;
        EXPECT_TRUE(
            Contains(result.out, verify ? CardJson(3, 7, "verify mismatch") : CardJson(3, 0, "success")))
            << result.out << result.err;
        EXPECT_FALSE(Written(1));
        EXPECT_FALSE(Written(2));
        // The port's receiving: nothing was lost on this computer.
        EXPECT_TRUE(std::regex_search(result.out, std::regex("\"receive\":\\{[^}]*\"dropped\":0\\}")))
            << result.out;
        // The same run as text: each card's output carries its address, then the table.
        if (row.args[0] != "update-firmware" && row.args[0] != "update-hardware" && row.args[0] != "reset") {
            args.erase(args.begin() + 4);
            setFaults();
            const CtlResult text = Ctl(args);
            EXPECT_EQ(text.exitCode, 9);
            EXPECT_TRUE(Contains(text.out, row.outOfCard0)) << text.out;
            EXPECT_TRUE(Contains(text.out, "127.41.8.13: ")) << text.out;
            EXPECT_FALSE(Contains(text.out, "127.41.8.11: ")) << text.out; // no output, only its row
            EXPECT_TRUE(Contains(text.out, "CARD         RESULT"));
            EXPECT_TRUE(std::regex_search(
                text.out,
                std::regex("\n127\\.41\\.8\\.12  no answer +3 +[0-9.]+ s +WSA Error [0-9]+: Connection "
                           "timed out / No answer from the card: check its IP address and MAC address, its "
                           "cable, and that it is in its bootloader; Error: Handshake error\n")))
                << text.out;
            EXPECT_TRUE(Contains(text.err, "127.41.8.12: Error: Handshake error")) << text.err;
        }
    }
    // The log names each card's datagrams, and the spoofed ones as dropped, from card 0's address.
    const std::string log = ReadWholeFile(folder.File("datagrams.log"));
    EXPECT_TRUE(Contains(log, " 127.41.8.13 send 3 J\\r\\n")) << log.substr(0, 2000);
    EXPECT_TRUE(std::regex_search(log, std::regex(" 127\\.41\\.8\\.10:[0-9]+ drop "))) << log.substr(0, 2000);
    // What the commands left: the firmware of the working cards is the image, byte for byte.
    EXPECT_EQ(Flash(0, image.size()), image);
    EXPECT_EQ(Flash(3, image.size()), image);
    const auto serial = Image(1024, 1); // read-firmware wrote each card's own bytes
    std::ifstream saved(folder.File("127.41.8.10.bin"), std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(saved), {}), serial);
    std::ifstream other(folder.File("127.41.8.13.bin"), std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(other), {}), Image(1024, 2));
    EXPECT_FALSE(std::ifstream(folder.File("127.41.8.11.bin")).good());
    EXPECT_FALSE(std::ifstream(folder.File("127.41.8.12.bin")).good());
}

#if !defined(_WIN32)
TEST_F(ManyCardsTest, ASharedLogThatCannotBeWrittenIsSaidOnceAndMakesASuccessfulRunAFileError) {
    StartCards(2);
    const std::string cardsFile = CardsFile();
    const CtlResult ok = Ctl({"--log", "/dev/full", "--cards", cardsFile, "--json", "info"});
    EXPECT_EQ(ok.exitCode, 6) << ok.err;
    EXPECT_TRUE(Contains(ok.out, CardJson(0, 0, "success"))) << ok.out;
    EXPECT_TRUE(Contains(ok.out, CardJson(1, 0, "success"))) << ok.out;
    const std::string said = "File: The log /dev/full could not be written: No space left on device";
    const std::size_t first = ok.err.find(said);
    ASSERT_NE(first, std::string::npos) << ok.err;
    EXPECT_EQ(ok.err.find(said, first + 1), std::string::npos) << ok.err;
    EXPECT_TRUE(Contains(ok.out, "\"text\":\"The log /dev/full could not be written")) << ok.out;

    // A run whose cards did not all succeed keeps its own code.
    cards[1]->SetScenario({{fault::Refuse("J", 1, 1)}});
    EXPECT_EQ(Ctl({"--log", "/dev/full", "--cards", cardsFile, "info"}).exitCode, 9);
}
#endif

// Gives each card a distinct settings block, changes a few fields through the file and the command
// line, and compares the whole block afterwards, so a stray change to an unrelated byte fails the
// test as well.
TEST_F(ManyCardsTest, EachCardStoresItsOwnSettingsFromTheFileByteForByte) {
    StartCards(3);
    std::vector<cardsim::SettingsBytes> before(3);
    for (std::size_t i = 0; i < 3; ++i) {
        // Each byte depends on its position and the card, cut to 8 bits: byte 2 of card 1 is 128 +
        // 26 + 1 = 155. Bytes that were moved, cleared or taken from another card are therefore
        // noticed.
        for (std::size_t b = 0; b < before[i].size(); ++b)
            before[i][b] = static_cast<std::uint8_t>(0x80 + b * 13 + i);
        const char old[] = "VX418-000123-001";
        // The size includes the closing zero, so 17 bytes of the pattern are replaced.
        std::memcpy(before[i].data(), old, sizeof old);
        cards[i]->SetSettings(before[i]);
    }
    // Card 1 has no serial in the file and keeps its own; every card takes the mask of the
    // command line and its own IP address from the file.
    const std::string file = CardsFile(
        ",serial,set-ip", {",VX418-0000A1-001,10.0.0.1", ",,10.0.0.2", ",vx418-0000a3-003,10.0.0.3"});
    const CtlResult result = Ctl({"--cards", file, "settings", "set", "--set-mask", "255.255.0.0"});
    ASSERT_EQ(result.exitCode, 0) << result.err << result.out;
    // The third row of the file has its serial in lower case and the card must store it in upper
    // case. The null entry stands for the card whose serial column is empty.
    const char* serials[] = {"VX418-0000A1-001", nullptr, "VX418-0000A3-003"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Starting from the old block makes every byte not changed below an expectation that it
        // was left alone.
        cardsim::SettingsBytes expected = before[i];
        if (serials[i] != nullptr)
            std::memcpy(expected.data(), serials[i], std::strlen(serials[i]) + 1);
        const std::uint8_t ip[] = {static_cast<std::uint8_t>(i + 1), 0, 0, 10};
        std::copy(std::begin(ip), std::end(ip), expected.begin() + 28);
        const std::uint8_t mask[] = {0, 0, 255, 255};
        std::copy(std::begin(mask), std::end(mask), expected.begin() + 32);
        EXPECT_EQ(cards[i]->Settings(), expected);
    }
    EXPECT_TRUE(Contains(result.out, "127.41.8.11: Serial number: VX418-000123-001")) << result.out;
}

TEST_F(ManyCardsTest, ACardThatAcknowledgesButDoesNotStoreItsSettingsFailsAlone) {
    StartCards(2);
    // Only card 1 gets this rule. Its failure can be noticed only by reading the settings back,
    // since its answer claims that they were stored.
    cards[1]->SetScenario({{fault::Refuse("C", 1, 0)}});
    const CtlResult result =
        Ctl({"--cards", CardsFile(), "--json", "settings", "set", "--set-mask", "255.255.0.0"});
    EXPECT_EQ(result.exitCode, 9) << result.err;
    EXPECT_TRUE(Contains(result.out, CardJson(0, 0, "success"))) << result.out;
    EXPECT_TRUE(Contains(result.out, CardJson(1, 5, "card refused"))) << result.out;
    // The message has to name the field with both values, the one read back and the one asked for,
    // so the user sees what the card still holds.
    EXPECT_TRUE(Contains(result.err, "127.41.8.11: Apply settings: The card answered that it stored the "
                                     "settings, but reading them back shows they were not stored: subnet "
                                     "mask 255.255.255.0, not 255.255.0.0\n"))
        << result.err;
}

TEST_F(ManyCardsTest, CtrlCStopsEveryCardAtABlockBoundaryWithItsState) {
    StartCards(3);
    // The image must be long enough that all three cards are still being written when the
    // condition below becomes true; with a short one a card could finish before Ctrl+C arrives.
    const std::string firmware = Write("fw.bin", Image(120000));
    const CtlResult result = Ctl({"--cards", CardsFile(), "--yes", "update-firmware", firmware}, [&] {
        // Waiting for the slowest card puts every one of them well into its update, so each has a
        // partly written state to report.
        return std::all_of(cards.begin(), cards.end(),
                           [](const auto& card) { return card->ReceivedCount() > 300; });
    });
    // Where the helper cannot deliver an interrupt it says why, and the test is skipped, because
    // the update would just run to its end.
    if (!result.interruptUnavailable.empty())
        GTEST_SKIP() << result.interruptUnavailable;
    // The run was interrupted, not failed: 130, each card's own code in the table and the JSON.
    EXPECT_EQ(result.exitCode, 130) << result.err;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Contains(result.err, Address(i) +
                                             ": Firmware update: Stopped by Ctrl+C at a block boundary. "
                                             "The firmware area is partly written"))
            << result.err;
        EXPECT_TRUE(Contains(result.out, Address(i) + "  interrupted")) << result.out;
    }
}

TEST_F(ManyCardsTest, RefusedCardsFilesSendNothing) {
    // Both cards listen although no row should reach them, so that a datagram sent too early would
    // be counted.
    StartCards(2);
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> extra; // more arguments
        std::string err;
    };
    const Row rows[] = {
        {"missing", "", {}, "the cards file \"" + folder.File("missing.csv") + "\" cannot be read"},
        {"bad mac on line 3",
         "mac,ip\n02:11:22:33:44:55,127.41.8.10\n02:11:22:33:44:5x,127.41.8.11\n",
         {},
         "line 3: mac \"02:11:22:33:44:5x\" is not a MAC address"},
        {"same card twice",
         "mac,ip\n02:11:22:33:44:55,127.41.8.10\n02:11:22:33:44:56,127.41.8.10\n",
         {},
         "line 3: the card's IP 127.41.8.10 is on line 2 already"},
        {"nothing to set",
         "mac,ip,serial\n02:11:22:33:44:55,127.41.8.10,VX418-1\n02:11:22:33:44:56,127.41.8.11,\n",
         {"settings", "set"},
         "line 3: settings set has nothing to set for card 127.41.8.11"},
        {"with --ip",
         "mac,ip\n02:11:22:33:44:55,127.41.8.10\n",
         {"--ip", "127.41.8.10"},
         "--cards names the cards; it does not go with --mac or --ip"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty text means that no file is written and the path leads nowhere.
        const std::string file = row.text.empty() ? folder.File("missing.csv") : Write("bad.csv", row.text);
        std::vector<std::string> args = {"--cards", file};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        // The settings row brings its own command. The other rows, including the one whose extra
        // arguments are only options, still need one.
        if (row.extra.empty() || row.extra[0] != "settings")
            args.emplace_back("info");
        const CtlResult result = Ctl(args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(Contains(result.err, row.err)) << result.err;
        // Checked for every card, as the one with a good line must not be contacted either.
        for (const auto& card : cards)
            EXPECT_EQ(card->ReceivedCount(), 0u);
    }
}

TEST_F(ManyCardsTest, LiveLinesOnATerminalAndOneQuestionForTheWholeRun) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoTerminalSkip;
#else
    StartCards(2);
    const std::string firmware = Write("fw.bin", Image(3000));
    // The list is built in full here because the terminal run does not go through Ctl. It has no
    // --yes, so the question is asked.
    const std::vector<std::string> args = {
        "--cards",      CardsFile(), "update-firmware", firmware,
        "--local-port", "0",         "--card-port",     std::to_string(cards[0]->Port())};
    const CtlResult result = RunCtlOnTerminal(args, "Proceed? [y/N] ", "y");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The terminal turns each line feed into carriage return and line feed; this undoes it so the
    // expected texts can use plain line ends. Lone carriage returns, which the redrawing uses,
    // stay.
    const std::string err = std::regex_replace(result.err, std::regex("\r\n"), "\n");
    // The question lists one card per line, where the block of lines was before it.
    EXPECT_TRUE(Contains(err, "\033[3A\r\033[JFirmware update: Are you sure to update 2 cards?\n"
                              "  127.41.8.10: current version 1.0 (2026-11-02)\n"
                              "  127.41.8.11: current version 1.1 (2026-11-02)\n"
                              "New version 4.5.6 (02.03.2026)\nProceed? [y/N] "))
        << err;
    // The first and the last place are the same only if the text occurs once.
    EXPECT_EQ(err.find("Proceed?"), err.rfind("Proceed?")); // asked once
    // One line per card, drawn again in place (up over the block) as the cards go on.
    EXPECT_TRUE(Contains(err, "\033[3A\r\033[K127.41.8.10  ")) << err;
    // The escape clears the rest of the line before the new text, so nothing of a longer earlier
    // state is left behind it.
    EXPECT_TRUE(Contains(err, "\r\033[K127.41.8.11  success")) << err;
    EXPECT_TRUE(Contains(err, "2 cards: 2 done\n")) << err;
    EXPECT_EQ(Flash(1, 3000), Image(3000));
#endif
}

TEST_F(ManyCardsTest, SkipSameAsksNothingWhenEveryCardHasTheFilesVersion) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoTerminalSkip;
#else
    // Both version and date equal those in the image's footer, so neither card needs the update.
    StartCards(2, "4.5.6", "02.03.2026");
    const std::vector<std::string> args = {
        "--cards",      CardsFile(), "update-firmware", Write("fw.bin", Image(3000)),    "--skip-same",
        "--local-port", "0",         "--card-port",     std::to_string(cards[0]->Port())};
    // A question, were it asked, would be answered no.
    const CtlResult result = RunCtlOnTerminal(args, "Proceed? [y/N] ", "n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(Contains(result.err, "Proceed?")) << result.err;
    EXPECT_TRUE(Contains(result.err, "127.41.8.11: Firmware update: Already at version 4.5.6")) << result.err;
    // Exit code 0 alone would not show that the cards were skipped; this proves that no writing
    // command reached them.
    EXPECT_FALSE(Written(0));
    EXPECT_FALSE(Written(1));
#endif
}

TEST_F(ManyCardsTest, AFailedCardsRowAndJsonCarryTheCauseWithTheOutcome) {
    StartCards(1);
    cards[0]->SetScenario({{fault::Refuse("W", 3, 19)}});
    const std::string file = CardsFile();
    const std::string firmware = Write("fw.bin", Image(3000));
    // The cause comes before the outcome on the same line. The last three digits are left open:
    // 3000 bytes from the start of the area end at 0x1A00CBB7, so any failing address in the image
    // fits.
    const std::regex cause("Write error at 0x1A00C[0-9A-F]{3}[^\n]*; Firmware update: Update failed");
    const CtlResult json = Ctl({"--cards", file, "--json", "--yes", "update-firmware", firmware});
    EXPECT_EQ(json.exitCode, 9) << json.err;
    // The pattern excludes quotes, so cause and outcome must be in one message string and not in
    // two members.
    EXPECT_TRUE(std::regex_search(json.out, std::regex("\"message\":\"[^\"]*Write error at 0x1A00C[^\"]*; "
                                                       "Firmware update: Update failed")))
        << json.out;
    // Set again so that the second run fails in the same way as the first.
    cards[0]->SetScenario({{fault::Refuse("W", 3, 19)}});
    const CtlResult text = Ctl({"--cards", file, "--yes", "update-firmware", firmware});
    EXPECT_TRUE(std::regex_search(text.out, cause)) << text.out;
}

// A card whose erase answer was lost is brought back in step and updated; the run's table, its
// JSON and the card's finished line say that one card needed recovery, and a run without loss
// says nothing of it.
TEST_F(ManyCardsTest, TheRunSaysHowManyCardsNeededRecovery) {
    StartCards(2);
    const std::string file = CardsFile();
    const std::vector<std::uint8_t> image = Image(3000);
    const std::string firmware = Write("fw.bin", image);
    cards[1]->SetScenario({{fault::Drop("E", 1)}});
    const CtlResult text = Ctl({"--cards", file, "--yes", "update-firmware", firmware});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(Contains(text.out, "\n1 of 2 cards needed recovery from lost datagrams\n")) << text.out;
    EXPECT_EQ(Flash(1, image.size()), image);

    cards[1]->SetScenario({{fault::Drop("E", 1)}});
    const CtlResult json = Ctl({"--cards", file, "--json", "--yes", "update-firmware", firmware});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(Contains(json.out, "\"cards_recovered\":1,")) << json.out;

    cards[1]->SetScenario({});
    const CtlResult clean = Ctl({"--cards", file, "--yes", "update-firmware", firmware});
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_FALSE(Contains(clean.out, "recovery")) << clean.out;
}

// With one card served at a time, the second card's failure reaches the limit: the cards after
// it are never started (nothing sent to them) and say why; the run ends as one with failures.
TEST_F(ManyCardsTest, MaxFailedStartsNoNewCardOnceTheLimitIsReached) {
    StartCards(4);
    const std::string file = CardsFile();
    struct Row {
        std::string limit;
        std::string shown; // the limit as the held-back cards quote it
    };
    for (const Row& row : {Row{"1", "the failed cards reached the limit of 1 (--max-failed 1)"},
                           Row{"25%", "the failed cards reached the limit of 1 (--max-failed 25%)"}}) {
        std::vector<std::size_t> before;
        for (auto& card : cards)
            before.push_back(card->ReceivedLines().size());
        cards[1]->SetScenario({{fault::Refuse("J", 1, 1)}});
        const CtlResult run = Ctl({"--cards", file, "--jobs", "1", "--max-failed", row.limit, "info"});
        EXPECT_EQ(run.exitCode, 9) << run.err;
        EXPECT_GT(cards[0]->ReceivedLines().size(), before[0]);
        EXPECT_GT(cards[1]->ReceivedLines().size(), before[1]);
        for (std::size_t i : {2u, 3u}) {
            EXPECT_EQ(cards[i]->ReceivedLines().size(), 0u) << row.limit << " card " << i;
            EXPECT_TRUE(std::regex_search(
                run.out, std::regex(Address(i) + " +not started +130 .*Not started: " +
                                    std::regex_replace(row.shown, std::regex("[()%]"), "\\$&"))))
                << run.out;
        }
    }
    // A limit the run does not reach changes nothing.
    const CtlResult clean = Ctl({"--cards", file, "--jobs", "1", "--max-failed", "2", "info"});
    EXPECT_EQ(clean.exitCode, 0) << clean.out;
}

// The first cards of the file are updated first; the rest follow only when every one of them
// succeeded, else they are not started and say why.
TEST_F(ManyCardsTest, PilotCardsGoFirstAndAFailedPilotHoldsTheRestBack) {
    StartCards(4);
    const std::string file = CardsFile();
    const std::vector<std::uint8_t> image = Image(3000);
    const std::string firmware = Write("fw.bin", image);

    cards[1]->SetScenario({{fault::Refuse("W", 3, 19)}});
    const CtlResult failed = Ctl({"--cards", file, "--pilot", "2", "--yes", "update-firmware", firmware});
    EXPECT_EQ(failed.exitCode, 9) << failed.err;
    EXPECT_EQ(Flash(0, image.size()), image);
    for (std::size_t i : {2u, 3u}) {
        EXPECT_TRUE(cards[i]->ReceivedLines().empty()) << "card " << i;
        EXPECT_TRUE(std::regex_search(failed.out, std::regex(Address(i) + " +not started +130 .*--pilot 2")))
            << failed.out;
    }

    cards[1]->SetScenario({});
    const CtlResult good = Ctl({"--cards", file, "--pilot", "2", "--yes", "update-firmware", firmware});
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    for (std::size_t i = 0; i < cards.size(); ++i)
        EXPECT_EQ(Flash(i, image.size()), image) << "card " << i;
}

// A second run with the first one's results takes exactly the cards that did not succeed (the
// failed one and those not started), matched by IP and MAC; a results file that names none runs
// nothing, and one that is not results is refused naming it.
TEST_F(ManyCardsTest, OnlyFailedRunsExactlyTheCardsThePreviousRunLeftUnfinished) {
    StartCards(4);
    const std::string file = CardsFile();
    cards[1]->SetScenario({{fault::Refuse("J", 1, 1)}});
    const CtlResult first = Ctl({"--cards", file, "--jobs", "1", "--max-failed", "1", "--json", "info"});
    ASSERT_EQ(first.exitCode, 9) << first.err;
    const std::string results = Write("results.json", first.out);

    std::vector<std::size_t> before;
    for (auto& card : cards)
        before.push_back(card->ReceivedLines().size());
    const CtlResult again = Ctl({"--cards", file, "--only-failed", results, "--json", "info"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(cards[0]->ReceivedLines().size(), before[0]); // it succeeded the first time
    for (std::size_t i : {1u, 2u, 3u}) {
        EXPECT_GT(cards[i]->ReceivedLines().size(), before[i]) << "card " << i;
        EXPECT_TRUE(Contains(again.out, CardJson(i, 0, "success"))) << again.out;
    }
    EXPECT_FALSE(Contains(again.out, "\"ip\":\"" + Address(0) + "\"")) << again.out;

    // Its own results name no failed card: nothing to run again. A card whose MAC differs from
    // the file's is not the same card.
    const std::string clean = Write("clean.json", again.out);
    const std::string otherMac = Write(
        "other.json", std::regex_replace(first.out, std::regex("02:11:22:33:44:5"), "02:11:22:33:44:6"));
    for (const std::string& none : {clean, otherMac}) {
        before.clear();
        for (auto& card : cards)
            before.push_back(card->ReceivedLines().size());
        const CtlResult nothing = Ctl({"--cards", file, "--only-failed", none, "info"});
        EXPECT_EQ(nothing.exitCode, 0) << nothing.err;
        EXPECT_TRUE(Contains(nothing.err, "nothing to run again")) << nothing.err;
        for (std::size_t i = 0; i < cards.size(); ++i)
            EXPECT_EQ(cards[i]->ReceivedLines().size(), before[i]) << "card " << i;
    }

    for (const std::string& bad : {folder.File("missing.json"), Write("bad.json", "{\"cards\":[")}) {
        const CtlResult refused = Ctl({"--cards", file, "--only-failed", bad, "info"});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(Contains(refused.err, "results file " + bad)) << refused.err;
    }
}

// The limits belong to a run over a cards file.
TEST_F(ManyCardsTest, WaveOptionsWithoutCardsAreUsageErrors) {
    StartCards(1);
    for (const char* option : {"--max-failed", "--pilot", "--only-failed"}) {
        const CtlResult run = Ctl({"--mac", Mac(0), "--ip", Address(0), option, "1", "info"});
        EXPECT_EQ(run.exitCode, 2) << option;
        EXPECT_TRUE(Contains(run.err, std::string(option) + " belongs to --cards FILE")) << run.err;
        EXPECT_TRUE(cards[0]->ReceivedLines().empty());
    }
    for (const char* bad : {"0", "101%", "x", "%"}) {
        const CtlResult run = Ctl({"--cards", CardsFile(), "--max-failed", bad, "info"});
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_TRUE(cards[0]->ReceivedLines().empty());
    }
}

#if !defined(_WIN32)
// A command's file is read once for the run and shared by every card: far more cards than the
// open files the program may have are updated and compared, each of them whole.
TEST_F(ManyCardsTest, CommandsThatTakeAFileServeMoreCardsThanOpenFiles) {
    constexpr std::size_t kCards = 48;
    StartCards(kCards);
    const std::string file = CardsFile();
    const std::vector<std::uint8_t> image = Image(3000);
    const std::string firmware = Write("fw.bin", image);
    const std::vector<std::string> limit = {"sh", "-c", "ulimit -n 32 && exec \"$0\" \"$@\""};
    const auto run = [&](std::vector<std::string> args) {
        for (const char* arg : {"--local-port", "0", "--card-port"})
            args.emplace_back(arg);
        args.push_back(std::to_string(cards.at(0)->Port()));
        return RunCtl(args, {}, limit);
    };
    const CtlResult updated = run({"--cards", file, "--json", "--yes", "update-firmware", firmware});
    ASSERT_EQ(updated.exitCode, 0) << updated.err;
    for (std::size_t i = 0; i < kCards; ++i)
        ASSERT_EQ(Flash(i, image.size()), image) << Address(i);
    const CtlResult verified = run({"--cards", file, "--json", "verify-firmware", firmware});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
}
#endif

// A card's text in the results' message is escaped as the JSON escapes its messages, not in the
// terminal's form.
TEST_F(ManyCardsTest, TheResultsMessageIsEscapedAsItsMessagesAre) {
    const std::string version = "\x1b[2J";
    StartCards(1, version, "02.03.2026");
    std::string footer = kFooter;
    footer.replace(footer.find("4.5.6"), 5, version);
    std::vector<std::uint8_t> image = Image(3000);
    std::copy(footer.begin(), footer.end(), image.end() - static_cast<std::ptrdiff_t>(footer.size()));
    const CtlResult json = Ctl({"--cards", CardsFile(), "--json", "--yes", "update-firmware",
                                Write("fw.bin", image), "--skip-same"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const std::string said =
        "Firmware update: Already at version \\u001b[2J (02.03.2026): nothing was written";
    EXPECT_TRUE(Contains(json.out, "\"message\":\"" + said + "\"")) << json.out;
    EXPECT_TRUE(Contains(json.out, "\"text\":\"Already at version \\u001b[2J")) << json.out;
    EXPECT_FALSE(Contains(json.out, "\\\\x1b")) << json.out;
}

} // namespace

// The same program on every platform (the Windows build under Wine too): one card that answers on
// the test card's address and one address where nobody answers.
TEST(ManyCardsAnyPlatform, OneCardAnswersTheOtherIsSilent) {
    // This test stands outside the fixture, whose SetUp skips under Wine, and uses the shared test
    // card instead of several loopback cards.
    cardsim::CardSimulatorOptions options = TestCardOptions();
    options.initial.identity.firmwareVersion = "7.7.7";
    std::string error;
    auto card = StartTestCard(error, std::move(options));
    ASSERT_TRUE(card) << error;
    TempFolder folder;
    const std::string cards = folder.File("cards.csv");
    std::ofstream(cards) << "mac,ip\n02:11:22:33:44:55," << kTestCardAddress
                         << "\n02:11:22:33:44:56,127.41.8.19\n";
    // The port options come after the command here, and the silent address shares the card's port
    // like any other card of the run.
    const CtlResult result =
        RunCtl({"--cards", cards, "info", "--local-port", "0", "--card-port", std::to_string(card->Port())});
    card->Stop();
    EXPECT_EQ(result.exitCode, 9) << result.err;
    EXPECT_TRUE(Contains(result.out, std::string(kTestCardAddress) + ": Firmware version 7.7.7"))
        << result.out;
    // The silent card gets its own row with code 3, while the card that answers still shows its
    // output above, so one card's timeout does not hide the other's result.
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\n127\\.41\\.8\\.19 +no answer +3 ")))
        << result.out;
    EXPECT_TRUE(Contains(result.err, "127.41.8.19: Error: Handshake error")) << result.err;
}
