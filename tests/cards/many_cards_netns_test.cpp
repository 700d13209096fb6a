// vx418ctl --cards against three simulated cards behind a veth pair in namespaces the test makes,
// each card with its own MAC and address, at the product's pace: the run binds a static ARP entry
// for every card, and every one of them is gone when the run ends, after success and after Ctrl+C.
// Needs root.
#include "cli/ctl_process.h"
#include "support/namespace_pair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace netns_test;

// Every change of the host side's neighbour table while it lives, as `ip monitor neigh` prints
// it. A card's entry may live only for that card's short run; reading the table now and then
// misses such an entry on a busy machine, the kernel's own report of it never does.
class NeighbourMonitor {
public:
    // Starts the monitor in the namespace and waits until it reports changes: a probe entry for
    // probeIp, made and removed again.
    NeighbourMonitor(const std::string& ns, std::string file, const std::string& probeIp)
        : m_file(std::move(file)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {"ip", "-n", ns, "monitor", "neigh"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "ip", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Made and removed each time, so that every round is a change the monitor reports.
        const std::string add = "ip -n " + ns + " neigh replace " + probeIp + " dev " + kHostVeth +
                                " lladdr 02:aa:bb:cc:dd:fe nud permanent";
        const std::string remove = "ip -n " + ns + " neigh del " + probeIp + " dev " + kHostVeth;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_pid > 0 && !m_ready && std::chrono::steady_clock::now() < until) {
            RunShell(add);
            RunShell(remove);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_ready = Text().find(probeIp + " ") != std::string::npos;
        }
    }
    ~NeighbourMonitor() { Stop(); }
    NeighbourMonitor(const NeighbourMonitor&) = delete;
    NeighbourMonitor& operator=(const NeighbourMonitor&) = delete;

    bool Ready() const { return m_ready; }
    void Stop() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    // Whether a permanent entry for the address was made while the monitor ran.
    bool SawPermanentEntry(const std::string& address) const {
        std::istringstream lines(Text());
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind(address + " ", 0) == 0 && line.find("PERMANENT") != std::string::npos)
                return true;
        return false;
    }

private:
    std::string Text() const {
        std::ifstream in(m_file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string m_file;
    pid_t m_pid = -1;
    bool m_ready = false;
};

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
        std::chrono::steady_clock::time_point allSeenAt;
        const auto allThenASecond = [&] {
            const int now = PermanentEntries();
            if (now == 3 && most < 3)
                allSeenAt = std::chrono::steady_clock::now();
            most = std::max(most, now);
            return row.interrupt && most == 3 &&
                   std::chrono::steady_clock::now() - allSeenAt > std::chrono::seconds(1);
        };
        const std::string probeIp = m_addresses[0].substr(0, m_addresses[0].rfind('.')) + ".250";
        NeighbourMonitor monitor(m_pair.Host(), m_folder.File("neighbours.txt"), probeIp);
        ASSERT_TRUE(monitor.Ready()) << "ip monitor neigh reported no change in " << m_pair.Host();
        const CtlResult result = RunCtl(args, allThenASecond, {"ip", "netns", "exec", m_pair.Host()}, true);
        monitor.Stop();
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err << result.out;
        EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        // Each card answered with its own data through its own entry.
        for (const std::string& address : m_addresses)
            EXPECT_NE(result.out.find(address + "  " + (row.interrupt ? "interrupted" : "success")),
                      std::string::npos)
                << result.out;
        // Every card had its entry (as the kernel reported it); a short read may end one card before
        // the last one binds, so only the interrupted run (which waits for all three) needs them at
        // the same time.
        for (const std::string& address : m_addresses)
            EXPECT_TRUE(monitor.SawPermanentEntry(address)) << "no permanent entry was made for " << address;
        if (row.interrupt) {
            EXPECT_EQ(most, 3);
        }
        EXPECT_EQ(PermanentEntries(), 0);
    }
}

} // namespace
