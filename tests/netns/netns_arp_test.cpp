// The static ARP binding against a simulated card behind a veth pair: two network
// namespaces made by the test (host side and card side), the card simulator on the
// card side with a MAC of its own, the link on the host side. Needs root and `ip netns`.
#include "link/platform.h"
#include "link/system_error.h"
#include "protocol/card_link.h"
#include "support/recording_notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const char* const kNeedsRoot = "needs root to create network namespaces";
const char* const kNoIpTool = "the `ip` tool (iproute2) is not available";
const char* const kNoNamespaces = "cannot create network namespaces: ";
const char* const kNoVeth = "cannot create a veth pair between the namespaces: ";

// The card side's address and MAC; the host side is .1 of the same /24.
const char* const kCardMac = "02:aa:bb:cc:dd:01";
const wchar_t* const kCardMacText = L"02:AA:BB:CC:DD:01";
const char* const kOtherMac = "02:aa:bb:cc:dd:99";
const wchar_t* const kOtherMacText = L"02:AA:BB:CC:DD:99";
const char* const kHostVeth = "vx418h";
const char* const kCardVeth = "vx418c";

// Runs a shell command; its exit status, with standard output and error in output.
int RunShell(const std::string& command, std::string* output = nullptr) {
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
    std::string StartCard() {
        std::vector<std::string> args = {"ip",        "netns", "exec", m_card, VX418_CARDSIM_PATH,
                                         "--address", m_cardIp};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ);
        if (spawned != 0)
            return std::string("cannot start the card simulator: ") + std::strerror(spawned);
        m_simulator = pid;
        const std::string probe =
            "ss -N " + m_card + " -Hlun 'sport = :" + std::to_string(CARD_UDP_PORT) + "'";
        for (int attempt = 0; attempt < 200; ++attempt) {
            int status = 0;
            if (waitpid(m_simulator, &status, WNOHANG) == m_simulator) {
                m_simulator = -1;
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
        if (m_simulator > 0) {
            kill(m_simulator, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
                ended = waitpid(m_simulator, &status, WNOHANG) == m_simulator;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!ended) {
                kill(m_simulator, SIGKILL);
                waitpid(m_simulator, &status, 0);
            }
            m_simulator = -1;
        }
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
    pid_t m_simulator = -1;
};

using Box = CRecordingNotifier::Box;

// What one life of a link on the host side saw.
struct LinkRun {
    std::string failure; // the thread could not enter the host namespace
    int loaded = -1;
    int handshake = -1;
    int secondHandshake = -1; // with secondMac, on the same link after the first
    bool connected = false;
    std::chrono::steady_clock::duration handshakeTime{};
    std::string neighbourWhileBound;
    std::string neighbourAfter;
    std::vector<Box> boxes;
};

// Takes CAP_NET_ADMIN out of the calling thread's effective set.
bool DropNetAdmin() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective &= ~CAP_TO_MASK(CAP_NET_ADMIN);
    return syscall(SYS_capset, &header, data) == 0;
}

// Runs a whole link, from construction to destruction, on a thread inside the host
// namespace: the socket, the interface table and the neighbour entries all belong there.
LinkRun RunLink(const NamespacePair& pair, const std::wstring& macText, bool withoutNetAdmin = false,
                const std::wstring& secondMac = {}) {
    LinkRun run;
    std::thread worker([&] {
        const std::string path = "/var/run/netns/" + pair.Host();
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            run.failure = "cannot enter " + path + ": " + std::strerror(errno);
            if (fd >= 0)
                close(fd);
            return;
        }
        close(fd);
        if (withoutNetAdmin && !DropNetAdmin()) {
            run.failure = std::string("cannot drop CAP_NET_ADMIN: ") + std::strerror(errno);
            return;
        }
        CRecordingNotifier recorder;
        {
            CCardLink link(&recorder);
            if (StartNetworking(recorder) != 0 || link.OpenSocket() != 0) {
                run.failure = "the link's socket did not open";
                return;
            }
            run.loaded = link.LoadInterfaceTable();
            const auto start = std::chrono::steady_clock::now();
            run.handshake = link.Handshake(std::wstring(pair.CardIp().begin(), pair.CardIp().end()), macText);
            run.handshakeTime = std::chrono::steady_clock::now() - start;
            if (!secondMac.empty())
                run.secondHandshake =
                    link.Handshake(std::wstring(pair.CardIp().begin(), pair.CardIp().end()), secondMac);
            run.connected = link.m_bConnected;
            run.neighbourWhileBound = pair.HostNeighbour();
        }
        run.neighbourAfter = pair.HostNeighbour();
        run.boxes = recorder.Boxes();
    });
    worker.join();
    return run;
}

std::string Describe(const std::vector<Box>& boxes) {
    std::string text;
    for (const Box& box : boxes) {
        text += "[" + std::string(box.caption.begin(), box.caption.end()) + "] ";
        for (wchar_t c : box.text)
            text += static_cast<char>(c);
        text += "\n";
    }
    return text;
}

class NetnsArpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << kNeedsRoot;
        if (RunShell("ip -V") != 0)
            GTEST_SKIP() << kNoIpTool;
        const std::string problem = m_pair.Create();
        if (!problem.empty())
            GTEST_SKIP() << problem;
        const std::string card = m_pair.StartCard();
        ASSERT_THAT(card, IsEmpty());
    }
    void TearDown() override { m_pair.Remove(); }

    NamespacePair m_pair;
};

TEST_F(NetnsArpTest, RightMacConnectsThroughAPermanentEntryThatGoesWithTheLink) {
    const LinkRun run = RunLink(m_pair, kCardMacText);
    ASSERT_THAT(run.failure, IsEmpty());
    EXPECT_EQ(run.loaded, 0);
    EXPECT_EQ(run.handshake, 0) << Describe(run.boxes);
    EXPECT_TRUE(run.connected);
    EXPECT_TRUE(run.boxes.empty()) << Describe(run.boxes);
    EXPECT_THAT(run.neighbourWhileBound, HasSubstr(std::string("lladdr ") + kCardMac));
    EXPECT_THAT(run.neighbourWhileBound, HasSubstr("PERMANENT"));
    EXPECT_THAT(run.neighbourAfter, Not(HasSubstr("PERMANENT")));
}

TEST_F(NetnsArpTest, WrongMacTimesOutAndItsEntryGoesWithTheLink) {
    const LinkRun run = RunLink(m_pair, kOtherMacText);
    ASSERT_THAT(run.failure, IsEmpty());
    EXPECT_EQ(run.handshake, -1);
    EXPECT_FALSE(run.connected);
    // Frames addressed to another MAC never reach the card, so the first reply is awaited in vain.
    ASSERT_FALSE(run.boxes.empty());
    EXPECT_EQ(run.boxes.front().caption, L"WSA Error " + std::to_wstring(platform::TimeoutErrorCode()))
        << Describe(run.boxes);
    EXPECT_EQ(run.boxes.front().text, SystemErrorText(platform::TimeoutErrorCode()));
    EXPECT_GE(run.handshakeTime, std::chrono::milliseconds(SEND_PAUSE_MS + RECEIVE_TIMEOUT_MS));
    EXPECT_THAT(run.neighbourWhileBound, HasSubstr(std::string("lladdr ") + kOtherMac));
    EXPECT_THAT(run.neighbourWhileBound, HasSubstr("PERMANENT"));
    EXPECT_THAT(run.neighbourAfter, Not(HasSubstr("PERMANENT")));
}

TEST_F(NetnsArpTest, ConnectingAgainCorrectsAMistypedMac) {
    // The entry the link made for the wrong MAC is its own: the second connection replaces it.
    const LinkRun run = RunLink(m_pair, kOtherMacText, false, kCardMacText);
    ASSERT_THAT(run.failure, IsEmpty());
    EXPECT_EQ(run.handshake, -1);
    EXPECT_EQ(run.secondHandshake, 0) << Describe(run.boxes);
    EXPECT_TRUE(run.connected);
    EXPECT_THAT(run.neighbourWhileBound, HasSubstr(std::string("lladdr ") + kCardMac));
    EXPECT_THAT(run.neighbourAfter, Not(HasSubstr("PERMANENT")));
}

TEST_F(NetnsArpTest, PermanentEntryThatWasThereIsLeftAlone) {
    // Whatever MAC it holds, a permanent entry is the administrator's: it is neither
    // replaced by the typed MAC nor removed when the link goes.
    struct Case {
        const char* existingMac;
        int handshake;
    };
    for (const Case& c : {Case{kCardMac, 0}, Case{kOtherMac, -1}}) {
        SCOPED_TRACE(c.existingMac);
        m_pair.AddHostNeighbour(std::string("lladdr ") + c.existingMac + " nud permanent");
        const std::string before = m_pair.HostNeighbour();
        ASSERT_THAT(before, HasSubstr("PERMANENT"));

        const LinkRun run = RunLink(m_pair, kCardMacText);
        ASSERT_THAT(run.failure, IsEmpty());
        EXPECT_EQ(run.handshake, c.handshake) << Describe(run.boxes);
        EXPECT_EQ(run.neighbourWhileBound, before);
        EXPECT_EQ(run.neighbourAfter, before);
        for (const Box& box : run.boxes)
            EXPECT_THAT(box.caption, Not(HasSubstr(L"IpNetEntry"))) << Describe(run.boxes);
    }
}

TEST_F(NetnsArpTest, CachedEntryIsReplacedAndThenRemoved) {
    // A failed or stale resolution must not keep the card out of reach.
    for (const char* cached : {"nud failed", "lladdr 02:aa:bb:cc:dd:99 nud stale", "nud incomplete"}) {
        SCOPED_TRACE(cached);
        m_pair.AddHostNeighbour(cached);
        ASSERT_THAT(m_pair.HostNeighbour(), Not(IsEmpty()));

        const LinkRun run = RunLink(m_pair, kCardMacText);
        ASSERT_THAT(run.failure, IsEmpty());
        EXPECT_EQ(run.handshake, 0) << Describe(run.boxes);
        EXPECT_THAT(run.neighbourWhileBound, HasSubstr(std::string("lladdr ") + kCardMac));
        EXPECT_THAT(run.neighbourWhileBound, HasSubstr("PERMANENT"));
        EXPECT_THAT(run.neighbourAfter, Not(HasSubstr("PERMANENT")));
        EXPECT_TRUE(run.boxes.empty()) << Describe(run.boxes);
    }
}

TEST_F(NetnsArpTest, RefusalForLackOfRightsIsTheCreateEntryBox) {
    const LinkRun run = RunLink(m_pair, kCardMacText, /*withoutNetAdmin=*/true);
    ASSERT_THAT(run.failure, IsEmpty());
    EXPECT_EQ(run.handshake, -1);
    EXPECT_FALSE(run.connected);
    ASSERT_EQ(run.boxes.size(), 1u) << Describe(run.boxes);
    EXPECT_EQ(run.boxes[0].caption, L"CreateIpNetEntry error " + std::to_wstring(EPERM));
    EXPECT_EQ(run.boxes[0].text, SystemErrorText(EPERM));
    EXPECT_THAT(run.neighbourWhileBound, IsEmpty());
}

} // namespace
