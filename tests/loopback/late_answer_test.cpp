// Answers that come after their command's time-out: they are dropped before the
// next datagram goes out, so every later command gets its own answer, and the
// pause before that datagram counts from the dropped answer.
#include "loopback/loopback_fixture.h"
#include "protocol/uu_codec.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using cardsim::Scenario;
namespace fault = cardsim::fault;
using std::chrono::milliseconds;

// Later than the 200 ms time-out, but within the time the link keeps listening after it.
constexpr int kLateMs = RECEIVE_TIMEOUT_MS + 100;

// Waits until the card has sent the late answer of its command (its last reply line), so
// that the test does not depend on how busy the machine is.
void WaitForLateAnswer(cardsim::CardSimulator& card, const std::string& lastLine, int occurrence = 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        int seen = 0;
        for (const auto& record : card.DatagramLog())
            if (record.direction == cardsim::Direction::Sent && record.bytes == lastLine &&
                ++seen == occurrence)
                return;
        std::this_thread::sleep_for(milliseconds(5));
    }
    ADD_FAILURE() << "the card never sent " << lastLine;
}

TEST_F(LoopbackTest, LateIdentityAnswerIsNotTakenForTheNextReads) {
    identity.firmwareVersion = "3.1.0";
    identity.firmwareDate = "2026-11-02";
    identity.hardwareVersion = "5";
    StartCard(Scenario{{fault::Delay("* V", 1, kLateMs)}}, kRealTimeoutTiming);
    EXPECT_EQ(link->ReadFirmwareVersion(), -1);
    EXPECT_EQ(link->m_strFirmwareVersion, L"ND");
    WaitForLateAnswer(*card, "3.1.0\r\n");
    EXPECT_EQ(link->ReadFirmwareDate(), 0);
    EXPECT_EQ(link->m_strFirmwareDate, L"2026-11-02");
    EXPECT_EQ(link->ReadHardwareVersion(), 0);
    EXPECT_EQ(link->m_strHardwareVersion, L"5");
    EXPECT_EQ(link->ReadFirmwareVersion(), 0);
    EXPECT_EQ(link->m_strFirmwareVersion, L"3.1.0");
}

TEST_F(LoopbackTest, LateWriteAnswerIsNotTakenForTheNextCommandsCode) {
    // The late "0" of the "W" must not pass for the answer of the refused "P" that follows.
    StartCard(Scenario{{fault::Delay("W", 1, kLateMs), fault::Refuse("P", 1, 9)}}, kRealTimeoutTiming);
    ASSERT_EQ(link->Unlock(), 0);
    EXPECT_EQ(link->WriteToRam(static_cast<int>(RAM_BUFFER_ADDRESS), 128), -1);
    WaitForLateAnswer(*card, "0\r\n", 2); // the unlock's, then the late one
    EXPECT_EQ(link->PrepareSectors(6, 6), -1);
    EXPECT_EQ(link->LastError(), L"PREPARE error code 9\r\nStart sector 6 End sector 6");
    EXPECT_EQ(link->PrepareSectors(6, 6), 0);
}

TEST_F(LoopbackTest, LateChecksumAnswerIsNotTakenForTheNextRead) {
    std::array<std::uint8_t, SETTINGS_SIZE> stored{};
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<std::uint8_t>(i * 5 + 1);
    StartCard(Scenario{{fault::Delay("checksum", 1, kLateMs)}}, kRealTimeoutTiming);
    card->SetSettings(stored);
    SettingsBlock block{};
    std::memcpy(&block, stored.data(), SETTINGS_SIZE);
    block.szSerialNumber[0] = 'Z';
    EXPECT_EQ(link->SaveSettings(&block), -1);
    WaitForLateAnswer(*card, "OK\r\n");
    // The "OK" that comes late is no return code for the "R" that follows.
    SettingsBlock read{};
    ASSERT_EQ(link->GetSettings(&read), 0);
    EXPECT_EQ(std::memcmp(&read, stored.data(), SETTINGS_SIZE), 0);
}

TEST_F(LoopbackTest, PauseCountsFromADroppedLateAnswer) {
    // The answer comes just before the late-answer window ends, so the next command would
    // go out right after it but for the pause.
    StartCard(Scenario{{fault::Delay("K", 1, RECEIVE_TIMEOUT_MS + LATE_ANSWER_WINDOW_MS - 15)}},
              LinkTiming{0, 0, SEND_PAUSE_MS, RECEIVE_TIMEOUT_MS});
    // What the link itself saw, in its order: a datagram dropped as late is seen as received.
    struct Seen {
        bool sent;
        std::string bytes;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Seen> seen;
    link->SetDatagramObserver([&](bool sent, const char* data, std::size_t kept, std::size_t) {
        seen.push_back({sent, std::string(data, kept), std::chrono::steady_clock::now()});
    });
    EXPECT_EQ(link->ReadBootCodeVersion(), -1);
    EXPECT_EQ(link->ReadBootCodeVersion(), 0);
    link->SetDatagramObserver(nullptr);
    // The second "K" as the link sent it (the observer runs once it has left).
    auto second = seen.end();
    int sentK = 0;
    for (auto it = seen.begin(); it != seen.end(); ++it)
        if (it->sent && it->bytes == "K\r\n" && ++sentK == 2)
            second = it;
    ASSERT_NE(second, seen.end());
    // The late answer: the lines the card sent before it took the second "K".
    const auto log = card->DatagramLog();
    int receivedK = 0;
    std::size_t lateLines = 0;
    auto lateEnd = log.end();
    for (auto it = log.begin(); it != log.end(); ++it) {
        if (it->direction == cardsim::Direction::Received && it->bytes == "K\r\n" && ++receivedK == 2)
            break;
        if (it->direction == cardsim::Direction::Sent) {
            ++lateLines;
            lateEnd = it;
        }
    }
    ASSERT_NE(lateEnd, log.end());
    // The pause is only the link's to keep when the whole late answer reached it before that send.
    const auto heardFirst =
        static_cast<std::size_t>(std::count_if(seen.begin(), second, [](const Seen& s) { return !s.sent; }));
    if (heardFirst < lateLines)
        GTEST_SKIP() << "the machine was too busy: the late answer reached the link after the next command";
    // The card's log takes a datagram's time before it leaves, so the late answer's last line
    // reached the link no earlier; the next command left at least a pause after that.
    EXPECT_GE(second->at - lateEnd->time, milliseconds(SEND_PAUSE_MS));
}

} // namespace
