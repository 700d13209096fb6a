// vx418ctl --cards against three simulated cards behind a veth pair in namespaces the test makes,
// each card with its own MAC and address, at the product's pace: the run binds a static ARP entry
// for every card, and every one of them is gone when the run ends, after success and after Ctrl+C.
// Needs root.
#include "cli/ctl_process.h"
#include "support/namespace_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace netns_test;

class CardsNetnsTest : public NamespacePairTest {
protected:
    void SetUp() override {
        NamespacePairTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_addresses.push_back(m_pair.CardIp());
        for (int n = 1; n <= 2; ++n) {
            std::string address;
            ASSERT_EQ(m_pair.AddCard(n, kMacs[n], address), "");
            m_addresses.push_back(address);
        }
        std::string text = "mac,ip\n";
        for (std::size_t i = 0; i < 3; ++i)
            text += std::string(kMacs[i]) + "," + m_addresses[i] + "\n";
        std::ofstream(m_folder.File("cards.csv")) << text;
    }
    // How many of the cards have the permanent entry the run binds; each one that has it is marked
    // in seen, when given.
    int PermanentEntries(std::vector<bool>* seen = nullptr) const {
        int count = 0;
        for (std::size_t i = 0; i < m_addresses.size(); ++i) {
            if (m_pair.HostNeighbourOf(m_addresses[i]).find("PERMANENT") == std::string::npos)
                continue;
            ++count;
            if (seen != nullptr)
                (*seen)[i] = true;
        }
        return count;
    }

    const char* const kMacs[3] = {kCardMac, "02:aa:bb:cc:dd:02", "02:aa:bb:cc:dd:03"};
    std::vector<std::string> m_addresses;
    TempFolder m_folder;
};

TEST_F(CardsNetnsTest, EachCardGetsItsEntryAndEveryEntryGoesWhenTheRunEnds) {
    struct Row {
        const char* name;
        const char* command;
        bool interrupt; // Ctrl+C once all three entries are there and the reads have had a second
        int exitCode;
        const char* err;
    };
    const Row rows[] = {
        {"success", "info", false, 0, ""},
        {"Ctrl+C in a read", "read-firmware", true, 130, ": Read firmware: Stopped by Ctrl+C"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--cards", m_folder.File("cards.csv"), row.command};
        if (row.interrupt)
            args.push_back(m_folder.File(""));
        int most = 0;
        std::vector<bool> seen(m_addresses.size(), false);
        std::chrono::steady_clock::time_point allSeenAt;
        const auto allThenASecond = [&] {
            const int now = PermanentEntries(&seen);
            if (now == 3 && most < 3)
                allSeenAt = std::chrono::steady_clock::now();
            most = std::max(most, now);
            return row.interrupt && most == 3 &&
                   std::chrono::steady_clock::now() - allSeenAt > std::chrono::seconds(1);
        };
        const CtlResult result = RunCtl(args, allThenASecond, {"ip", "netns", "exec", m_pair.Host()}, true);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err << result.out;
        EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        // Each card answered with its own data through its own entry.
        for (const std::string& address : m_addresses)
            EXPECT_NE(result.out.find(address + "  " + (row.interrupt ? "interrupted" : "success")),
                      std::string::npos)
                << result.out;
        // Every card had its entry; a short read may end one card before the last one binds, so only
        // the interrupted run (which waits for all three) needs them at the same time.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 3);
        if (row.interrupt) {
            EXPECT_EQ(most, 3);
        }
        EXPECT_EQ(PermanentEntries(), 0);
    }
}

} // namespace
