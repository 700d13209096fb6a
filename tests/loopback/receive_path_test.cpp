// The receive path of the shared port: a burst of answers from many cards at once loses nothing,
// a reply is judged by when it reached this computer however late the waiting thread runs, and a
// reply lost on this computer is said to be lost here rather than blamed on the card.
#include "cardsim/card_simulator.h"
#include "link/udp_port.h"
#include "protocol/card_link.h"
#include "support/recording_notifier.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using cardsim::Scenario;
namespace fault = cardsim::fault;
using std::chrono::milliseconds;

constexpr std::uint32_t kFlash = 0x1A000000;
// A read of this many bytes is answered with 14 datagrams at once: the code, 12 data lines and
// the checksum.
constexpr int kReadBytes = 540;
constexpr int kReadDatagrams = 14;
const wchar_t* const kLimitText = L"read failed";
// The time-out of the late-thread cases, and how long their threads are held back.
constexpr int kTimeoutMs = 300;
constexpr int kHoldMs = 700;
// A time-out with room for a loaded machine, for the run that must not fail.
constexpr int kRoomyTimeout = 2000;

std::string CardAddress(std::size_t index) {
    return "127.41.9." + std::to_string(index + 1);
}

// A gate that holds threads until it is opened.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [&] { return m_open; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// Waits until done() holds, for a few seconds at most (a test that fails says so by its checks).
template <typename Done> void WaitUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(2));
}

std::size_t SentBy(const cardsim::CardSimulator& card) {
    std::size_t sent = 0;
    for (const cardsim::DatagramRecord& record : card.DatagramLog())
        sent += record.direction == cardsim::Direction::Sent ? 1 : 0;
    return sent;
}

class ReceivePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunningUnderWine())
            GTEST_SKIP() << kWineSocketsSkip;
        ASSERT_EQ(StartNetworking(notifier), 0);
        started = true;
    }
    void TearDown() override {
        readerGate.Open();
        links.clear();
        port.reset();
        for (auto& card : cards)
            card->Stop();
        if (started)
            platform::StopSockets();
    }
    void OpenPort(std::size_t receiveBuffer = RACK_RECEIVE_BUFFER) {
        port = std::make_unique<CUdpPort>(0, receiveBuffer);
        ASSERT_EQ(port->Open(notifier, RECEIVE_TIMEOUT_MS), 0);
    }
    // A card on its own address with its own flash, and a channel to it on the port.
    void AddCard(std::size_t index, int timeoutMs, Scenario scenario = {}) {
        cardsim::CardSimulatorOptions options;
        options.address = CardAddress(index);
        options.port = 0;
        options.loadState = false;
        options.scenario = std::move(scenario);
        auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
        std::string error;
        ASSERT_EQ(card->Start(error), 0) << error;
        ASSERT_TRUE(card->StoreMemory(kFlash, FlashOf(index)));
        auto link = std::make_unique<CCardLink>(*port, &notifier, LinkTiming{0, card->Port(), 1, timeoutMs});
        ASSERT_EQ(link->OpenSocket(), 0);
        ASSERT_EQ(link->LoadInterfaceTable(), 0);
        const std::string address = CardAddress(index);
        ASSERT_EQ(link->BindArpEntry(CardAddressOfFields(std::wstring(address.begin(), address.end()),
                                                         L"02:11:22:33:44:55")),
                  0);
        cards.push_back(std::move(card));
        links.push_back(std::move(link));
    }
    static std::vector<std::uint8_t> FlashOf(std::size_t index) {
        std::vector<std::uint8_t> bytes(kReadBytes);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + index * 31);
        return bytes;
    }
    // The reader of the port waits at the gate each time it wakes, until the gate opens.
    void HoldReader() {
        port->SetReaderHook([this] { readerGate.Wait(); });
    }

    bool started = false;
    CRecordingNotifier notifier;
    Gate readerGate;
    std::unique_ptr<CUdpPort> port;
    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
    std::vector<std::unique_ptr<CCardLink>> links;
};

TEST_F(ReceivePathTest, ABurstOfAnswersFromManyCardsAtOnceLosesNothing) {
    // Every card's thread is held back while all the cards answer a read at the same moment:
    // the port alone takes the burst, and each channel gets its own 14 datagrams in order.
    constexpr std::size_t kCards = 64;
    OpenPort();
    for (std::size_t i = 0; i < kCards; ++i)
        AddCard(i, kRoomyTimeout);
    Gate threadsGate;
    for (auto& link : links) {
        auto held = std::make_shared<bool>(false);
        link->SetReceiveHook([&threadsGate, held] {
            if (!*held) {
                *held = true;
                threadsGate.Wait();
            }
        });
    }
    std::vector<int> results(kCards, -1);
    std::vector<std::vector<std::uint8_t>> read(kCards, std::vector<std::uint8_t>(kReadBytes));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kCards; ++i)
        threads.emplace_back(
            [&, i] { results[i] = links[i]->DownloadBlock(kFlash, read[i].data(), kReadBytes, kLimitText); });
    WaitUntil([&] {
        const PortStatistics statistics = port->Statistics();
        return statistics.received + statistics.dropped >= kCards * kReadDatagrams;
    });
    threadsGate.Open();
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < kCards; ++i) {
        SCOPED_TRACE(CardAddress(i));
        EXPECT_EQ(results[i], 0);
        EXPECT_EQ(read[i], FlashOf(i));
    }
    EXPECT_TRUE(notifier.Boxes().empty());
    const PortStatistics statistics = port->Statistics();
    EXPECT_EQ(statistics.dropped, 0u);
    EXPECT_EQ(statistics.unrouted, 0u);
    EXPECT_GE(statistics.received, kCards * kReadDatagrams);
}

TEST_F(ReceivePathTest, AReplyIsJudgedByWhenItCameHoweverLateTheThreadsRun) {
    // The port's reader and the card's thread are both held back past the time-out, so the reply
    // still waits in the socket when the thread looks: its arrival decides, not the thread's clock.
    struct Case {
        const char* name;
        int replyDelayMs; // how long the card takes to answer
        int expected;     // the read's result
    };
    const Case cases[] = {
        {"answered at once", 0, 0},
        {"answered after the time-out", 450, -1},
    };
    OpenPort();
    HoldReader();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        Scenario scenario;
        if (cases[i].replyDelayMs > 0)
            scenario.rules.push_back(fault::Delay("K", 1, cases[i].replyDelayMs));
        AddCard(i, kTimeoutMs, scenario);
        CCardLink& link = *links.back();
        auto held = std::make_shared<bool>(false);
        link.SetReceiveHook([held] {
            if (!*held) {
                *held = true;
                std::this_thread::sleep_for(milliseconds(kHoldMs));
            }
        });
        notifier.Clear();
        EXPECT_EQ(link.ReadBootCodeVersion(), cases[i].expected);
        if (cases[i].expected == 0) {
            EXPECT_EQ(link.m_strBootCodeVersion, L"2.7");
            EXPECT_TRUE(notifier.Boxes().empty());
        } else {
            EXPECT_EQ(link.LastFailure(), LinkFailure::TimedOut);
            ASSERT_EQ(notifier.Boxes().size(), 1u);
        }
    }
}

TEST_F(ReceivePathTest, AReplyLostOnThisComputerIsSaidToBeLostHere) {
    // A receive buffer far too small for a read's answer, and a reader held until the card has
    // sent all of it: most of the answer is dropped at the socket.
    OpenPort(1);
    if (!port->Statistics().arrivalsStamped)
        GTEST_SKIP() << "this system does not count the datagrams it drops";
    HoldReader();
    AddCard(0, RECEIVE_TIMEOUT_MS);
    std::thread release([&] {
        WaitUntil([&] { return SentBy(*cards[0]) >= kReadDatagrams; });
        readerGate.Open();
    });
    std::vector<std::uint8_t> read(kReadBytes);
    EXPECT_EQ(links[0]->DownloadBlock(kFlash, read.data(), kReadBytes, kLimitText), -1);
    release.join();
    EXPECT_EQ(links[0]->LastFailure(), LinkFailure::LostOnThisComputer);
    EXPECT_GT(port->Statistics().dropped, 0u);
    ASSERT_FALSE(notifier.Boxes().empty());
    EXPECT_NE(notifier.Boxes().back().text.find(L"lost on this computer, not by the card"),
              std::wstring::npos)
        << std::string(notifier.Boxes().back().text.begin(), notifier.Boxes().back().text.end());
}

} // namespace
