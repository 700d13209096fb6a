// Several cards through one port: each channel hears only its own card (address and port),
// spoofed datagrams are dropped and seen by the port's observer, and every channel keeps its own
// pause, time-outs and late answers while the others work on their own threads.
#include "cardsim/card_simulator.h"
#include "link/udp_port.h"
#include "protocol/card_link.h"
#include "support/shared_port_fixture.h"
#include "support/test_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using cardsim::Scenario;
namespace fault = cardsim::fault;

const char* const kAddresses[] = {"127.41.8.10", "127.41.8.11", "127.41.8.12"};

class SharedPortTest : public SharedPortFixture {
protected:
    void StopCards() override {
        for (auto& card : cards)
            card->Stop();
    }
    // Starts a card on kAddresses[index] and a channel to it on the shared port (ARP bound). The
    // channel waits a roomy time-out unless told: a card that answers, only slowly on a loaded
    // machine, is no time-out.
    void AddCard(std::size_t index, Scenario scenario = {}, int pauseMs = 1,
                 int timeoutMs = kRoomyTimeoutMs) {
        cardsim::CardSimulatorOptions options;
        options.address = kAddresses[index];
        options.port = 0;
        options.loadState = false;
        options.scenario = std::move(scenario);
        options.initial.identity.firmwareVersion = "1." + std::to_string(index);
        auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
        std::string error;
        ASSERT_EQ(card->Start(error), 0) << error;
        const std::uint16_t cardPort = card->Port();
        cards.push_back(std::move(card));
        AddLink(kAddresses[index], cardPort, pauseMs, timeoutMs);
    }
    // Runs work(i) for every card at once, each on its own thread.
    template <typename Work> void OnEveryCard(Work work) {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < links.size(); ++i)
            threads.emplace_back([&, i] { work(i); });
        for (auto& thread : threads)
            thread.join();
    }

    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
};

TEST_F(SharedPortTest, EachChannelHearsOnlyItsOwnCardWhileAllWorkAtOnce) {
    for (std::size_t i = 0; i < 3; ++i)
        AddCard(i);
    std::vector<int> results(3, -1);
    std::vector<std::wstring> versions(3);
    OnEveryCard([&](std::size_t i) {
        CCardLink& link = *links[i];
        int result = link.Handshake(std::wstring(kAddresses[i], kAddresses[i] + 11), L"02:11:22:33:44:55");
        for (int round = 0; round < 20 && result == 0; ++round)
            result = link.ReadFirmwareVersion();
        results[i] = result;
        versions[i] = link.m_strFirmwareVersion;
    });
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(kAddresses[i]);
        EXPECT_EQ(results[i], 0);
        EXPECT_EQ(versions[i], L"1." + std::to_wstring(i));
        // Each card got its own commands only: the handshake's two and twenty reads.
        EXPECT_EQ(cards[i]->ReceivedLines().size(), 22u);
    }
    EXPECT_TRUE(notifier.Boxes().empty());
}

TEST_F(SharedPortTest, SpoofedDatagramsAreDroppedAndLogged) {
    // Card 1 sends, before its own answer, a code that would fail card 0's command, from card 0's
    // address (another port); card 0 sends one from its own address but another port.
    cardsim::FaultRule fromOther = fault::ForeignSource("J", 1, kAddresses[0]);
    fromOther.hasText = true;
    fromOther.text = "9\r\n";
    cardsim::FaultRule fromSelf = fault::ForeignSource("K", 1, kAddresses[0]);
    fromSelf.hasText = true;
    fromSelf.text = "7\r\n";
    std::mutex mutex;
    std::vector<std::string> dropped;
    port->SetDropObserver(
        [&](std::uint32_t, std::uint16_t, const char* data, std::size_t length, std::size_t) {
            std::lock_guard lock(mutex);
            dropped.emplace_back(data, length);
        });
    AddCard(0, Scenario{{fromSelf}});
    AddCard(1, Scenario{{fromOther}});
    std::vector<int> part(2, -1), boot(2, -1);
    OnEveryCard([&](std::size_t i) {
        for (int round = 0; round < 5; ++round) {
            part[i] = links[i]->ReadPartId();
            boot[i] = links[i]->ReadBootCodeVersion();
        }
    });
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(part[i], 0);
        EXPECT_EQ(links[i]->m_nPartId, CARD_PART_ID);
        EXPECT_EQ(boot[i], 0);
    }
    EXPECT_TRUE(notifier.Boxes().empty());
    std::lock_guard lock(mutex);
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(dropped, (std::vector<std::string>{"7\r\n", "9\r\n"}));
}

TEST_F(SharedPortTest, OneChannelsTimeOutAndLateAnswerLeaveTheOtherAlone) {
    // Card 0 answers its first "K" after the time-out; card 1 answers everything at once.
    AddCard(0, Scenario{{fault::Delay("K", 1, RECEIVE_TIMEOUT_MS + 100)}}, SEND_PAUSE_MS, RECEIVE_TIMEOUT_MS);
    AddCard(1, {}, SEND_PAUSE_MS);
    std::vector<std::vector<int>> results(2);
    OnEveryCard([&](std::size_t i) {
        for (int round = 0; round < 4; ++round) {
            results[i].push_back(links[i]->ReadBootCodeVersion());
            results[i].push_back(links[i]->ReadPartId());
        }
    });
    EXPECT_EQ(results[0], (std::vector<int>{-1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(results[1], (std::vector<int>(8, 0)));
    EXPECT_EQ(links[1]->m_strBootCodeVersion, L"2.7");
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 1u); // card 0's time-out only
}

TEST_F(SharedPortTest, TwoChannelsCannotServeOneCard) {
    AddCard(0);
    CCardLink second(*port, &notifier, LinkTiming{0, cards[0]->Port(), 1, RECEIVE_TIMEOUT_MS});
    ASSERT_EQ(second.LoadInterfaceTable(), 0);
    EXPECT_EQ(second.BindArpEntry(CardAddressOfFields(L"127.41.8.10", L"02:11:22:33:44:55")), -1);
    ASSERT_EQ(notifier.Boxes().size(), 1u);
    EXPECT_EQ(notifier.Boxes()[0].text, L"Another card of this run has the address 127.41.8.10");
    // The first channel still hears its card.
    EXPECT_EQ(links[0]->ReadPartId(), 0);
}

} // namespace
