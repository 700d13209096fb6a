// The datagram transport against the simulated card: line shape, time-out,
// datagram size limits, foreign senders, queued late replies, real pacing.
#include "link/platform.h"
#include "link/system_error.h"
#include "link/text.h"
#include "loopback/loopback_fixture.h"
#include "support/wine.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using namespace std::chrono;
using cardsim::Scenario;
namespace fault = cardsim::fault;

TEST_F(LoopbackTest, EachLineIsOneDatagramEndingInCrLf) {
    StartCard();
    ASSERT_EQ(link->SendCommand("J"), 0);
    ASSERT_EQ(link->SendCommand(""), 0);
    ASSERT_TRUE(card->WaitForReceived(2, milliseconds(1000)));
    const auto log = card->DatagramLog();
    std::vector<std::string> received;
    for (const auto& record : log)
        if (record.direction == cardsim::Direction::Received)
            received.push_back(record.bytes);
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0], "J\r\n");
    EXPECT_EQ(received[1], "\r\n");
}

TEST_F(LoopbackTest, NothingIsSentBeforeACardAddressIsBound) {
    ASSERT_EQ(StartNetworking(notifier), 0);
    CCardLink fresh(&notifier, LinkTiming{0, 0, 1, RECEIVE_TIMEOUT_MS});
    ASSERT_EQ(fresh.OpenSocket(), 0);
    EXPECT_EQ(fresh.SendCommand("* R"), -1);
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, FormatW(L"WSA Error %d", platform::NoDestinationErrorCode()));
}

TEST_F(LoopbackTest, MissingReplyShowsTheTimeoutBoxAndReturnsNull) {
    StartCard(Scenario{{fault::Drop("J", 1)}}, kRealTimeoutTiming);
    ASSERT_EQ(link->SendCommand("J"), 0);
    char* line = reinterpret_cast<char*>(1);
    const auto start = steady_clock::now();
    EXPECT_EQ(link->ReceiveReply(line), -1);
    EXPECT_GE(steady_clock::now() - start, milliseconds(RECEIVE_TIMEOUT_MS));
    EXPECT_EQ(line, nullptr);
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, FormatW(L"WSA Error %d", platform::TimeoutErrorCode()));
    EXPECT_EQ(boxes[0].text, SystemErrorText(platform::TimeoutErrorCode()));
    EXPECT_FALSE(boxes[0].text.empty());
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
}

TEST_F(LoopbackTest, DatagramOf1535BytesIsTakenAndALongerOneRefused) {
    // About sizes, not the card's pace: the fixture's roomy time-out, so that a loaded machine
    // cannot turn the big answers into none.
    StartCard(Scenario{{fault::Oversize("J", 1, 1535), fault::Oversize("K", 1, 1536)}});
    char* line = nullptr;
    ASSERT_EQ(link->SendCommand("J"), 0);
    ASSERT_EQ(link->ReceiveReply(line), 0);
    EXPECT_EQ(std::strlen(line), 1535u);
    EXPECT_EQ(line[1535], '\0');
    EXPECT_TRUE(notifier.Boxes().empty());
    // The card's own two reply lines to "J" follow the big one.
    ASSERT_EQ(link->ReceiveReply(line), 0);
    ASSERT_EQ(link->ReceiveReply(line), 0);

    ASSERT_EQ(link->SendCommand("K"), 0);
    EXPECT_EQ(link->ReceiveReply(line), -1);
    EXPECT_EQ(line, nullptr);
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, FormatW(L"WSA Error %d", platform::MessageTooLongErrorCode()));
}

TEST_F(LoopbackTest, DatagramFromAnotherAddressIsNotAReply) {
    if (RunningUnderWine())
        GTEST_SKIP() << kWineSocketsSkip;
    cardsim::FaultRule stray = fault::ForeignSource("J", 1);
    stray.hasText = true;
    stray.text = "9\r\n"; // would fail the command if it were taken
    StartCard(Scenario{{stray}});
    ASSERT_EQ(link->ReadPartId(), 0);
    EXPECT_EQ(link->m_nPartId, CARD_PART_ID);
    EXPECT_TRUE(notifier.Boxes().empty());
    // The next command still goes to the card.
    ASSERT_EQ(link->ReadBootCodeVersion(), 0);
    EXPECT_EQ(link->m_strBootCodeVersion, L"2.7");
}

TEST_F(LoopbackTest, LateReplyIsDroppedBeforeTheNextCommand) {
    StartCard(Scenario{{fault::Delay("?", 1, RECEIVE_TIMEOUT_MS + 150)}}, kRealTimeoutTiming);
    char* line = nullptr;
    ASSERT_EQ(link->SendCommand("?"), 0);
    EXPECT_EQ(link->ReceiveReply(line), -1);
    // Wait until the card has sent its late "Synchronized", whatever the machine's load.
    for (int i = 0; i < 500 && card->DatagramLog().size() < 2; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    // The late answer is queued by now; the next command gets its own answer.
    ASSERT_EQ(link->SendCommand("?"), 0);
    ASSERT_EQ(link->ReceiveReply(line), 0);
    EXPECT_EQ(std::string(line), "Synchronized\r\n");
    EXPECT_EQ(link->ReceiveReply(line), -1);
}

TEST_F(LoopbackTest, RealPacingKeepsThePauseBeforeEveryDatagram) {
    // The real pause with the roomy time-out: the pause is judged, not the card's pace.
    StartCard({}, LinkTiming{0, 0, SEND_PAUSE_MS, kRoomyTimeoutMs});
    const auto start = steady_clock::now();
    ASSERT_EQ(link->Handshake(kCardIpText, kCardMacText), 0);
    // Two datagrams sent, each after its pause.
    EXPECT_GE(steady_clock::now() - start, milliseconds(2 * SEND_PAUSE_MS));
}

// The product's own port on both sides, with the real pause and time-out.
TEST_F(LoopbackTest, RealPortHandshakeAndSettingsRead) {
    if (RunningUnderWine())
        GTEST_SKIP() << kWineSocketsSkip;
    StartCard(Scenario{{fault::Drop("J", 1)}}, LinkTiming{}, CARD_UDP_PORT);
    ASSERT_EQ(platform::LocalPort(link->m_socket), CARD_UDP_PORT);
    const auto start = steady_clock::now();
    ASSERT_EQ(link->Handshake(kCardIpText, kCardMacText), 0);
    // The card saw the tool's datagrams come from the tool's own port 41825.
    const auto log = card->DatagramLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().peer.substr(log.front().peer.rfind(':') + 1), std::to_string(CARD_UDP_PORT));
    EXPECT_TRUE(link->m_bConnected);
    EXPECT_EQ(link->ReadPartId(), -1);
    // "?", "Synchronized" and "J" each after a pause that counts from the last exchange, then the
    // whole time-out for the dropped answer.
    EXPECT_GE(steady_clock::now() - start, milliseconds(3 * SEND_PAUSE_MS + RECEIVE_TIMEOUT_MS));
    SettingsBlock block{};
    ASSERT_EQ(link->GetSettings(&block), 0);
    const auto expected = card->Settings();
    EXPECT_EQ(std::memcmp(&block, expected.data(), sizeof block), 0);
}

} // namespace
