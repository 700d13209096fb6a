// A simulated card on its own loopback address and a card link talking to it,
// with a recorder in place of the user's message boxes.
#pragma once

#include "cardsim/card_simulator.h"
#include "protocol/card_link.h"
#include "support/recording_notifier.h"
#include "support/test_card.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

inline constexpr const wchar_t* kCardIpText = kTestCardIpText;
inline constexpr const wchar_t* kCardMacText = L"02:11:22:33:44:55";

// A 1 ms pause and the roomy time-out (support/test_card.h): the default, for tests whose card is
// to answer every command in time.
inline constexpr LinkTiming kRoomyTiming{0, 0, 1, kRoomyTimeoutMs};
// A 1 ms pause and the product's 200 ms time-out, for tests of the time-out itself and of what
// comes late past it.
inline constexpr LinkTiming kRealTimeoutTiming{0, 0, 1, RECEIVE_TIMEOUT_MS};

class LoopbackTest : public ::testing::Test {
protected:
    // Starts the card with the given faults and connects a link to it (ARP bound, no handshake).
    // The defaults run fast: a 1 ms pause, the roomy time-out, ephemeral ports.
    void StartCard(cardsim::Scenario scenario = {}, LinkTiming timing = kRoomyTiming,
                   std::uint16_t cardPort = 0) {
        cardsim::CardSimulatorOptions options = TestCardOptions();
        options.port = cardPort;
        options.scenario = std::move(scenario);
        options.initial.identity = identity;
        std::string error;
        card = StartTestCard(error, std::move(options));
        ASSERT_TRUE(card) << error;
        timing.cardPort = card->Port();
        ASSERT_EQ(StartNetworking(notifier), 0);
        link = std::make_unique<CCardLink>(&notifier, timing);
        ASSERT_EQ(link->OpenSocket(), 0);
        ASSERT_EQ(link->LoadInterfaceTable(), 0);
        ASSERT_EQ(link->BindArpEntry(CardAddressOfFields(kCardIpText, kCardMacText)), 0);
    }

    void TearDown() override {
        link.reset();
        if (card)
            card->Stop();
    }

    cardsim::CardIdentity identity;
    CRecordingNotifier notifier;
    std::unique_ptr<cardsim::CardSimulator> card;
    std::unique_ptr<CCardLink> link;
};
