// The display of a run over many cards: plain lines prefixed with the card, the live block on a
// terminal with messages above it, the result table; and the runner's limit on cards at once.
#include "cli/card_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(CardBoard, PlainLinesCarryTheCardsAddress) {
    std::string written;
    CCardBoard board({"127.41.8.10", "127.41.8.11"}, false, false,
                     [&](const std::string& text) { written += text; });
    CConsoleNotifier first(false, false, &board.Sink(0));
    CConsoleNotifier second(false, false, &board.Sink(1));
    board.Started(0);
    board.Started(1);
    second.MessageBox(L"Handshake error", L"Error", MsgIcon::Error, MsgButtons::Ok);
    first.ShowProgress(L"Erasing sector 6", 50);
    board.Finished(1, 3, "no answer");
    board.Close();
    EXPECT_EQ(written, "127.41.8.11: Error: Handshake error\n127.41.8.10: Erasing sector 6   50 %\n");
}

TEST(CardBoard, LiveBlockHasALinePerCardAndOverallWithMessagesAbove) {
    std::string written;
    CCardBoard board({"127.41.8.10", "127.41.8.9"}, true, false,
                     [&](const std::string& text) { written += text; });
    CConsoleNotifier first(false, true, &board.Sink(0));
    board.Started(0);
    EXPECT_EQ(written, "\r\033[K127.41.8.10  connecting\n\r\033[K127.41.8.9   waiting\n"
                       "\r\033[K2 cards: 1 running, 0 done, 0 failed, 1 waiting\n");
    written.clear();
    first.MessageBox(L"Update successful", L"Firmware update", MsgIcon::Information, MsgButtons::Ok);
    // Up three lines, the message in their place, the block again below it.
    EXPECT_EQ(written.rfind("\033[3A\r\033[J127.41.8.10: Firmware update: Update successful\n", 0), 0u)
        << written;
    board.Finished(0, 0, "success");
    board.Finished(1, 5, "card refused");
    EXPECT_NE(written.find("127.41.8.10  success\n"), std::string::npos);
    EXPECT_NE(written.find("2 cards: 0 running, 1 done, 1 failed, 0 waiting\n"), std::string::npos);
}

TEST(CardBoard, TableAlignsItsColumns) {
    const std::string table = CCardBoard::Table({{"127.41.8.10", 0, "success", "Update successful", 4.3},
                                                 {"127.41.8.9", 130, "interrupted", "", 61}});
    EXPECT_EQ(table, "CARD         RESULT       EXIT  TIME    MESSAGE\n"
                     "127.41.8.10  success      0     4.3 s   Update successful\n"
                     "127.41.8.9   interrupted  130   61.0 s\n");
}

TEST(CardBoard, RunOnCardsKeepsToTheLimitAndServesEveryCard) {
    for (std::size_t jobs : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(jobs);
        std::atomic<int> running{0}, most{0};
        std::mutex mutex;
        std::vector<std::size_t> served;
        RunOnCards(7, jobs, [&](std::size_t card) {
            const int now = ++running;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --running;
            std::lock_guard lock(mutex);
            served.push_back(card);
        });
        std::sort(served.begin(), served.end());
        EXPECT_EQ(served, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
        EXPECT_LE(most.load(), jobs == 0 ? 7 : static_cast<int>(jobs));
    }
}

} // namespace
