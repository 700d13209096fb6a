// The card simulator's sockets on the system shim: a receive waits for its whole deadline, a set
// of sockets names the one that has a datagram, a failed bind says where and why, and a port the
// system picks is never one that another card or tool holds.
#include "cardsim/udp_peer.h"
#include "link/platform.h"
#include "link/udp_port.h"
#include "support/recording_notifier.h"
#include "support/test_card.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kLoopback = 127u << 24 | 1u;

class UdpPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(a.Open("127.0.0.1", 0, error)) << error;
        ASSERT_TRUE(b.Open("127.0.0.1", 0, error)) << error;
    }
    cardsim::UdpPeer a;
    cardsim::UdpPeer b;
};

TEST_F(UdpPeerTest, AReceiveWaitsForItsWholeDeadlineAndTakesWhatComesLate) {
    std::string bytes, error;
    cardsim::UdpEndpoint from;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(b.Receive(bytes, from, 200, error), 0) << error;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));

    // The datagram comes well past the system's shortest wait.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::string sendError;
        EXPECT_TRUE(a.SendTo({kLoopback, b.Local().port}, "late", sendError)) << sendError;
    });
    EXPECT_EQ(b.Receive(bytes, from, 5000, error), 1) << error;
    sender.join();
    EXPECT_EQ(bytes, "late");
    EXPECT_EQ(from.address, kLoopback);
    EXPECT_EQ(from.port, a.Local().port);
    EXPECT_EQ(cardsim::EndpointText(from), "127.0.0.1:" + std::to_string(a.Local().port));
}

TEST_F(UdpPeerTest, ASetNamesOnlyThePeerThatHasADatagram) {
    cardsim::UdpPeerSet set;
    std::string error;
    ASSERT_TRUE(set.Add(a, 7, error)) << error;
    ASSERT_TRUE(set.Add(b, 9, error)) << error;
    std::vector<std::size_t> ready;
    ASSERT_TRUE(set.Wait(0, ready, error)) << error;
    EXPECT_TRUE(ready.empty());
    ASSERT_TRUE(a.SendTo({kLoopback, b.Local().port}, "x", error)) << error;
    ASSERT_TRUE(set.Wait(5000, ready, error)) << error;
    EXPECT_EQ(ready, std::vector<std::size_t>{9});
}

TEST(UdpPeer, FailuresSayWhatFailedAndWhere) {
    cardsim::UdpPeer peer;
    std::string error;
    EXPECT_FALSE(peer.Open("127.0.0", 0, error));
    EXPECT_EQ(error, "not an IPv4 address: 127.0.0");
    std::string bytes;
    cardsim::UdpEndpoint from;
    EXPECT_EQ(peer.Receive(bytes, from, 0, error), -1);
    EXPECT_EQ(error, "socket not open");
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine binds a UDP socket to its interface, not to its address, so it takes any "
                        "address (the Linux build runs the rest of this test)";
    // An address of no interface here: nothing is sent, the bind is refused.
    EXPECT_FALSE(peer.Open("192.0.2.1", 0, error));
    const std::string prefix = "bind 192.0.2.1:0: ";
    ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    EXPECT_GT(error.size(), prefix.size());
    EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << error;
    EXPECT_FALSE(peer.IsOpen());
}

// Cards and tools that run side by side (tests in one network namespace) each ask the system for
// a port. Were a picked port shared, a card started later on a port a running card holds would
// take that card's commands and answer them from the same address and port, as if it were the
// card. Many cards are held, many more are started: none may get a held port, nor may a tool.
TEST(UdpPeer, APortTheSystemPicksIsNeverOneAnotherSocketHolds) {
    constexpr int kHeld = 600;
    constexpr int kCardsStarted = 3000;
    constexpr int kToolsStarted = 300;
    std::vector<std::unique_ptr<cardsim::UdpPeer>> held;
    std::set<std::uint16_t> heldPorts;
    std::string error;
    int cardsOnAHeldPort = 0;
    for (int i = 0; i < kHeld; ++i) {
        auto peer = std::make_unique<cardsim::UdpPeer>();
        ASSERT_TRUE(peer->Open(kTestCardAddress, 0, error)) << error;
        cardsOnAHeldPort += heldPorts.insert(peer->Local().port).second ? 0 : 1;
        held.push_back(std::move(peer));
    }
    for (int i = 0; i < kCardsStarted; ++i) {
        cardsim::UdpPeer card;
        ASSERT_TRUE(card.Open(kTestCardAddress, 0, error)) << error;
        cardsOnAHeldPort += heldPorts.count(card.Local().port) > 0 ? 1 : 0;
    }
    EXPECT_EQ(cardsOnAHeldPort, 0);
    CRecordingNotifier notifier;
    int toolsOnAHeldPort = 0;
    for (int i = 0; i < kToolsStarted; ++i) {
        CUdpPort tool(0);
        ASSERT_EQ(tool.Open(notifier, 200), 0);
        toolsOnAHeldPort += heldPorts.count(platform::LocalPort(tool.Socket())) > 0 ? 1 : 0;
    }
    EXPECT_EQ(toolsOnAHeldPort, 0);
    EXPECT_TRUE(notifier.Boxes().empty());
}

} // namespace
