// vx418ctl against a simulated card behind a veth pair in namespaces the test
// makes, with the product's pacing: the static ARP entry the run creates is gone
// when it exits, whether it succeeded, found no answer or was stopped by Ctrl+C in
// a read or an update. Needs root.
#include "cli/ctl_process.h"
#include "support/namespace_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

using namespace netns_test;

using CtlNetnsTest = NamespacePairTest;

// A reply time-out with room for a loaded machine (the card's process and the program starved).
constexpr const char* kRoomyTimeoutMs = "2000";

TEST_F(CtlNetnsTest, EveryExitRemovesTheEntryTheRunMade) {
    struct Row {
        const char* name;
        const char* mac;
        const char* command;
        bool interrupt; // Ctrl+C once the entry is there and the command has had a second (of ~30)
        // and, when given, once standard error shows this (the phase the stop is meant for: a
        // loaded machine may take longer than the second to get there)
        const char* interruptIn;
        int exitCode;
        const char* err;
    };
    const Row rows[] = {
        {"success", kCardMac, "info", false, nullptr, 0, ""},
        {"no answer", kOtherMac, "info", false, nullptr, 3, "Error: Handshake error"},
        {"Ctrl+C in a read", kCardMac, "read-firmware", true, nullptr, 130, "Stopped by Ctrl+C"},
        {"Ctrl+C in an update", kCardMac, "update-firmware", true, "Writting flash address", 130,
         "Firmware update: Stopped by Ctrl+C at a block boundary."},
    };
    TempFolder folder;
    const std::string footer =
        R"({"firmware_info":{"device":"VX-418","type":"MAIN","version":"0.0.0","date":"01.01.1999"}})";
    std::string image(60000, '\x5A');
    image.replace(image.size() - footer.size(), footer.size(), footer);
    std::ofstream(folder.File("image.bin"), std::ios::binary) << image;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--mac", row.mac, "--ip", m_pair.CardIp(), row.command};
        if (std::string(row.command) == "read-firmware")
            args.push_back(folder.File("area.bin"));
        if (std::string(row.command) == "update-firmware") {
            args.push_back(folder.File("image.bin"));
            args.push_back("--yes");
        }
        bool seen = false;
        std::chrono::steady_clock::time_point seenAt;
        const auto entryThenASecond = [&](const std::string& errSoFar) {
            if (!seen && m_pair.HostNeighbour().find("PERMANENT") != std::string::npos) {
                seen = true;
                seenAt = std::chrono::steady_clock::now();
            }
            return row.interrupt && seen &&
                   std::chrono::steady_clock::now() - seenAt > std::chrono::seconds(1) &&
                   (row.interruptIn == nullptr || errSoFar.find(row.interruptIn) != std::string::npos);
        };
        // The product's pause throughout; the product's time-out only where a time-out is what the
        // row is about, a roomy one elsewhere, so that a loaded machine cannot turn an answer into one.
        std::vector<std::string> prefix = {"ip", "netns", "exec", m_pair.Host()};
        const bool noAnswer = row.exitCode == 3;
        if (!noAnswer)
            prefix.insert(prefix.begin(),
                          {"env", std::string("VX418CTL_TEST_TIMEOUT_MS=") + kRoomyTimeoutMs});
        const CtlResult result = RunCtlWatchingErr(args, entryThenASecond, prefix, true);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        if (row.interrupt) {
            EXPECT_TRUE(seen);
        }
        EXPECT_EQ(m_pair.HostNeighbour().find("PERMANENT"), std::string::npos) << m_pair.HostNeighbour();
    }
}

// The entry exists before the run and binds the card's address to kOtherMac, so the run gets no
// answer and ends with exit code 3, like the "no answer" row above. What is tested is that the
// tool leaves such an entry alone and says why.
TEST_F(CtlNetnsTest, APermanentEntryForAnotherMacIsKeptAndNamed) {
    m_pair.AddHostNeighbour(std::string("lladdr ") + kOtherMac + " nud permanent");
    // Taken after the entry was added, so the last comparison covers the table exactly as the
    // command found it.
    const std::string before = m_pair.HostNeighbour();
    const CtlResult result = RunCtl({"--mac", kCardMac, "--ip", m_pair.CardIp(), "info"}, nullptr,
                                    {"ip", "netns", "exec", m_pair.Host()});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("Handshake error"), std::string::npos) << result.err;
    // The MAC is written out here and has to be the same address as kOtherMac, the one the entry
    // was given.
    const std::string sentence = "An ARP entry for " + m_pair.CardIp() +
                                 " binds it to MAC 02:AA:BB:CC:DD:99, " +
                                 "not the typed MAC; it is not ours to change";
    EXPECT_NE(result.err.find(sentence), std::string::npos) << result.err;
    EXPECT_EQ(m_pair.HostNeighbour(), before);
}

} // namespace
