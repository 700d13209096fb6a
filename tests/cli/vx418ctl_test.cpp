// vx418ctl as a program against the simulated card on loopback: every command's
// output and exit code, the JSON object, settings kept byte for byte, firmware
// read-back and compare, Ctrl+C, and the datagram log.
#include "cardsim/card_simulator.h"
#include "cli/ctl_process.h"
#include "link/platform.h"
#include "protocol/card_link.h"
#include "support/test_card.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// The area is 0x34000 bytes, so it ends just before 0x1A040000. Read in 512-byte blocks that makes
// 416 blocks, the last one at 0x1A03FE00; the progress and interrupt tests below count on these
// numbers.
constexpr std::uint32_t kFlashArea = 0x1A00C000;
constexpr std::size_t kAreaSize = 212992;

// A strict reader of one JSON value, enough to prove the output is JSON and to list the
// top-level keys of an object.
class JsonReader {
public:
    // Keeps a reference and no copy, so the text has to outlive the reader. The position only
    // moves forward, so one reader serves for one ReadObject call.
    explicit JsonReader(const std::string& text) : m_text(text) {}
    // True when the text is exactly one object (and white space); keys gets its members' names.
    bool ReadObject(std::vector<std::string>& keys) {
        // The end of the text must be reached after the object and its line end, so a second
        // object or a stray message behind the first makes this false. Names are appended to keys,
        // which is why callers clear the vector before they use it again.
        Space();
        if (!Object(&keys))
            return false;
        Space();
        return m_pos == m_text.size();
    }

private:
    void Space() {
        while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos]) != nullptr)
            ++m_pos;
    }
    // Takes the character if it is the next one after white space. On a mismatch the character
    // stays unread, so a caller can try another: Object() asks for a comma and, failing that, for
    // the closing brace.
    bool Eat(char ch) {
        Space();
        if (m_pos < m_text.size() && m_text[m_pos] == ch) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Reads a quoted string, with out null when the caller needs no text. Escapes are checked but
    // not decoded, and they are left out of the collected text; the key names compared in these
    // tests have none.
    bool String(std::string* out) {
        Space();
        if (m_pos >= m_text.size() || m_text[m_pos] != '"')
            return false;
        for (++m_pos; m_pos < m_text.size(); ++m_pos) {
            const unsigned char ch = static_cast<unsigned char>(m_text[m_pos]);
            if (ch == '"') {
                ++m_pos;
                return true;
            }
            // JSON does not allow raw control characters in a string. This is what catches card
            // text written to the output without being escaped.
            if (ch < 0x20)
                return false;
            if (ch == '\\') {
                ++m_pos;
                if (m_pos >= m_text.size() || std::strchr("\"\\/bfnrtu", m_text[m_pos]) == nullptr)
                    return false;
                if (m_text[m_pos] == 'u') {
                    // Steps over the four hex digits and stops on the last one; the loop's own
                    // increment then moves past it.
                    for (int i = 0; i < 4; ++i)
                        if (++m_pos >= m_text.size() ||
                            !std::isxdigit(static_cast<unsigned char>(m_text[m_pos])))
                            return false;
                }
                continue;
            }
            if (out)
                out->push_back(static_cast<char>(ch));
        }
        return false;
    }
    bool Value() {
        Space();
        if (m_pos >= m_text.size())
            return false;
        const char ch = m_text[m_pos];
        if (ch == '{')
            return Object(nullptr);
        if (ch == '[') {
            ++m_pos;
            // An empty array is dealt with first, because the loop below expects a value before it
            // looks for a comma. For the same reason "[1,]" is refused: after the comma another
            // value must follow.
            if (Eat(']'))
                return true;
            do {
                if (!Value())
                    return false;
            } while (Eat(','));
            return Eat(']');
        }
        if (ch == '"')
            return String(nullptr);
        for (const char* word : {"true", "false", "null"}) {
            if (m_text.compare(m_pos, std::strlen(word), word) == 0) {
                m_pos += std::strlen(word);
                return true;
            }
        }
        // Only whole numbers are read. With 1.5 the reading would stop at the point, and the
        // caller would fail there for want of a comma or a closing bracket.
        const std::size_t start = m_pos;
        if (m_text[m_pos] == '-')
            ++m_pos;
        while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        return m_pos > start;
    }
    // Collects the names in the order they appear and leaves duplicates in, so comparing with a
    // list checks order and number as well. Value() passes null for nested objects, which keeps
    // their names out of the list.
    bool Object(std::vector<std::string>* keys) {
        if (!Eat('{'))
            return false;
        if (Eat('}'))
            return true;
        do {
            std::string key;
            if (!String(&key) || !Eat(':') || !Value())
                return false;
            if (keys)
                keys->push_back(key);
        } while (Eat(','));
        return Eat('}');
    }
    const std::string& m_text;
    std::size_t m_pos = 0;
};

// Each test starts the simulated card with the faults and identity it needs, runs the program as a
// process of its own and then compares the output and exit code with what the card holds and
// received.
class CtlTest : public ::testing::Test {
protected:
    void StartCard(cardsim::Scenario scenario = {}, cardsim::CardIdentity identity = {}) {
        // A new card begins with an empty record of received lines, so table rows that restart it
        // see the traffic of their own run alone.
        if (card)
            card->Stop();
        cardsim::CardSimulatorOptions options = TestCardOptions();
        options.scenario = std::move(scenario);
        options.initial.identity = identity;
        std::string error;
        card = StartTestCard(error, std::move(options));
        ASSERT_TRUE(card) << error;
    }
    void TearDown() override {
        if (card)
            card->Stop();
    }
    // args with the card options of the simulated card appended.
    std::vector<std::string> WithCard(std::vector<std::string> args) const {
        // Added behind the caller's arguments. A row that brings its own --mac or --ip therefore
        // has the option twice, its own value first, and that value is expected to be refused
        // although a good one follows.
        for (const char* arg : {"--mac", "02:11:22:33:44:55", "--ip", kTestCardAddress, "--local-port", "0"})
            args.emplace_back(arg);
        args.emplace_back("--card-port");
        args.emplace_back(std::to_string(card->Port()));
        return args;
    }
    CtlResult Ctl(std::vector<std::string> args, std::function<bool()> interruptWhen = {}) {
        return RunCtl(WithCard(std::move(args)), std::move(interruptWhen));
    }
    static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<std::uint8_t> ReadBytes(const std::string& path) {
        const std::string text = ReadWholeFile(path);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }

    std::unique_ptr<cardsim::CardSimulator> card;
    TempFolder folder;
};

// A logged datagram's text back to its bytes (\r, \n, \\ and \xHH).
std::string Unescape(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            bytes += text[i];
            continue;
        }
        const char kind = text[++i];
        if (kind == 'r')
            bytes += '\r';
        else if (kind == 'n')
            bytes += '\n';
        else if (kind == 'x' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            bytes += kind;
    }
    return bytes;
}

// The pattern repeats every 251 bytes, which does not divide the block size of 512. Neighbouring
// blocks therefore differ: the first starts with 3, the second with 73, so a block stored or read
// at the wrong place shows. Without 0xFF in it, the end of the image is also clear to a command
// that drops the blank tail.
std::vector<std::uint8_t> Pattern(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251); // never 0xFF
    return bytes;
}

TEST_F(CtlTest, EachCommandGivesItsOutputAndExitCode) {
    cardsim::CardIdentity otherPart;
    otherPart.partId = 0x12345678;
    const std::string dir = folder.File("");
    WriteFile(folder.File("abc.bin"), {'a', 'b', 'c'});
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::vector<cardsim::FaultRule> faults;
        cardsim::CardIdentity identity;
        int exitCode;
        std::string out; // expected within standard output
        std::string err; // expected within standard error
        bool nothingSent;
    };
    const Row rows[] = {
        {"info",
         {"info"},
         {},
         {},
         0,
         "S/N: VX418-000123-001\nBootloader-1 v2.7   Bootloader-2 v1.4\nFirmware version 3.1.0   "
         "[2026-11-02]\n"
         "Hardware version 2\nSerial number: VX418-000123-001\nMAC address: 02:11:22:33:44:55\n"
         "IP address: 192.168.1.10\nSubnet mask: 255.255.255.0\n",
         "",
         false},
        {"settings get",
         {"settings", "get"},
         {},
         {},
         0,
         "Serial number: VX418-000123-001\nMAC address: 02:11:22:33:44:55\n",
         "",
         false},
        {"reset", {"reset"}, {}, {}, 0, "", "Reset: The card was sent its reset command.", false},
        {"help", {"info", "--help"}, {}, {}, 0, "Usage: vx418ctl info", "", true},
        {"unknown option", {"info", "--colour"}, {}, {}, 2, "", "unknown option \"--colour\"", true},
        {"unknown command", {"flash"}, {}, {}, 2, "", "unknown command \"flash\"", true},
        {"option named by = alone", {"info", "--=junk"}, {}, {}, 2, "", "unknown option \"--=junk\"", true},
        {"help of both settings commands",
         {"settings", "--help"},
         {},
         {},
         0,
         "  Subnet mask: 255.255.255.0\n\nUsage: vx418ctl settings set",
         "",
         true},
        {"malformed MAC",
         {"info", "--mac", "02:1G"},
         {},
         {},
         2,
         "",
         "--mac \"02:1G\" is not a MAC address",
         true},
        {"malformed IP",
         {"settings", "set", "--set-ip", "10.0.0.256"},
         {},
         {},
         2,
         "",
         "--set-ip \"10.0.0.256\" is not an IPv4 address",
         true},
        {"malformed serial",
         {"settings", "set", "--serial", "VX418-12345X"},
         {},
         {},
         2,
         "",
         "--serial \"VX418-12345X\" does not follow",
         true},
        {"nothing to set", {"settings", "set"}, {}, {}, 2, "", "needs at least one of", true},
        // A card has a unicast MAC and IP address, and stores a mask of one bits then zero bits.
        {"broadcast MAC",
         {"info", "--mac", "ff:ff:ff:ff:ff:ff"},
         {},
         {},
         2,
         "",
         "--mac \"ff:ff:ff:ff:ff:ff\" is refused: FF:FF:FF:FF:FF:FF is the broadcast address",
         true},
        {"multicast MAC", {"info", "--mac", "01:00:5e:00:00:01"}, {}, {}, 2, "", "a unicast address", true},
        {"all-zero MAC",
         {"info", "--mac", "00:00"},
         {},
         {},
         2,
         "",
         "00:00:00:00:00:00 names no station",
         true},
        {"multicast set-mac",
         {"settings", "set", "--set-mac", "33:33:00:00:00:01"},
         {},
         {},
         2,
         "",
         "--set-mac \"33:33:00:00:00:01\" is refused: the group bit",
         true},
        {"unspecified IP", {"info", "--ip", "0.0.0.0"}, {}, {}, 2, "", "--ip \"0.0.0.0\" is refused", true},
        {"broadcast IP", {"info", "--ip", "255.255.255.255"}, {}, {}, 2, "", "the broadcast address", true},
        {"multicast set-ip",
         {"settings", "set", "--set-ip", "224.0.0.1"},
         {},
         {},
         2,
         "",
         "--set-ip \"224.0.0.1\" is refused: 224.0.0.0 to 239.255.255.255 are multicast",
         true},
        {"gapped mask",
         {"settings", "set", "--set-mask", "255.0.255.0"},
         {},
         {},
         2,
         "",
         "--set-mask \"255.0.255.0\" is refused: a subnet mask's one bits come first",
         true},
        {"zero mask", {"settings", "set", "--set-mask", "0.0.0.0"}, {}, {}, 2, "", "no subnet mask", true},
        // What a refusal quotes of the command line is cut short and shown safely.
        {"unknown option of controls and length",
         {"info", "--\x1b[2J" + std::string(1000, 'x')},
         {},
         {},
         2,
         "",
         "unknown option \"--\\x1b[2J" + std::string(54, 'x') + "...\"\n",
         true},
        {"unknown command with an override",
         {"fl\xe2\x80\xae"
          "ash"},
         {},
         {},
         2,
         "",
#if defined(_WIN32)
         "unknown command \"fl",
#else
         "unknown command \"fl\\xe2\\x80\\xaeash\"",
#endif
         true},
        // --version wins over whatever else the line holds.
        {"version with a malformed value", {"--version", "--ip", "1.2.3"}, {}, {}, 0, "vx418ctl ", "", true},
        {"version with a missing value", {"info", "--version", "--jobs"}, {}, {}, 0, "vx418ctl ", "", true},
        {"version with a refused value", {"--jobs", "0", "--version"}, {}, {}, 0, "vx418ctl ", "", true},
        {"missing file",
         {"verify-firmware", folder.File("none.bin")},
         {},
         {},
         6,
         "",
         "none.bin was not found.",
         true},
        {"directory as file", {"verify-firmware", dir}, {}, {}, 6, "", "is a folder", true},
        {"directory as output", {"read-firmware", dir}, {}, {}, 6, "", "is a folder", true},
        {"output in no folder",
         {"read-firmware", folder.File("none/area.bin")},
         {},
         {},
         6,
         "",
         "The folder of",
         true},
        {"device as output", {"read-firmware", kNullDevice}, {}, {}, 6, "", "is not a regular file", true},
        {"directory as log", {"info", "--log", dir}, {}, {}, 6, "", "is a folder", true},
        {"wrong card", {"info"}, {}, otherPart, 4, "", "ISP Error: Incorrect Part ID", false},
        {"no answer", {"info"}, {cardsim::fault::Drop("?", 1)}, {}, 3, "", "Error: Handshake error", false},
        {"card refused",
         {"settings", "set", "--serial", "VX418-000124-001"},
         {cardsim::fault::Refuse("W", 1, 9)},
         {},
         5,
         "",
         "Save settings: ",
         false},
        {"settings unreadable",
         {"info"},
         {cardsim::fault::CorruptChecksum(1, 3)},
         {},
         5,
         "S/N: ND\n",
         "Card info: Get settings error / Get settings attempts limit error",
         false},
        {"stored, read-back failed",
         {"settings", "set", "--serial", "VX418-000124-001"},
         {cardsim::fault::CorruptChecksum(2, 3)}, // the first read is the settings before the change
         {},
         8,
         "",
         "Apply settings: The card stored the settings, but reading them back failed",
         false},
        {"part id refused",
         {"info"},
         {cardsim::fault::Refuse("J", 1, 1)},
         {},
         5,
         "",
         "ISP Error: Read Part ID error",
         false},
        {"verify mismatch",
         {"verify-firmware", folder.File("abc.bin")},
         {},
         {},
         7,
         "Differs at 0x1A00C000",
         "Verify firmware: Verify error at 0x1A00C000",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cardsim::Scenario scenario;
        scenario.rules = row.faults;
        StartCard(scenario, row.identity);
        // One attempt, as the dialog: each fault shows as it came, unmended.
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--retries", "0"});
        const CtlResult result = Ctl(args);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_NE(result.out.find(row.out), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        if (row.nothingSent) {
            EXPECT_TRUE(card->ReceivedLines().empty());
        }
    }
    // The reset command went out last, and the card was not asked anything after it.
    StartCard();
    ASSERT_EQ(Ctl({"reset"}).exitCode, 0);
    EXPECT_EQ(card->ReceivedLines().back(), "* R");
}

// The address rules that need this computer's interfaces: the broadcast address of the loopback
// subnet is refused before anything is sent, given alone or on a line of a cards file.
TEST_F(CtlTest, AnAddressOnlyThisComputersSubnetsRefuseIsRefusedBeforeAnythingIsSent) {
#if defined(_WIN32)
    GTEST_SKIP() << "Wine's interface table need not list the loopback subnet as Linux does";
#else
    // The card is started although the refused address is not its own: it supplies a port for the
    // options, and in the second half it is the good card of the list.
    StartCard();
    const std::string log = folder.File("sent.log");
    // Put together by hand and not with WithCard(), which would add the card's own --mac and --ip
    // to the command line.
    const std::vector<std::string> ports = {"--log", log,           "--local-port",
                                            "0",     "--card-port", std::to_string(card->Port())};
    std::vector<std::string> alone = {"info", "--mac", "02:11:22:33:44:55", "--ip", "127.255.255.255"};
    alone.insert(alone.end(), ports.begin(), ports.end());
    const CtlResult one = RunCtl(alone);
    EXPECT_EQ(one.exitCode, 2) << one.err;
    EXPECT_NE(one.err.find("--ip \"127.255.255.255\" is refused: it is the broadcast address of this "
                           "computer's subnet"),
              std::string::npos)
        << one.err;
    EXPECT_FALSE(std::filesystem::exists(log)) << "nothing was sent, so nothing was logged";

    const std::string cards = folder.File("cards.csv");
    std::ofstream(cards) << "mac,ip\n02:11:22:33:44:55," << kTestCardAddress
                         << "\n02:11:22:33:44:56,127.255.255.255\n";
    std::vector<std::string> many = {"--cards", cards, "info"};
    many.insert(many.end(), ports.begin(), ports.end());
    const CtlResult rack = RunCtl(many);
    EXPECT_EQ(rack.exitCode, 2) << rack.err;
    EXPECT_NE(rack.err.find("cards.csv: line 3: ip \"127.255.255.255\" is refused"), std::string::npos)
        << rack.err;
    // The good card stands before the bad line, so this fails if lines were worked off as they are
    // read instead of all being checked first.
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_TRUE(card->ReceivedLines().empty()) << "the good card was not spoken to either";
#endif
}

// Takes the port in this process first and then runs the program without --local-port, so that it
// wants the same port and has to give up.
TEST_F(CtlTest, ASecondToolOnTheRealPortIsRefusedWithExitCodeOne) {
    StartCard();
    // This test holds the card's port the way a running dialog does.
    platform::SocketHandle claim = platform::kNoSocket;
    int error = 0;
    ASSERT_EQ(platform::ClaimPort(CARD_UDP_PORT, claim, error), 0) << error;
    std::vector<std::string> args = WithCard({"info"});
    // Removes the option together with its value, two elements. With local port 0 left in, the run
    // would not ask for the claimed port and there would be nothing to refuse.
    args.erase(std::find(args.begin(), args.end(), "--local-port"),
               std::find(args.begin(), args.end(), "--local-port") + 2);
    const CtlResult result = RunCtl(args);
    // Released right after the run and before the checks, so the port is held no longer than this
    // one run needs.
    platform::ReleasePortClaim(claim);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("VX-418 Utility: Another VX-418 tool"), std::string::npos) << result.err;
    EXPECT_TRUE(card->ReceivedLines().empty());
}

TEST_F(CtlTest, JsonIsOneObjectPerRunAlsoOnFailure) {
    StartCard();
    const CtlResult info = Ctl({"--json", "info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(std::count(info.out.begin(), info.out.end(), '\n'), 1);
    std::vector<std::string> keys;
    ASSERT_TRUE(JsonReader(info.out).ReadObject(keys)) << info.out;
    EXPECT_EQ(keys, (std::vector<std::string>{"command", "exit_code", "result", "card", "identity",
                                              "settings", "messages", "receive", "link"}));
    EXPECT_NE(
        info.out.find("\"identity\":{\"part_id\":\"0xF001DA30\",\"bootloader1\":\"2.7\",\"bootloader2\":"
                      "\"1.4\",\"firmware_version\":\"3.1.0\",\"firmware_date\":\"2026-11-02\","
                      "\"hardware_version\":\"2\"}"),
        std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("\"settings\":{\"serial\":\"VX418-000123-001\",\"mac\":\"02:11:22:33:44:55\","
                            "\"ip\":\"192.168.1.10\",\"mask\":\"255.255.255.0\"}"),
              std::string::npos);

    // A card text with quotes, a backslash and bytes that are not UTF-8 still gives valid JSON.
    cardsim::CardIdentity odd;
    odd.firmwareVersion = "3.\"1\"\\x\xff\x01";
    StartCard({}, odd);
    const CtlResult escaped = Ctl({"--json", "info"});
    keys.clear();
    EXPECT_TRUE(JsonReader(escaped.out).ReadObject(keys)) << escaped.out;

    cardsim::Scenario silent;
    silent.rules = {cardsim::fault::Drop("?", 1)};
    StartCard(silent);
    const CtlResult failed = Ctl({"--json", "info", "--retries", "0"});
    EXPECT_EQ(failed.exitCode, 3);
    keys.clear();
    ASSERT_TRUE(JsonReader(failed.out).ReadObject(keys)) << failed.out;
    EXPECT_NE(failed.out.find("\"result\":\"no answer\""), std::string::npos);
    EXPECT_NE(failed.out.find("{\"caption\":\"Error\",\"text\":\"Handshake error\",\"icon\":\"error\"}"),
              std::string::npos)
        << failed.out;

    const CtlResult usage = RunCtl({"--json", "info", "--mac", "zz"});
    EXPECT_EQ(usage.exitCode, 2);
    keys.clear();
    ASSERT_TRUE(JsonReader(usage.out).ReadObject(keys)) << usage.out;
    EXPECT_NE(usage.out.find("\"result\":\"usage error\""), std::string::npos);
}

// A reply that comes late shows as ND in its own place and never as another read's value. The
// late replies come well past the fast time-out and inside the late-answer window after it, and
// every other reply is asserted to come in time: a loaded machine cannot promise that within the
// real 200 ms, so how the link drops a late answer at the product's time-out is shown by the
// loopback tests.
TEST_F(CtlTest, LateIdentityRepliesShowOnlyTheCardsOwnValuesOrND) {
    cardsim::CardIdentity identity;
    identity.hardwareVersion = "5";
    const struct {
        const char* command;
        int delayMs;
        const char* identityJson;
    } rows[] = {
        {"* V", kFastTimeoutMs + 250,
         "\"identity\":{\"part_id\":\"0xF001DA30\",\"bootloader1\":\"2.7\",\"bootloader2\":\"1.4\","
         "\"firmware_version\":\"ND\",\"firmware_date\":\"2026-11-02\",\"hardware_version\":\"5\"}"},
        {"K", kFastTimeoutMs + 900,
         "\"identity\":{\"part_id\":\"0xF001DA30\",\"bootloader1\":\"ND\",\"bootloader2\":\"1.4\","
         "\"firmware_version\":\"3.1.0\",\"firmware_date\":\"2026-11-02\",\"hardware_version\":\"5\"}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        cardsim::Scenario scenario;
        scenario.rules = {cardsim::fault::Delay(row.command, 1, row.delayMs)};
        StartCard(scenario, identity);
        // One attempt.
        const CtlResult info = RunCtl(WithCard({"--json", "info", "--retries", "0"}));
        EXPECT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find(row.identityJson), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\"settings\":{\"serial\":\"VX418-000123-001\""), std::string::npos)
            << info.out;
        // With recovery (the default) the late answer is dropped, the card brought back in step and
        // the value read again: every value is the card's own.
        StartCard(scenario, identity);
        const CtlResult mended = RunCtl(WithCard({"--json", "info"}));
        EXPECT_EQ(mended.exitCode, 0) << mended.err;
        EXPECT_NE(mended.out.find("\"identity\":{\"part_id\":\"0xF001DA30\",\"bootloader1\":\"2.7\","
                                  "\"bootloader2\":\"1.4\",\"firmware_version\":\"3.1.0\",\"firmware_date\":"
                                  "\"2026-11-02\",\"hardware_version\":\"5\"}"),
                  std::string::npos)
            << mended.out;
    }
}

// Gives the card a settings block full of known bytes, changes one field through the program and
// compares the whole block. A field written at the wrong offset, or a neighbouring byte set to a
// default, fails the comparison.
TEST_F(CtlTest, SettingsSetChangesOnlyTheGivenFieldAndKeepsEveryOtherByte) {
    struct Row {
        std::vector<std::string> args;
        std::size_t offset;              // of the field that changes
        std::vector<std::uint8_t> bytes; // what it then holds
    };
    const std::string serial = "VX418-000777-0AB";
    std::vector<std::uint8_t> serialBytes(serial.begin(), serial.end());
    serialBytes.push_back(0);
    const Row rows[] = {
        // Lower-case hex digits are taken upper-cased, like the dialog's field.
        {{"--serial", "vx418-000777-0ab"}, 0, serialBytes},
        // A partly typed MAC is completed from the template.
        {{"--set-mac", "0a:0B:1"}, 20, {0x0A, 0x0B, 0x10, 0x00, 0x00, 0x00}},
        {{"--set-ip", "10.1.2.3"}, 28, {3, 2, 1, 10}},
        {{"--set-mask", "255.255.0.0"}, 32, {0, 0, 255, 255}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        StartCard();
        cardsim::SettingsBytes before{};
        // The filler also gives the bytes that belong to no field a value to lose, such as 0xD2 at
        // offset 26 between the MAC and the IP address. Neighbouring bytes differ, so shifted
        // bytes are noticed too.
        for (std::size_t i = 0; i < before.size(); ++i)
            before[i] = static_cast<std::uint8_t>(0x80 + i * 13);
        const char old[] = "VX418-000123-001";
        // Only the start gets readable text, 16 characters and the NUL. Offsets 17 to 19 keep the
        // filler and must still hold it after a new serial is stored.
        std::memcpy(before.data(), old, sizeof old);
        card->SetSettings(before);

        std::vector<std::string> args = {"settings", "set"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const CtlResult result = Ctl(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;

        cardsim::SettingsBytes expected = before;
        std::copy(row.bytes.begin(), row.bytes.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(row.offset));
        EXPECT_EQ(card->Settings(), expected);
    }
    // Uses the card of the last row, which now holds the new mask, to show that reading the
    // settings back gives the numbers in the order they were typed.
    EXPECT_NE(Ctl({"settings", "get"}).out.find("Subnet mask: 255.255.0.0"), std::string::npos);

    // Quiet, a stored setting prints nothing: a loop over many cards prints its own line per card.
    const CtlResult quiet = Ctl({"--quiet", "settings", "set", "--serial", "VX418-000125-001"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

// A card that answers the copy to flash with success but keeps its old settings has not stored
// them: the read-back is what is shown, and the run fails naming what differs.
TEST_F(CtlTest, SettingsSetThatTheCardAcknowledgedButDidNotStoreFails) {
    cardsim::Scenario scenario;
    // Code 0 is the card's success answer, so the copy to flash is reported as done although it is
    // not carried out.
    scenario.rules = {cardsim::fault::Refuse("C", 1, 0)};
    StartCard(scenario);
    const cardsim::SettingsBytes before = card->Settings();
    // The differences are listed with the value read back first and the wanted one second. Serial
    // and IP address are the two fields the command sets, so the MAC and mask are not mentioned.
    const std::string message =
        "Apply settings: The card answered that it stored the settings, but reading them back shows they "
        "were not stored: serial VX418-000123-001, not VX418-000777-001; IP address 192.168.1.10, not "
        "10.1.2.3";
    const std::vector<std::string> set = {"settings",         "set",      "--serial",
                                          "VX418-000777-001", "--set-ip", "10.1.2.3"};

    // Quiet as a script runs it: the values read back are printed even so.
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), set.begin(), set.end());
    const CtlResult text = Ctl(args);
    // Exit code 5, not 8: here the read-back worked and proved that the settings are not stored,
    // while 8 stands for a read-back that failed.
    EXPECT_EQ(text.exitCode, 5) << text.err;
    EXPECT_NE(text.err.find(message + "\n"), std::string::npos) << text.err;
    EXPECT_NE(text.out.find("Serial number: VX418-000123-001\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("IP address: 192.168.1.10\n"), std::string::npos) << text.out;
    EXPECT_EQ(card->Settings(), before);

    // The rule concerns the first copy line, and the run above has had it. Setting the scenario
    // again makes it apply to the JSON run as well.
    card->SetScenario(scenario);
    args = {"--json"};
    args.insert(args.end(), set.begin(), set.end());
    const CtlResult json = Ctl(args);
    EXPECT_EQ(json.exitCode, 5) << json.err;
    EXPECT_NE(json.out.find("\"result\":\"card refused\""), std::string::npos) << json.out;
    // In the JSON output the caption is a member of its own, so the text is the message without
    // its leading "Apply settings: ".
    EXPECT_NE(json.out.find("\"text\":\"" + message.substr(std::strlen("Apply settings: ")) + "\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"settings\":{\"serial\":\"VX418-000123-001\",\"mac\":\"02:11:22:33:44:55\","
                            "\"ip\":\"192.168.1.10\""),
              std::string::npos)
        << json.out;

    // A card that stores what it is sent succeeds, also when the serial is the one it holds.
    card->SetScenario({});
    EXPECT_EQ(Ctl({"settings", "set", "--serial", "VX418-000123-001"}).exitCode, 0);
}

TEST_F(CtlTest, CardTextReachesTheTerminalWithVisibleControlCharacters) {
    // The hardware text below is written in pieces because a hex escape takes in each hex digit
    // that follows it: "\xae" directly before B or "\x85" directly before C would be read as one
    // longer escape.
    cardsim::CardIdentity odd;
    // A CR inside the value is part of it, shown as its escape like the rest.
    odd.firmwareVersion = "3.1\r\x1b[2J";
    // 0x9B is a C1 control (CSI) where the card's bytes are read as Latin-1; in the Windows code page
    // it is a printable character.
    odd.firmwareDate = "2026\x07\x9b";
    // A stray byte, a right-to-left override and a C1 control (NEL) written as UTF-8, around
    // characters that print.
    odd.hardwareVersion = "2\xe9\xe2\x80\xae"
                          "B\xc2\x85"
                          "C\xc3\xa9";
    // The answer's length, 12, is given because a string made from the literal alone would end at
    // the NUL. It counts 9, CR, ESC, the four characters "[31m", X, NUL, Y and the final CR and
    // LF.
    cardsim::Scenario scenario;
    // A refusal with a CR inside its line, an escape sequence and a NUL.
    scenario.rules = {cardsim::fault::Replace("W", 1, 0, std::string("9\r\x1b[31mX\0Y\r\n", 12))};
    StartCard(scenario, odd);
    const CtlResult info = Ctl({"info"});
#if defined(_WIN32)
    EXPECT_NE(info.out.find("Firmware version 3.1\\r\\x1b[2J   [2026\\x07"), std::string::npos) << info.out;
#else
    // The lone 0x9B is not valid UTF-8, so it is shown as a byte escape like the control
    // characters before it.
    EXPECT_NE(info.out.find("Firmware version 3.1\\r\\x1b[2J   [2026\\x07\\x9b]\n"), std::string::npos)
        << info.out;
    // Characters are judged one by one: the stray 0xE9, the override and the C1 control come out
    // as escapes of their bytes, while the properly encoded letter at the end is printed as it is.
    EXPECT_NE(info.out.find("Hardware version 2\\xe9\\xe2\\x80\\xaeB\\xc2\\x85"
                            "C\xc3\xa9\n"),
              std::string::npos)
        << info.out;
#endif
    // The JSON output escapes them too, on every system.
    const CtlResult json = Ctl({"--json", "info"});
    EXPECT_EQ(json.out.find("\xe2\x80\xae"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\xc2\x85"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"hardware_version\":\"2\\u00e9\\u202eB\\u0085"
                            "C\xc3\xa9\""),
              std::string::npos)
        << json.out;
    // The two info runs before only read, so the replaced answer to the first write line is still
    // waiting for this command.
    const CtlResult refused = Ctl({"settings", "set", "--serial", "VX418-000124-001"});
    EXPECT_EQ(refused.exitCode, 5);
    // The line is read up to its NUL; the command's own detail still follows as a line of its own.
    EXPECT_NE(
        refused.err.find("Save settings: Save settings error / WRITE error code 9\\r\\x1b[31mX / RAM addr "),
        std::string::npos)
        << refused.err;
    // Goes through both streams of all three runs, so raw control characters fail the test
    // wherever they appear, not just in the lines matched above. The search for NUL works because
    // a std::string finds it like any other character.
    for (const CtlResult* result : {&info, &refused, &json}) {
        for (const std::string& text : {result->out, result->err}) {
#if !defined(_WIN32)
            // In the Windows code page these bytes are printable characters each (the JSON is
            // checked on every system above).
            EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
            EXPECT_EQ(text.find("\xc2\x85"), std::string::npos) << text;
#endif
            EXPECT_EQ(text.find('\r'), std::string::npos) << text;
            EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
            EXPECT_EQ(text.find('\0'), std::string::npos) << text;
            EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
        }
    }
}

// Stores an image in the card, reads it back into files and verifies those files against the same
// card. Later parts change one byte of the file and then spoil checksums on the way, to show that
// a difference and a failed read are told apart by exit codes 7 and 5.
TEST_F(CtlTest, ReadFirmwareThenVerifyFirmwareOfWhatWasRead) {
    StartCard();
    std::vector<std::uint8_t> image = Pattern(3000);
    image[100] = 0xFF; // an erased-looking byte inside the image stays in it
    ASSERT_TRUE(card->StoreMemory(kFlashArea, image));

    // A file already there is replaced whole.
    const std::string programmed = folder.File("programmed.bin");
    // Longer than the 3000 bytes that will be read, so if the file were overwritten in place, 2000
    // old bytes would remain behind the image and the comparison would fail.
    WriteFile(programmed, std::vector<std::uint8_t>(5000, 0x5A));
    const CtlResult read = Ctl({"read-firmware", programmed});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // The program gets from 212992 bytes to 3000 by leaving out the 0xFF bytes at the end of the
    // area. The one at offset 100 has image bytes after it and therefore stays.
    EXPECT_EQ(ReadBytes(programmed), image);
    EXPECT_NE(read.out.find("3000 bytes of the firmware area saved to"), std::string::npos);

    const std::string whole = folder.File("whole.bin");
    // With --all the blank tail is kept, so the file has the full size of the area.
    ASSERT_EQ(Ctl({"read-firmware", whole, "--all"}).exitCode, 0);
    std::vector<std::uint8_t> expectedWhole = image;
    expectedWhole.resize(kAreaSize, 0xFF);
    EXPECT_EQ(ReadBytes(whole), expectedWhole);

    for (const std::string& file : {programmed, whole}) {
        const CtlResult verify = Ctl({"verify-firmware", file});
        EXPECT_EQ(verify.exitCode, 0) << verify.err;
        EXPECT_NE(verify.out.find("The firmware area matches"), std::string::npos);
    }
    // Nothing was written: no command that changes memory went to the card.
    card->ClearLog();
    ASSERT_EQ(Ctl({"verify-firmware", programmed}).exitCode, 0);
    for (const std::string& line : card->ReceivedLines())
        for (const char* word : {"W ", "C ", "E ", "P "})
            EXPECT_NE(line.rfind(word, 0), 0u) << line;

    // One changed byte is reported at its flash address.
    std::vector<std::uint8_t> changed = image;
    // Flipping one bit makes sure that the byte differs whatever it was. Offset 1234 is 0x4D2,
    // which added to 0x1A00C000 gives the expected 0x1A00C4D2.
    changed[1234] ^= 0x01;
    WriteFile(folder.File("changed.bin"), changed);
    const CtlResult mismatch = Ctl({"--json", "verify-firmware", folder.File("changed.bin")});
    EXPECT_EQ(mismatch.exitCode, 7);
    EXPECT_NE(mismatch.out.find("\"first_difference\":\"0x1A00C4D2\""), std::string::npos) << mismatch.out;

    // Bad checksums: two are asked for again, a third ends the read without a file.
    struct Corrupt {
        int count;
        int exitCode;
    };
    for (const Corrupt& corrupt : {Corrupt{2, 0}, Corrupt{3, 5}}) {
        SCOPED_TRACE(corrupt.count);
        cardsim::Scenario scenario;
        // The first block of the firmware area is the second block of the run, so the spoilt reads
        // all fall on 0x1A00C000, the address named in the error.
        scenario.rules = {
            cardsim::fault::CorruptChecksum(2, corrupt.count)}; // the settings block is the first
        card->SetScenario(scenario);
        const std::string out = folder.File("corrupt" + std::to_string(corrupt.count) + ".bin");
        const CtlResult result = Ctl({"read-firmware", out});
        EXPECT_EQ(result.exitCode, corrupt.exitCode) << result.err;
        // A file must exist exactly when the run succeeded: a read that broke off leaves none, not
        // even a short one.
        EXPECT_EQ(std::filesystem::exists(out), corrupt.exitCode == 0);
        if (corrupt.exitCode != 0) {
            EXPECT_NE(result.err.find("ISP Update: Read error at 0x1A00C000 / RECV CRC attempts limit error"),
                      std::string::npos)
                << result.err;
        }
    }
}

TEST_F(CtlTest, CtrlCDuringReadStopsAtABlockBoundaryAndWritesNoFile) {
    struct Stop {
        int signal; // 0: RunCtl's own (SIGINT, or Ctrl+Break on Windows)
        std::string name;
    };
    std::vector<Stop> stops = {{0, kInterruptName}};
#if !defined(_WIN32)
    stops.push_back({SIGTERM, "SIGTERM"}); // the message names what stopped the run
#endif
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        // A fresh card for each signal. With the lines of the round before still in its record,
        // the condition below would be true at once and the signal would come before the reading
        // began.
        StartCard();
        const std::string out = folder.File("stopped.bin");
        // The area takes 416 blocks, each with a read line and an OK, so the complete run sends
        // far more than 800 lines. After 60 it is past the handshake and the settings and still
        // near the start of the area.
        const auto reading = [&] { return card->ReceivedLines().size() > 60; };
        const CtlResult result =
            stop.signal == 0 ? Ctl({"read-firmware", out}, reading)
                             : RunCtl(WithCard({"read-firmware", out}), reading, {}, false, stop.signal);
        // Leaves before the checks when the signal could not be delivered, as the run then simply
        // went to its end.
        if (!result.interruptUnavailable.empty())
            GTEST_SKIP() << result.interruptUnavailable;
        EXPECT_EQ(result.exitCode, 130) << result.err;
        EXPECT_NE(result.err.find("Read firmware: Stopped by " + stop.name + ". Nothing was written"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        // No half file under another name either.
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(out).parent_path()))
            EXPECT_EQ(entry.path().filename().string().find("vx418ctl"), std::string::npos) << entry.path();
        // The last block's exchange was finished: its checksum was answered.
        ASSERT_FALSE(card->ReceivedLines().empty());
        EXPECT_EQ(card->ReceivedLines().back(), "OK");
    }
}

TEST_F(CtlTest, ProgressIsOneLiveLineOnATerminalAndPlainLinesOtherwise) {
    StartCard();
    const CtlResult plain = Ctl({"read-firmware", folder.File("plain.bin")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // One line per 10 %: 0, 10, ..., 100, and the final message.
    std::vector<std::string> lines;
    std::istringstream text(plain.err);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u) << plain.err;
    // The bytes are the block's being read, of the whole area.
    EXPECT_EQ(lines[0].rfind("Reading flash address 0x1A00C000 ...    0 %  512/212992 bytes", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[10].find("100 %  212992/212992 bytes"), std::string::npos) << lines[10];
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);

#if defined(_WIN32)
    GTEST_SKIP() << "plain progress checked; the live line: " << kNoTerminalSkip;
#endif
    const CtlResult live = RunCtlOnTerminal(WithCard({"read-firmware", folder.File("live.bin")}));
    ASSERT_EQ(live.exitCode, 0) << live.err;
    // Every report rewrites the one line; a line end comes only when the phase is over.
    EXPECT_GT(std::count(live.err.begin(), live.err.end(), '\r'), 400);
    EXPECT_NE(live.err.find("\r\033[KReading flash address 0x1A03FE00 ...  100 %  212992/212992 bytes"),
              std::string::npos);
    EXPECT_LE(std::count(live.err.begin(), live.err.end(), '\n'), 2) << live.err;
}

TEST_F(CtlTest, LogFileHoldsEveryDatagramOfBothDirectionsWithATimeStamp) {
    // Without faults, with an answer that comes after the time-out and is dropped by the link, and
    // with one too long to take (logged cut, with its own length).
    const std::vector<cardsim::FaultRule> cases[] = {
        {}, {cardsim::fault::Delay("K", 1, kFastTimeoutMs + 100)}, {cardsim::fault::Oversize("K", 1, 1600)}};
    for (std::size_t run = 0; run < std::size(cases); ++run) {
        const auto& faults = cases[run];
        SCOPED_TRACE(run);
        cardsim::Scenario scenario;
        scenario.rules = faults;
        StartCard(scenario);
        const std::string log = folder.File("datagrams" + std::to_string(run) + ".log");
        const CtlResult result = Ctl({"settings", "get", "--log", log});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::istringstream lines(ReadWholeFile(log));
        const std::regex shape(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (send|recv) (\d+) (.*?)( \[cut: the first (\d+) bytes\])?$)");
        std::vector<std::string> sent;
        int received = 0;
        int cut = 0;
        const std::regex portLine(R"(^\S+ port .*$)"); // the receive buffer or drops, when there is news
        // The card's link figures, once at the end.
        const std::regex linkLine(
            R"(^\S+ link sent \d+ received \d+ timeouts (\d+) resends \d+ recoveries \d+ )"
            R"(dropped \d+ rtt median \d+\.\d ms worst \d+\.\d ms$)");
        int linkLines = 0;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, portLine))
                continue;
            if (std::regex_match(line, linkLine)) {
                ++linkLines;
                continue;
            }
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
            std::string text = Unescape(match[3]);
            if (match[4].matched) {
                ++cut;
                EXPECT_EQ(std::stoul(match[5]), text.size()) << line;
#if defined(_WIN32)
                // Winsock says only that it was longer than the room it had.
                EXPECT_GT(std::stoul(match[2]), 1535u) << line;
#else
                EXPECT_EQ(std::stoul(match[2]), 1600u) << line;
#endif
                EXPECT_EQ(text.size(), 1535u) << line;
            } else {
                EXPECT_EQ(std::stoul(match[2]), text.size()) << line;
            }
            if (match[1] == "send") {
                ASSERT_GE(text.size(), 2u);
                EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
                sent.push_back(text.substr(0, text.size() - 2));
            } else {
                ++received;
            }
        }
        EXPECT_EQ(linkLines, 1);
        EXPECT_EQ(sent, card->ReceivedLines());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), "?");
        // Every datagram the card sent, as the simulator's own log counts them.
        int cardSent = 0;
        for (const cardsim::DatagramRecord& record : card->DatagramLog())
            cardSent += record.direction == cardsim::Direction::Sent ? 1 : 0;
        EXPECT_EQ(received, cardSent);
        EXPECT_EQ(cut, faults.size() == 1 && faults[0].action == cardsim::FaultAction::Oversize ? 1 : 0);
    }
}

#if !defined(_WIN32)
TEST_F(CtlTest, LogToAPipeNobodyReadsIsAFileErrorAndAPipeWithAReaderGetsTheLog) {
    StartCard();
    const std::string fifo = folder.File("log.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const CtlResult unread = Ctl({"info", "--log", fifo});
    EXPECT_EQ(unread.exitCode, 6) << unread.err;
    EXPECT_NE(unread.err.find("File: " + fifo + " is a pipe that no program reads from."), std::string::npos)
        << unread.err;
    EXPECT_TRUE(card->ReceivedLines().empty());

    // A reader that is there before the program starts (the log of "info" fits the pipe's buffer).
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const CtlResult read = Ctl({"info", "--log", fifo});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    std::string log;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        log.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_NE(log.find(" send 3 ?\\r\\n\n"), std::string::npos) << log;
}

// Runs vx418ctl with fast timing and its standard output on out (closed here once the program
// has it), standard error in a file.
CtlResult RunCtlWithOutput(const std::vector<std::string>& args, int out) {
    TempFolder folder;
    const std::string errPath = folder.File("err");
    std::vector<std::string> all{VX418CTL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::dup2(in, 0);
        SetFastTiming();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    CtlResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = ReadWholeFile(errPath);
    return result;
}

// Standard output that cannot take what the command prints (a full disk, a pipe whose reader is
// gone) is said on standard error, and a run that went through otherwise ends as a file error; a
// run that failed keeps its own exit code.
TEST_F(CtlTest, StandardOutputThatCannotBeWrittenIsSaidAndAFileError) {
    StartCard();
    const auto fullDisk = [] { return ::open("/dev/full", O_WRONLY); };
    const auto closedPipe = [] {
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0)
            return -1;
        ::close(ends[0]); // nobody reads
        return ends[1];
    };
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::function<int()> output;
        int exitCode;
        const char* reason;
    };
    const Row rows[] = {
        {"--json info to a full disk", WithCard({"--json", "info"}), fullDisk, 6, "No space left on device"},
        {"info to a pipe nobody reads", WithCard({"info"}), closedPipe, 6, "Broken pipe"},
        {"--version to a full disk", {"--version"}, fullDisk, 6, "No space left on device"},
        // No card answers on this port: the run's own failure stays its exit code.
        {"a card that does not answer",
         {"--json", "info", "--mac", "02:11:22:33:44:55", "--ip", kTestCardAddress, "--local-port", "0",
          "--card-port", "9"},
         fullDisk,
         3,
         "No space left on device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int out = row.output();
        ASSERT_GE(out, 0);
        const CtlResult result = RunCtlWithOutput(row.args, out);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_NE(result.err.find(std::string("File: Standard output could not be written: ") + row.reason +
                                  "; the command's output is incomplete.\n"),
                  std::string::npos)
            << result.err;
    }
}

TEST_F(CtlTest, RunningOutOfDescriptorsEndsPromptlyNamingTheLimit) {
    // Under limits from "nothing left for the link" up to enough: the program always ends by itself,
    // and when the limit stops it, it says so and which limit to raise, never blaming the card or
    // the network.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime in the program needs free descriptors of its own; the normal "
                    "build runs this test";
#endif
    StartCard();
    using Clock = std::chrono::steady_clock;
    int limited = 0, connected = 0;
    for (int limit = 4; limit <= 16; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        const auto start = Clock::now();
        const CtlResult result = RunCtl(
            WithCard({"--json", "info"}), [&] { return Clock::now() - start > std::chrono::seconds(30); },
            {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\""}, false,
            SIGKILL);
        ASSERT_NE(result.exitCode, 128 + SIGKILL) << "still running after 30 s: " << result.err;
        if (result.err.find("error while loading shared libraries") != std::string::npos)
            continue; // too few for the program to start at all
        if (result.exitCode == 0) {
            ++connected;
            continue;
        }
        ++limited;
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(
            result.err.find("Too many open files: this program has used every file descriptor it may have "
                            "(the limit is " +
                            std::to_string(limit) + "; raise it with ulimit -n)"),
            std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("No network interface"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("timed out"), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("\"result\":\"failure\""), std::string::npos) << result.out;
    }
    EXPECT_GT(limited, 0);
    EXPECT_GT(connected, 0);
}
#endif

} // namespace
