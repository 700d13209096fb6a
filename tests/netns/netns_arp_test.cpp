// The static ARP binding against a simulated card behind a veth pair: two network
// namespaces made by the test (host side and card side), the card simulator on the
// card side with a MAC of its own, the link on the host side. Needs root and `ip netns`.
#include "link/platform.h"
#include "link/system_error.h"
#include "protocol/card_link.h"
#include "support/namespace_pair.h"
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

using namespace netns_test;

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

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
    std::wstring foreignEntry; // the link's sentence about a permanent entry it left as it was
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

// The product's ports and pause with a reply time-out that has room for a loaded machine (the
// card's process starved beside the test), for the runs whose card answers: with the product's
// 200 ms a reply that is merely slow there times out. The runs about the time-out itself use the
// product's timing.
constexpr LinkTiming kRoomyTiming{CARD_UDP_PORT, CARD_UDP_PORT, SEND_PAUSE_MS, 2000};
constexpr LinkTiming kProductTiming{};

// Runs a whole link, from construction to destruction, on a thread inside the host
// namespace: the socket, the interface table and the neighbour entries all belong there.
LinkRun RunLink(const NamespacePair& pair, const std::wstring& macText, bool withoutNetAdmin = false,
                const std::wstring& secondMac = {}, LinkTiming timing = kRoomyTiming) {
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
            CCardLink link(&recorder, timing);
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
            run.foreignEntry = link.ForeignArpEntryText();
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

using NetnsArpTest = NamespacePairTest;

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
    const LinkRun run = RunLink(m_pair, kOtherMacText, false, {}, kProductTiming);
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
    // replaced by the typed MAC nor removed when the link goes. One that names another MAC
    // is named in the link's sentence for the handshake's box.
    struct Case {
        const char* existingMac;
        int handshake;
        std::wstring foreignEntry;
    };
    const std::wstring cardIp(m_pair.CardIp().begin(), m_pair.CardIp().end());
    const Case cases[] = {
        {kCardMac, 0, L""},
        {kOtherMac, -1,
         L"An ARP entry for " + cardIp + L" binds it to MAC " + kOtherMacText +
             L", not the typed MAC; it is not ours to change"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existingMac);
        m_pair.AddHostNeighbour(std::string("lladdr ") + c.existingMac + " nud permanent");
        const std::string before = m_pair.HostNeighbour();
        ASSERT_THAT(before, HasSubstr("PERMANENT"));

        const LinkRun run = RunLink(m_pair, kCardMacText);
        ASSERT_THAT(run.failure, IsEmpty());
        EXPECT_EQ(run.handshake, c.handshake) << Describe(run.boxes);
        EXPECT_EQ(run.foreignEntry, c.foreignEntry);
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

TEST_F(NetnsArpTest, GatewayAddressIsRefusedBeforeAnythingIsBound) {
    // Binding the next hop of a route to a typed MAC would redirect the traffic of that route.
    const std::string cardIp = m_pair.CardIp();
    const std::string otherHop = cardIp.substr(0, cardIp.rfind('.')) + ".3";
    const std::string dev = std::string(" dev ") + kHostVeth;
    struct Case {
        std::string route;
        bool refused;
    };
    const Case cases[] = {
        {"10.99.0.0/16 via " + cardIp + dev, true},
        {"default via " + cardIp + dev, true},
        {"10.99.0.0/16 table 100 via " + cardIp + dev, true},
        {"10.99.0.0/16 nexthop via " + otherHop + dev + " nexthop via " + cardIp + dev, true},
        {"10.99.0.0/16 via " + otherHop + dev, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        const std::string route = "ip -n " + m_pair.Host() + " route ";
        std::string output;
        ASSERT_EQ(RunShell(route + "add " + c.route, &output), 0) << output;

        const LinkRun run = RunLink(m_pair, kCardMacText);
        RunShell(route + "del " + c.route);
        ASSERT_THAT(run.failure, IsEmpty());
        if (!c.refused) {
            EXPECT_EQ(run.handshake, 0) << Describe(run.boxes);
            EXPECT_TRUE(run.boxes.empty()) << Describe(run.boxes);
            continue;
        }
        EXPECT_EQ(run.handshake, -1);
        EXPECT_FALSE(run.connected);
        ASSERT_EQ(run.boxes.size(), 1u) << Describe(run.boxes);
        EXPECT_EQ(run.boxes[0].caption, L"Gateway address refused");
        EXPECT_THAT(run.boxes[0].text,
                    HasSubstr(std::wstring(cardIp.begin(), cardIp.end()) + L" is a gateway"));
        EXPECT_THAT(run.neighbourWhileBound, IsEmpty());
        EXPECT_THAT(run.neighbourAfter, IsEmpty());
    }
}

} // namespace
