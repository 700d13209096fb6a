// The simulator's records in memory stay bounded however long it runs, while its
// log file receives every datagram.
#include "cardsim/udp_peer.h"
#include "support/test_card.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Sends 30 numbered commands to one simulated card that may keep four records, waiting for each
// reply before the next command. After the card stops, its total count, its kept records and its
// log file are compared: the count and the file cover the whole run, the kept records just its
// end.
TEST(SimulatorRecords, MemoryKeepsOnlyTheLatestAndTheLogFileEverything) {
    if (RunningUnderWine())
        GTEST_SKIP() << kWineSocketsSkip;
    const std::string logPath =
        ::testing::TempDir() + "cardsim_records_" + std::to_string(::getpid()) + ".log";
    cardsim::CardSimulatorOptions options = TestCardOptions();
    options.keptRecords = 4;
    options.logFile = logPath;
    std::string error;
    auto card = StartTestCard(error, options);
    ASSERT_TRUE(card) << error;

    cardsim::UdpPeer host;
    ASSERT_TRUE(host.Open("127.0.0.1", 0, error)) << error;
    // The address is packed with its first number highest, here 127.41.8.10.
    const cardsim::UdpEndpoint to{(127u << 24) | (41u << 16) | (8u << 8) | 10u, card->Port()};
    constexpr int kSent = 30;
    for (int i = 0; i < kSent; ++i) {
        ASSERT_TRUE(host.SendTo(to, "J " + std::to_string(i) + "\r\n", error)) << error;
        // A "J" with a number is refused with one code line.
        std::string bytes;
        cardsim::UdpEndpoint from;
        ASSERT_EQ(host.Receive(bytes, from, 1000, error), 1) << error;
    }
    ASSERT_TRUE(card->WaitForReceived(kSent, std::chrono::seconds(2)));
    card->Stop();

    EXPECT_EQ(card->ReceivedCount(), static_cast<std::size_t>(kSent));
    const auto lines = card->ReceivedLines();
    ASSERT_EQ(lines.size(), 4u);
    // Commands run from "J 0" to "J 29", so the last four start at 26.
    EXPECT_EQ(lines.front(), "J 26");
    EXPECT_EQ(lines.back(), "J 29");
    EXPECT_EQ(card->DatagramLog().size(), 4u);

    std::ifstream log(logPath);
    int received = 0, sent = 0;
    for (std::string line; std::getline(log, line);) {
        // Each comparison adds 0 or 1, so these count the lines of each direction.
        received += line.find(" IN ") != std::string::npos;
        sent += line.find(" OUT ") != std::string::npos;
    }
    EXPECT_EQ(received, kSent);
    EXPECT_EQ(sent, kSent);
    std::remove(logPath.c_str());
}

} // namespace
