// The terminal's view of a run over many cards: plain lines prefixed with the card, the live block
// on a terminal of any width with messages above it, the overall line with stopped cards apart,
// the question with one card per line, the result table; and the runner's limit on cards at once.
#include "cli/card_board.h"
#include "cli/console_notifier.h"
#include "engine/card_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A board writing into a string, on a terminal of the given width (0: not a terminal).
struct BoardFixture {
    explicit BoardFixture(std::vector<std::string> names, std::size_t terminalColumns = 0) {
        BoardSettings settings;
        settings.live = terminalColumns > 0;
        settings.write = [this](const std::string& text) { written += text; };
        settings.columns = [this] { return columns; };
        settings.confirm = [this](const ConfirmRequest&) {
            written += "<question>\n";
            return true;
        };
        columns = terminalColumns;
        board = std::make_unique<CCardBoard>(std::move(names), std::move(settings));
    }
    // The lines of the last block drawn (after the last cursor movement up).
    std::vector<std::string> LastBlock() const {
        const std::size_t up = written.rfind("A\r\033[K");
        std::string tail = written.substr(up == std::string::npos ? 0 : up + 1);
        std::vector<std::string> lines;
        std::istringstream in(tail);
        for (std::string line; std::getline(in, line);) {
            const std::size_t start = line.rfind("\033[K");
            lines.push_back(start == std::string::npos ? line : line.substr(start + 3));
        }
        return lines;
    }
    std::string written;
    std::size_t columns = 0;
    std::unique_ptr<CCardBoard> board;
};

CardProgress Progress(const std::wstring& text, int percent, ProgressPhase phase = ProgressPhase::Other) {
    CardProgress progress;
    progress.phase = phase;
    progress.text = text;
    progress.percent = percent;
    return progress;
}

// Five calls give two lines: without a terminal, state changes, the finish and Close write
// nothing. The lines come in the order of the events, not of the cards.
TEST(CardBoard, PlainLinesCarryTheCardsAddress) {
    BoardFixture view({"127.41.8.10", "127.41.8.11"});
    view.board->CardStateChanged(0, CardState::Connecting);
    view.board->CardSaid(1, {L"Error", L"Handshake error", MsgIcon::Error});
    view.board->CardProgressed(0, Progress(L"Erasing sector 6 ...", 50));
    view.board->CardFinished(1, {CardState::Failed, 3, "no answer", 0.2});
    view.board->Close();
    EXPECT_EQ(view.written,
              "127.41.8.11: Error: Handshake error\n127.41.8.10: Erasing sector 6 ...   50 %\n");
}

TEST(CardBoard, LiveBlockHasALinePerCardMessagesAboveItAndStoppedCardsApart) {
    BoardFixture view({"127.41.8.10", "127.41.8.9", "127.41.8.8"}, 80);
    view.board->CardStateChanged(0, CardState::Connecting);
    EXPECT_EQ(view.written, "\r\033[K127.41.8.10  connecting\n\r\033[K127.41.8.9   waiting\n"
                            "\r\033[K127.41.8.8   waiting\n\r\033[K3 cards: 1 running, 0 done, 2 waiting\n");
    view.written.clear();
    // The block is four rows, three cards and the overall line, hence the 4 in the expected
    // movement. A search from the end limited to position 0 tests only how the output starts.
    view.board->CardSaid(0, {L"Firmware update", L"Update successful", MsgIcon::Information});
    // Up over the block, cleared, the message in its place, the block again below it.
    EXPECT_EQ(view.written.rfind("\033[4A\r\033[J127.41.8.10: Firmware update: Update successful\n", 0), 0u)
        << view.written;
    view.board->CardFinished(0, {CardState::Done, 0, "success", 1});
    view.board->CardFinished(1, {CardState::Failed, 5, "card refused", 1});
    view.board->CardFinished(2, {CardState::Stopped, 130, "interrupted", 1});
    EXPECT_EQ(view.LastBlock(),
              (std::vector<std::string>{"127.41.8.10  success", "127.41.8.9   card refused",
                                        "127.41.8.8   interrupted", "3 cards: 1 done, 1 failed, 1 stopped"}));
}

TEST(CardBoard, OverallPercentCountsEachCardsPhases) {
    // Three phases a card (the engine counts them): card 0 is half through its second, card 1 done:
    // (0.5 + 1) / 2 cards.
    BoardFixture view({"127.41.8.10", "127.41.8.11"}, 80);
    view.board->CardStateChanged(0, CardState::Running);
    CardProgress erasing = Progress(L"Erasing sector 6 ...", 100, ProgressPhase::Erase);
    erasing.phases = 3;
    view.board->CardProgressed(0, erasing);
    CardProgress writing = Progress(L"Writting flash address 0x1A00C000 ...", 50, ProgressPhase::Write);
    writing.phasesBefore = 1;
    writing.phases = 3;
    view.board->CardProgressed(0, writing);
    view.board->CardFinished(1, {CardState::Done, 0, "success", 1});
    view.board->Close();
    const auto block = view.LastBlock();
    ASSERT_EQ(block.size(), 3u);
    EXPECT_EQ(block[0], "127.41.8.10  Writting flash address 0x1A00C000 ...   50 %");
    EXPECT_EQ(block[2].rfind("2 cards: 1 running, 1 done  75 %", 0), 0u) << block[2];
}

TEST(CardBoard, ACardsPartOfTheRunCountsItsPhasesAndTheBytesOfTheOneItIsIn) {
    struct Row {
        int percent;
        std::uint64_t bytes, total;
        int phasesBefore, phases;
        double fraction;
    };
    const Row rows[] = {
        {50, 0, 0, 1, 3, 0.5},           // no bytes: the percent
        {49, 1024, 2048, 2, 3, 2.5 / 3}, // bytes counted: they decide, not the rounded percent
        {100, 4096, 2048, 0, 1, 1.0},    // never past the phase's end
        {20, 0, 0, 3, 3, 3.2 / 4},       // more phases than the plan said: the count takes them in
        {-1, 0, 0, 0, 2, 0.0},           // a report of its text only
    };
    for (const Row& row : rows) {
        CardProgress progress = Progress(L"", row.percent);
        progress.bytes = row.bytes;
        progress.total = row.total;
        progress.phasesBefore = row.phasesBefore;
        progress.phases = row.phases;
        EXPECT_DOUBLE_EQ(RunFraction(progress), row.fraction) << row.percent << " " << row.bytes;
    }
}

TEST(CardBoard, LinesFollowTheTerminalsWidth) {
    struct Row {
        std::size_t columns;
        std::string card0; // the first card's line as drawn
    };
    const Row rows[] = {
        {100, "127.41.8.10  Writting flash address 0x1A00C000 ...   50 %  12.0 KiB/s"},
        {60, "127.41.8.10  Writting flash address 0...   50 %  12.0 KiB/s"},
        {30, "127.41.8.10  Writting flas..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.columns);
        BoardFixture view({"127.41.8.10", "127.41.8.11"}, row.columns);
        view.board->CardStateChanged(0, CardState::Running);
        view.board->CardStateChanged(1, CardState::Connecting);
        CardProgress progress = Progress(L"Writting flash address 0x1A00C000 ...", 50);
        progress.rate = 12 * 1024;
        progress.phases = 3;
        view.board->CardProgressed(0, progress);
        view.board->Close();
        const auto block = view.LastBlock();
        ASSERT_EQ(block.size(), 3u);
        EXPECT_EQ(block[0], row.card0);
        for (const std::string& line : block)
            EXPECT_LT(line.size(), row.columns) << line; // never wraps
    }
}

TEST(CardBoard, ANarrowerTerminalClearsTheWrappedBlockBeforeDrawingIt) {
    BoardFixture view({"127.41.8.10"}, 100);
    view.board->CardStateChanged(0, CardState::Running);
    view.board->CardProgressed(0, Progress(L"Writting flash address 0x1A00C000 ... and more words", 5));
    view.board->CardStateChanged(0, CardState::Running); // drawn now, whatever the time
    view.written.clear();
    // Its 66-character line now takes two rows of 40, the overall line one: up three, then clear.
    view.columns = 40;
    view.board->CardProgressed(0, Progress(L"Writting flash address 0x1A00C200 ... and more words", 6));
    // The old block fills three rows and the new one only two, so clearing line by line would
    // leave a stale row behind; \033[J clears everything below the cursor first.
    EXPECT_EQ(view.written.rfind("\033[3A\r\033[J\r\033[K", 0), 0u) << view.written;
    // Wider again: each line is one row, the block is drawn over itself.
    view.written.clear();
    view.columns = 120;
    view.board->CardProgressed(0, Progress(L"Writting flash address 0x1A00C400 ... and more words", 7));
    EXPECT_EQ(view.written.rfind("\033[2A\r\033[K", 0), 0u) << view.written;
}

TEST(CardBoard, TheQuestionTakesTheBlocksPlaceAndTheBlockComesBackOnceBelowIt) {
    BoardFixture view({"127.41.8.10", "127.41.8.11"}, 80);
    view.board->CardStateChanged(0, CardState::Connected);
    view.board->CardStateChanged(1, CardState::Connected);
    view.written.clear();
    EXPECT_TRUE(view.board->Confirm({}));
    // Two cards and the overall line make three rows to go up. The block is not redrawn with the
    // answer but at the next change; a movement up at that point would overwrite the question.
    EXPECT_EQ(view.written, "\033[3A\r\033[J<question>\n");
    view.written.clear();
    view.board->CardStateChanged(0, CardState::Running);
    // Drawn afresh below the question: no movement up over it.
    EXPECT_EQ(view.written.rfind("\r\033[K127.41.8.10  running\n", 0), 0u) << view.written;
}

TEST(CardBoard, TheQuestionListsOneCardPerLineWithItsValuesShownSafely) {
    ConfirmRequest request;
    request.cards = {{0, L"1.0 (2026-11-02)", L"4.5.6 (02.03.2026)"},
                     {2, L"1.2\x1b[2J", L"4.5.6 (02.03.2026)"}};
    EXPECT_EQ(
        CCardBoard::QuestionText(L"Firmware update", request, {"127.41.8.10", "127.41.8.11", "127.41.8.12"}),
        "Firmware update: Are you sure to update 2 cards?\n"
        "  127.41.8.10: current version 1.0 (2026-11-02)\n"
        "  127.41.8.12: current version 1.2\\x1b[2J\n"
        "New version 4.5.6 (02.03.2026)\n");
}

TEST(CardBoard, TableAlignsItsColumns) {
    // Each column is as wide as its longest cell or heading plus two spaces. The second row has an
    // empty message and must end right after its time, without padding.
    const std::string table = CCardBoard::Table({{"127.41.8.10", 0, "success", "Update successful", 4.3},
                                                 {"127.41.8.9", 130, "interrupted", "", 61}});
    EXPECT_EQ(table, "CARD         RESULT       EXIT  TIME    MESSAGE\n"
                     "127.41.8.10  success      0     4.3 s   Update successful\n"
                     "127.41.8.9   interrupted  130   61.0 s\n");
}

// A card that needed recovery shows its count on its finished line, the overall line counts such
// cards, and the table ends with how many of the run's cards they were.
TEST(CardBoard, CardsThatNeededRecoveryAreCounted) {
    BoardFixture fixture({"127.41.8.10", "127.41.8.11", "127.41.8.12"}, 100);
    CardResult result;
    result.name = "success";
    fixture.board->CardFinished(0, result);
    result.recoveries = 1;
    fixture.board->CardFinished(1, result);
    result.recoveries = 3;
    fixture.board->CardFinished(2, result);
    const std::vector<std::string> block = fixture.LastBlock();
    ASSERT_EQ(block.size(), 4u);
    EXPECT_EQ(block[0], "127.41.8.10  success");
    EXPECT_EQ(block[1], "127.41.8.11  success  (1 recovery)");
    EXPECT_EQ(block[2], "127.41.8.12  success  (3 recoveries)");
    EXPECT_EQ(block[3], "3 cards: 3 done, 2 needed recovery");

    const std::string table =
        CCardBoard::Table({{"127.41.8.10", 0, "success", "", 1, 0}, {"127.41.8.11", 0, "success", "", 1, 2}});
    EXPECT_EQ(table.substr(table.rfind('\n', table.size() - 2) + 1),
              "1 of 2 cards needed recovery from lost datagrams\n");
}

TEST(CardWorkers, RunOnCardsKeepsToTheLimitAndServesEveryCard) {
    // A limit of 0 means no limit, so up to all seven cards may run at once.
    for (std::size_t jobs : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(jobs);
        std::atomic<int> running{0}, most{0};
        std::mutex mutex;
        std::vector<std::size_t> served;
        RunOnCards(7, jobs, [&](std::size_t card) {
            const int now = ++running;
            // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
            // once the stored value is at least now.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Keeps each call busy long enough for others to overlap it, so that a broken limit
            // would show in the count.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Counted out before taking the mutex, so that waiting for it does not count as
            // running.
            --running;
            std::lock_guard lock(mutex);
            served.push_back(card);
        });
        // Threads finish in no fixed order, hence the sort; equality then proves that each card
        // was served exactly once. Reading without the mutex relies on RunOnCards returning only
        // after its last call has ended.
        std::sort(served.begin(), served.end());
        EXPECT_EQ(served, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
        EXPECT_LE(most.load(), jobs == 0 ? 7 : static_cast<int>(jobs));
    }
}

} // namespace
