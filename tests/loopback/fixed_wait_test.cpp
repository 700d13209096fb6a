// The card's fixed times after "* F", "* H" and "* E": the whole wait, and then the usual
// pause before the next datagram, measured on the tool's own send and receive times.
#include "loopback/loopback_fixture.h"
#include "update/firmware_update.h"
#include "update/hardware_update.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Seen {
    bool sent;
    std::string bytes;
    Clock::time_point time;
};

TEST_F(LoopbackTest, FixedWaitsEndWithTheFullPauseBeforeTheNextDatagram) {
    struct Row {
        const char* name;
        std::function<void(CCardLink&)> exchange; // the command with the fixed wait
        const char* waitFrom;                     // the datagram the wait counts from
        bool fromSent;
        int waitMs;
    };
    const Row rows[] = {
        {"* F", [](CCardLink& l) { UpdateFirmwareInfo(l); }, "0\r\n", false, FIRMWARE_INFO_WAIT_MS},
        {"* H", [](CCardLink& l) { UpdateHardwareInfo(l); }, "0\r\n", false, HARDWARE_INFO_WAIT_MS},
        // The card's answer to "* E" waits in the socket; the wait counts from the command.
        {"* E", [](CCardLink& l) { UpdateEpm(l, 8); }, "* E 8\r\n", true, EPM_ANSWER_WAIT_MS},
    };
    // The real pause; the roomy time-out, since every answer is to come and the waits are measured
    // on what the link itself saw, so that a loaded machine cannot turn an answer into none.
    StartCard({}, LinkTiming{0, 0, SEND_PAUSE_MS, kRoomyTimeoutMs});
    std::mutex mutex;
    std::vector<Seen> seen;
    link->SetDatagramObserver([&](bool sent, const char* data, std::size_t length, std::size_t) {
        std::lock_guard lock(mutex);
        seen.push_back({sent, std::string(data, length), Clock::now()});
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        row.exchange(*link);
        ASSERT_EQ(link->ReadBootloader2Version(), 0);
        std::lock_guard lock(mutex);
        // The datagram the wait counts from, and the first one sent after it.
        auto from = seen.end();
        for (auto it = seen.begin(); it != seen.end() && from == seen.end(); ++it)
            if (it->sent == row.fromSent && it->bytes == row.waitFrom)
                from = it;
        ASSERT_NE(from, seen.end());
        auto next = std::find_if(from + 1, seen.end(), [](const Seen& s) { return s.sent; });
        ASSERT_NE(next, seen.end());
        EXPECT_EQ(next->bytes, "* B\r\n");
        EXPECT_GE(next->time - from->time, milliseconds(row.waitMs + SEND_PAUSE_MS));
    }
}

} // namespace
