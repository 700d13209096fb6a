// Several card channels on one port, as a rack run has them: networking started, the port open,
// and a channel to each card whose ARP entry is bound. Tests add their cards and stop them in
// StopCards, which runs after the channels and the port are closed.
#pragma once

#include "link/platform.h"
#include "link/udp_port.h"
#include "protocol/card_link.h"
#include "support/recording_notifier.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SharedPortFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunningUnderWine())
            GTEST_SKIP() << kWineSocketsSkip;
        ASSERT_EQ(StartNetworking(notifier), 0);
        started = true;
        port = std::make_unique<CUdpPort>(0);
        ASSERT_EQ(port->Open(notifier, RECEIVE_TIMEOUT_MS), 0);
    }
    void TearDown() override {
        links.clear();
        port.reset();
        StopCards();
        if (started)
            platform::StopSockets();
    }
    virtual void StopCards() {}

    // A channel on the shared port to the card at address (dotted text) and cardPort.
    void AddLink(const std::string& address, std::uint16_t cardPort, int pauseMs, int timeoutMs) {
        auto link =
            std::make_unique<CCardLink>(*port, &notifier, LinkTiming{0, cardPort, pauseMs, timeoutMs});
        ASSERT_EQ(link->OpenSocket(), 0);
        ASSERT_EQ(link->LoadInterfaceTable(), 0);
        ASSERT_EQ(link->BindArpEntry(CardAddressOfFields(std::wstring(address.begin(), address.end()),
                                                         L"02:11:22:33:44:55")),
                  0);
        links.push_back(std::move(link));
    }

    bool started = false;
    CRecordingNotifier notifier;
    std::unique_ptr<CUdpPort> port;
    std::vector<std::unique_ptr<CCardLink>> links;
};
