// Replies that come late, by up to the late-answer window, to each read of CONNECT and
// to the re-reads after an update: every value the link holds afterwards is the card's
// own answer to that command or ND, and the next CONNECT reads every value again.
// Each case is its own test, so CTest can run them side by side.
//
// The link waits the roomy time-out for each reply, and the late reply comes that long and
// more after its command: every other reply is asserted to come in time, which a loaded
// machine (ThreadSanitizer, tests side by side) cannot promise within the real 200 ms. How a
// late answer is dropped at the real time-out is shown in late_answer_test.cpp.
#include "loopback/loopback_fixture.h"
#include "update/firmware_update.h"
#include "update/hardware_update.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using cardsim::Scenario;
namespace fault = cardsim::fault;
using ::testing::AnyOf;
using ::testing::Eq;

// What CONNECT leaves in the link, as the dialog and vx418ctl show it.
struct Shown {
    bool partIdRead = false;
    std::wstring bootCode, bootloader2, firmwareVersion, firmwareDate, hardwareVersion;
    bool settingsRead = false;
    std::array<std::uint8_t, SETTINGS_SIZE> settings{};
};

enum class When { Connect, AfterFirmwareUpdate, AfterHardwareUpdate };

using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = kRoomyTimeoutMs;
// Room between the late reply's asserted latest time and the end of the window, for its way
// from the card to the link.
constexpr int kWindowMarginMs = 100;

// The command of a line as the card counts it: "* V", "K", "R" (without its numbers).
std::string CommandWord(const std::string& line) {
    if (line.size() >= 3 && line[0] == '*' && line[1] == ' ')
        return line.substr(0, 3);
    return line.substr(0, line.find_first_of(" \r\n"));
}

struct LateCase {
    const char* command; // the command whose reply comes late
    int line;            // the reply line that comes late, -1 the whole reply
    int lateMs;          // how long after the time-out it comes
    When when = When::Connect;
};

// Shown in the test's description: "* V line 1 late by 450 ms" (past the time-out).
void PrintTo(const LateCase& c, std::ostream* os) {
    *os << '"' << c.command << "\" " << (c.line < 0 ? std::string("reply") : "line " + std::to_string(c.line))
        << " late by " << c.lateMs << " ms" << (c.when == When::Connect ? "" : " after an update");
}

std::string CaseName(const ::testing::TestParamInfo<LateCase>& info) {
    std::string word;
    for (const char* c = info.param.command; *c != '\0'; ++c)
        if (*c != '*' && *c != ' ')
            word += *c;
    const char* when = info.param.when == When::Connect ? "Connect" : "AfterUpdate";
    const std::string line = info.param.line < 0 ? "Reply" : "Line" + std::to_string(info.param.line);
    return std::string(when) + "_" + word + "_" + line + "_" + std::to_string(info.param.lateMs) + "msLate";
}

class LateReplyTable : public LoopbackTest, public ::testing::WithParamInterface<LateCase> {
protected:
    void SetUp() override {
        // Values no other read could be mistaken for.
        identity.bootFirst = 7;
        identity.bootSecond = 2;
        identity.bootloader2 = "1.4";
        identity.firmwareVersion = "3.1.0";
        identity.firmwareDate = "2026-11-02";
        identity.hardwareVersion = "5";
        for (std::size_t i = 0; i < stored.size(); ++i)
            stored[i] = static_cast<std::uint8_t>(i * 3 + 11);
    }

    Shown Connect() {
        Shown shown;
        if (link->Handshake(kCardIpText, kCardMacText) != 0)
            return shown;
        shown.partIdRead = link->ReadPartId() == 0;
        if (shown.partIdRead) {
            link->ReadBootCodeVersion();
            link->ReadBootloader2Version();
            link->ReadFirmwareVersion();
            link->ReadFirmwareDate();
            link->ReadHardwareVersion();
            SettingsBlock block{};
            shown.settingsRead = link->GetSettings(&block) == 0;
            std::memcpy(shown.settings.data(), &block, SETTINGS_SIZE);
        }
        Take(shown);
        return shown;
    }

    void Take(Shown& shown) const {
        shown.bootCode = link->m_strBootCodeVersion;
        shown.bootloader2 = link->m_strBootloader2Version;
        shown.firmwareVersion = link->m_strFirmwareVersion;
        shown.firmwareDate = link->m_strFirmwareDate;
        shown.hardwareVersion = link->m_strHardwareVersion;
    }

    // The field of the late command may be ND (or, on a machine so slow that the reply still
    // counted, its own value); every other field holds exactly the card's own answer.
    void ExpectOwnValues(const Shown& shown, const char* late) const {
        const auto check = [&](const char* command, const std::wstring& value, const wchar_t* own) {
            if (late != nullptr && std::strcmp(command, late) == 0)
                EXPECT_THAT(value, AnyOf(Eq(L"ND"), Eq(own))) << "late " << command;
            else
                EXPECT_EQ(value, own) << "read " << command << ", late " << (late ? late : "none");
        };
        check("K", shown.bootCode, L"2.7");
        check("* B", shown.bootloader2, L"1.4");
        check("* V", shown.firmwareVersion, L"3.1.0");
        check("* D", shown.firmwareDate, L"2026-11-02");
        check("* U", shown.hardwareVersion, L"5");
        if (shown.settingsRead)
            EXPECT_EQ(shown.settings, stored);
        else
            EXPECT_STREQ(late, "R") << "the settings read failed without a late reply";
    }

    // When the card sent the last datagram of its reply to the first `word` it took: the last it
    // sent before it took the next command.
    std::optional<Clock::time_point> LastDatagramOfTheReplyTo(const char* word) const {
        std::optional<Clock::time_point> last;
        bool inReply = false;
        for (const cardsim::DatagramRecord& record : card->DatagramLog()) {
            if (record.direction == cardsim::Direction::Received) {
                if (inReply)
                    break;
                inReply = CommandWord(record.bytes) == word;
            } else if (inReply) {
                last = record.time;
            }
        }
        return last;
    }

    // How many datagrams the card sent in its reply to the first `word` it took.
    std::size_t ReplyLinesTo(const char* word) const {
        std::size_t lines = 0;
        bool inReply = false;
        for (const cardsim::DatagramRecord& record : card->DatagramLog()) {
            if (record.direction == cardsim::Direction::Received) {
                if (inReply)
                    break;
                inReply = CommandWord(record.bytes) == word;
            } else if (inReply) {
                ++lines;
            }
        }
        return lines;
    }

    std::array<std::uint8_t, SETTINGS_SIZE> stored{};
};

TEST_P(LateReplyTable, EveryValueIsTheCardsOwnOrND) {
    const LateCase& c = GetParam();
    StartCard(Scenario{{fault::Delay(c.command, 1, kTimeoutMs + c.lateMs, c.line)}},
              LinkTiming{0, 0, 1, kTimeoutMs});
    card->SetSettings(stored);
    std::vector<Clock::time_point> sentAt; // when the link sent each command, in order
    std::vector<std::string> sentWords;
    std::vector<std::size_t> heardBefore; // datagrams the link had heard before each command left
    std::size_t heard = 0;
    link->SetDatagramObserver([&](bool sent, const char* data, std::size_t length, std::size_t) {
        if (sent) {
            sentAt.push_back(Clock::now());
            sentWords.push_back(CommandWord(std::string(data, length)));
            heardBefore.push_back(heard);
        } else {
            ++heard;
        }
    });

    // First what the link holds after each step; whether it is right is asked once it is known
    // that the card kept to the case.
    Shown shown;
    std::uint32_t partIdAfterConnect = 0;
    int infoResult = 0;
    std::wstring version, date, hardware;
    switch (c.when) {
    case When::Connect:
        shown = Connect();
        partIdAfterConnect = link->m_nPartId;
        break;
    case When::AfterFirmwareUpdate:
        // The end of a firmware update: "* F", the card's time, then "* V" and "* D" again.
        infoResult = UpdateFirmwareInfo(*link);
        link->ReadFirmwareVersion();
        link->ReadFirmwareDate();
        version = link->m_strFirmwareVersion;
        date = link->m_strFirmwareDate;
        break;
    case When::AfterHardwareUpdate:
        infoResult = UpdateHardwareInfo(*link);
        link->ReadHardwareVersion();
        hardware = link->m_strHardwareVersion;
        break;
    }
    // The next CONNECT right away gets every value, whatever came late before it.
    const Shown again = Connect();
    const std::uint32_t partIdAgain = link->m_nPartId;

    // The card sends its late reply before it takes another command; a machine so busy that the
    // reply left the card only after the late-answer window has passed (seconds on top of its
    // delay) makes a case that no link without sequence numbers can tell from the next answer.
    const auto lateSent = LastDatagramOfTheReplyTo(c.command);
    const auto request = std::find(sentWords.begin(), sentWords.end(), c.command);
    ASSERT_NE(request, sentWords.end()) << "the link never sent " << c.command;
    ASSERT_TRUE(lateSent.has_value()) << "the card never answered " << c.command;
    const auto windowEnd = sentAt[static_cast<std::size_t>(request - sentWords.begin())] +
                           std::chrono::milliseconds(kTimeoutMs + LATE_ANSWER_WINDOW_MS - kWindowMarginMs);
    if (*lateSent > windowEnd)
        GTEST_SKIP()
            << "the machine was too busy: the card's late reply left it after the late-answer window";
    // The card's log takes a datagram's time before it leaves; on a busy machine it may still
    // leave late. Only a reply that reached the link whole before its next command is the link's
    // to drop; one that came after it is, to a link without sequence numbers, that command's answer.
    const auto requestIndex = static_cast<std::size_t>(request - sentWords.begin());
    if (requestIndex + 1 < heardBefore.size() &&
        heardBefore[requestIndex + 1] - heardBefore[requestIndex] < ReplyLinesTo(c.command))
        GTEST_SKIP() << "the machine was too busy: the card's late reply reached the link after its next "
                        "command";

    switch (c.when) {
    case When::Connect:
        if (std::strcmp(c.command, "J") == 0) {
            // Without the part id CONNECT stops: nothing is shown.
            EXPECT_FALSE(shown.partIdRead && partIdAfterConnect != CARD_PART_ID);
        } else {
            ASSERT_TRUE(shown.partIdRead);
            ExpectOwnValues(shown, c.command);
        }
        break;
    case When::AfterFirmwareUpdate:
        ASSERT_EQ(infoResult, 0);
        EXPECT_THAT(version, AnyOf(Eq(L"ND"), Eq(L"3.1.0")));
        EXPECT_THAT(date, AnyOf(Eq(L"ND"), Eq(L"2026-11-02")));
        if (std::strcmp(c.command, "* V") == 0)
            EXPECT_EQ(date, L"2026-11-02");
        else
            EXPECT_EQ(version, L"3.1.0");
        break;
    case When::AfterHardwareUpdate:
        ASSERT_EQ(infoResult, 0);
        EXPECT_THAT(hardware, AnyOf(Eq(L"ND"), Eq(L"5")));
        break;
    }
    ASSERT_TRUE(again.partIdRead);
    EXPECT_EQ(partIdAgain, CARD_PART_ID);
    ExpectOwnValues(again, nullptr);
}

// The line of each reply that is its last: the value line, the second number of "K", the
// checksum line of the settings block (code, three data lines, checksum).
constexpr std::pair<const char*, int> kReads[] = {{"J", 1},   {"K", 2},   {"* B", 1}, {"* V", 1},
                                                  {"* D", 1}, {"* U", 1}, {"R", 4}};
// Just past the time-out, well into the late-answer window, near its end.
constexpr int kLateMs[] = {50, 250, 800, 1700};
static_assert(kLateMs[3] < LATE_ANSWER_WINDOW_MS);

std::vector<LateCase> ConnectCases() {
    std::vector<LateCase> cases;
    for (const auto& [command, lastLine] : kReads) {
        for (int late : kLateMs)
            cases.push_back({command, -1, late});
        // The code line comes in time and the rest late.
        for (int late : {250, 1700})
            cases.push_back({command, lastLine, late});
    }
    return cases;
}

std::vector<LateCase> AfterUpdateCases() {
    std::vector<LateCase> cases;
    for (int late : kLateMs) {
        cases.push_back({"* V", -1, late, When::AfterFirmwareUpdate});
        cases.push_back({"* D", -1, late, When::AfterFirmwareUpdate});
        cases.push_back({"* U", -1, late, When::AfterHardwareUpdate});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Connect, LateReplyTable, ::testing::ValuesIn(ConnectCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Update, LateReplyTable, ::testing::ValuesIn(AfterUpdateCases()), CaseName);

} // namespace
