// Two network namespaces joined by a veth pair, with the card simulator on the
// card side, for tests that need a real neighbour table (root and `ip netns`).
// Everything made is removed again, on every path.
#pragma once

#include "link/udp_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace netns_test {

inline const char* const kNeedsRoot = "needs root to create network namespaces";
inline const char* const kNoIpTool = "the `ip` tool (iproute2) is not available";
inline const char* const kNoNamespaces = "cannot create network namespaces: ";
inline const char* const kNoVeth = "cannot create a veth pair between the namespaces: ";

// The card side's address and MAC; the host side is .1 of the same /24.
inline const char* const kCardMac = "02:aa:bb:cc:dd:01";
inline const wchar_t* const kCardMacText = L"02:AA:BB:CC:DD:01";
inline const char* const kOtherMac = "02:aa:bb:cc:dd:99";
inline const wchar_t* const kOtherMacText = L"02:AA:BB:CC:DD:99";
inline const char* const kHostVeth = "vx418h";
inline const char* const kCardVeth = "vx418c";

// Runs a shell command; its exit status, with standard output and error in output.
inline int RunShell(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[512];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    const int status = pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (output != nullptr)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two namespaces joined by a veth pair, and the card simulator on the card side.
// Everything is removed again by Remove() or at destruction, whichever comes first.
class NamespacePair {
public:
    NamespacePair() {
        static int serial = 0;
        const int pid = static_cast<int>(getpid());
        const std::string suffix = std::to_string(pid) + "-" + std::to_string(++serial);
        m_host = "vx418t-host-" + suffix;
        m_card = "vx418t-card-" + suffix;
        const std::string subnet = "10.77." + std::to_string(pid % 250 + 1) + ".";
        m_hostIp = subnet + "1";
        m_cardIp = subnet + "2";
    }
    ~NamespacePair() { Remove(); }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    // Builds the topology; empty, or why it can't be built here.
    std::string Create() {
        std::string output;
        for (const std::string& name : {m_host, m_card}) {
            RunShell("ip netns del " + name); // left over from a run that was killed
            if (RunShell("ip netns add " + name, &output) != 0)
                return kNoNamespaces + output;
            m_created.push_back(name);
        }
        const std::string host = "ip -n " + m_host + " ";
        const std::string card = "ip -n " + m_card + " ";
        if (RunShell(host + "link add " + kHostVeth + " type veth peer name " + kCardVeth + " netns " +
                         m_card,
                     &output) != 0)
            return kNoVeth + output;
        const std::string setup[] = {
            host + "link set lo up",
            card + "link set lo up",
            card + "link set " + kCardVeth + " address " + kCardMac,
            host + "addr add " + m_hostIp + "/24 dev " + kHostVeth,
            card + "addr add " + m_cardIp + "/24 dev " + kCardVeth,
            host + "link set " + kHostVeth + " up",
            card + "link set " + kCardVeth + " up",
        };
        for (const std::string& command : setup) {
            if (RunShell(command, &output) != 0)
                return command + ": " + output;
        }
        return {};
    }

    // Starts the simulator on the card side and waits until it listens; empty or what went wrong.
    std::string StartCard() { return StartCardAt(m_cardIp); }

    // One more card on the card side: a macvlan interface of its own on the card's veth end, with
    // its own MAC and address (the n-th after the first card's), and a simulator on it.
    std::string AddCard(int n, const std::string& mac, std::string& address) {
        const std::string name = "vx418m" + std::to_string(n);
        address = m_cardIp.substr(0, m_cardIp.rfind('.') + 1) + std::to_string(2 + n);
        const std::string card = "ip -n " + m_card + " ";
        std::string output;
        for (const std::string& command :
             {card + "link add " + name + " link " + kCardVeth + " type macvlan mode bridge",
              card + "link set " + name + " address " + mac, card + "addr add " + address + "/32 dev " + name,
              card + "link set " + name + " up"}) {
            if (RunShell(command, &output) != 0)
                return command + ": " + output;
        }
        return StartCardAt(address);
    }

    // The host side's neighbour entry for an address, as `ip neigh show` prints it.
    std::string HostNeighbourOf(const std::string& address) const {
        std::string line;
        RunShell("ip -n " + m_host + " neigh show " + address + " dev " + kHostVeth, &line);
        return line;
    }

    std::string StartCardAt(const std::string& address) {
        std::vector<std::string> args = {"ip",        "netns", "exec", m_card, VX418_CARDSIM_PATH,
                                         "--address", address};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ);
        if (spawned != 0)
            return std::string("cannot start the card simulator: ") + std::strerror(spawned);
        m_simulators.push_back(pid);
        const std::string probe =
            "ss -N " + m_card + " -Hlun 'src " + address + ":" + std::to_string(CARD_UDP_PORT) + "'";
        for (int attempt = 0; attempt < 200; ++attempt) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                m_simulators.pop_back();
                return "the card simulator ended before it listened";
            }
            std::string listening;
            if (RunShell(probe, &listening) == 0 && !listening.empty())
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "the card simulator never listened on UDP " + std::to_string(CARD_UDP_PORT);
    }

    void Remove() {
        for (const pid_t simulator : m_simulators) {
            kill(simulator, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
                ended = waitpid(simulator, &status, WNOHANG) == simulator;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!ended) {
                kill(simulator, SIGKILL);
                waitpid(simulator, &status, 0);
            }
        }
        m_simulators.clear();
        // Removing a namespace removes its veth end, and with it the pair and every neighbour entry.
        for (const std::string& name : m_created)
            RunShell("ip netns del " + name);
        m_created.clear();
    }

    // The host side's neighbour entry for the card's address, as `ip neigh show` prints it.
    std::string HostNeighbour() const {
        std::string line;
        RunShell("ip -n " + m_host + " neigh show " + m_cardIp + " dev " + kHostVeth, &line);
        return line;
    }
    // Puts an entry into the host side's neighbour table before the link runs.
    void AddHostNeighbour(const std::string& how) const {
        std::string output;
        ASSERT_EQ(RunShell("ip -n " + m_host + " neigh replace " + m_cardIp + " dev " + kHostVeth + " " + how,
                           &output),
                  0)
            << output;
    }

    const std::string& Host() const { return m_host; }
    const std::string& CardIp() const { return m_cardIp; }

private:
    std::string m_host;
    std::string m_card;
    std::string m_hostIp;
    std::string m_cardIp;
    std::vector<std::string> m_created;
    std::vector<pid_t> m_simulators;
};

// A test with a fresh namespace pair and its simulated card listening: skipped, with the reason,
// without root, without the `ip` tool or when the namespaces cannot be made. A fixture that adds
// to SetUp calls this one first and returns when IsSkipped() or HasFatalFailure().
class NamespacePairTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << kNeedsRoot;
        if (RunShell("ip -V") != 0)
            GTEST_SKIP() << kNoIpTool;
        const std::string problem = m_pair.Create();
        if (!problem.empty())
            GTEST_SKIP() << problem;
        ASSERT_EQ(m_pair.StartCard(), "");
    }
    void TearDown() override { m_pair.Remove(); }

    NamespacePair m_pair;
};

} // namespace netns_test
