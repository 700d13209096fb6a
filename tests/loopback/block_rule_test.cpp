// The download block rule against a scripted card that sends the same reply on
// every reception: a block counts only when exactly its bytes came and the
// card's whole checksum number equals their sum.
#include "cardsim/udp_peer.h"
#include "protocol/card_link.h"
#include "protocol/uu_codec.h"
#include "support/recording_notifier.h"
#include "support/test_card.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Answers "R" with "0" and the given block lines, "RESEND" with the same lines again,
// and records every line it receives.
class ScriptedCard {
public:
    explicit ScriptedCard(Lines block) : m_block(std::move(block)) {}
    ~ScriptedCard() {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

    bool Start(std::string& error) {
        if (!m_peer.Open(kTestCardAddress, 0, error))
            return false;
        m_thread = std::thread([this] { Serve(); });
        return true;
    }
    std::uint16_t Port() const { return m_peer.Local().port; }
    Lines Received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void Serve() {
        while (!m_stop.load()) {
            std::string bytes, error;
            cardsim::UdpEndpoint from;
            if (m_peer.Receive(bytes, from, 20, error) != 1)
                continue;
            while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
                bytes.pop_back();
            {
                std::lock_guard lock(m_mutex);
                m_received.push_back(bytes);
            }
            Lines reply;
            if (bytes.rfind("R ", 0) == 0)
                reply.push_back("0\r\n");
            if (bytes.rfind("R ", 0) == 0 || bytes == "RESEND")
                reply.insert(reply.end(), m_block.begin(), m_block.end());
            for (const std::string& line : reply)
                m_peer.SendTo(from, line, error);
        }
    }

    Lines m_block;
    cardsim::UdpPeer m_peer;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    Lines m_received;
};

std::string Encode(const std::uint8_t* bytes, int n, long long& sum) {
    char line[UU_LINE_BUFFER];
    sum += UuEncodeLine(bytes, line, n);
    return std::string(line) + "\r\n";
}

struct Reply {
    Lines lines;
    long long sum = 0;
};

// The card's own reply for a block: lines of the given sizes over the pattern.
Reply PatternReply(std::initializer_list<int> sizes) {
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    Reply reply;
    int at = 0;
    for (int n : sizes) {
        reply.lines.push_back(Encode(bytes.data() + at, n, reply.sum));
        at += n;
    }
    return reply;
}

struct BlockCase {
    const char* name;
    Lines lines;
    bool taken;
};

std::vector<BlockCase> Cases() {
    std::vector<BlockCase> cases;
    const Reply good = PatternReply({45, 45, 38});
    auto with = [](Lines lines, const std::string& checksum) {
        lines.push_back(checksum);
        return lines;
    };
    cases.push_back({"the card's own block", with(good.lines, std::to_string(good.sum) + "\r\n"), true});
    cases.push_back(
        {"sum plus 2^32", with(good.lines, std::to_string(good.sum + (1LL << 32)) + "\r\n"), false});
    cases.push_back({"sum with junk after it", with(good.lines, std::to_string(good.sum) + "x\r\n"), false});
    cases.push_back({"sum without its line end", with(good.lines, std::to_string(good.sum)), false});
    cases.push_back({"sum beyond 64 bits", with(good.lines, "99999999999999999999999\r\n"), false});

    const Reply tiny = PatternReply({1, 1, 1});
    cases.push_back(
        {"three 1-byte lines and their sum", with(tiny.lines, std::to_string(tiny.sum) + "\r\n"), false});

    // 135 bytes: the sum of what fits the block is sent, the rest is cut off.
    Reply tooMuch = PatternReply({45, 45, 45});
    const Reply fitting = PatternReply({45, 45, 38});
    cases.push_back(
        {"more bytes than the block", with(tooMuch.lines, std::to_string(fitting.sum) + "\r\n"), false});

    // The last line promises 38 bytes but lacks its last group: the two missing bytes would decode as
    // zeros, so the card's sum of the bytes that did come agrees.
    Lines shortLine = good.lines;
    shortLine[2] = shortLine[2].substr(0, shortLine[2].size() - 2 - 4) + "\r\n";
    long long cameSum = 0;
    for (int i = 0; i < 126; ++i)
        cameSum += static_cast<std::uint8_t>(i * 7 + 3);
    cases.push_back(
        {"a line shorter than it promises", with(shortLine, std::to_string(cameSum) + "\r\n"), false});
    return cases;
}

TEST(DownloadBlockRule, OnlyAnExactBlockWithItsWholeSumIsTaken) {
    if (RunningUnderWine())
        GTEST_SKIP() << kWineSocketsSkip;
    for (const BlockCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ScriptedCard card(c.lines);
        std::string error;
        ASSERT_TRUE(card.Start(error)) << error;
        CRecordingNotifier notifier;
        CCardLink link(&notifier, LinkTiming{0, card.Port(), 1, RECEIVE_TIMEOUT_MS});
        ASSERT_EQ(link.OpenSocket(), 0);
        ASSERT_EQ(link.LoadInterfaceTable(), 0);
        ASSERT_EQ(link.BindArpEntry(CardAddressOfFields(L"127.41.8.10", L"02:11:22:33:44:55")), 0);

        SettingsBlock block{};
        std::memset(&block, 0xEE, sizeof block);
        const int result = link.GetSettings(&block);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&block);
        if (c.taken) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(notifier.Boxes().empty());
            EXPECT_EQ(bytes[127], static_cast<std::uint8_t>(127 * 7 + 3));
            continue;
        }
        EXPECT_EQ(result, -1);
        // Three receptions, the last answered OK, then the limit text; never a success.
        for (int i = 0; i < 50 && card.Received().size() < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(card.Received(), (Lines{"R 537133056 128", "RESEND", "RESEND", "OK"}));
        const auto boxes = notifier.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, L"Get settings error\nGet settings attempts limit error");
        EXPECT_EQ(boxes[0].caption, L"Card info");
    }
}

} // namespace
