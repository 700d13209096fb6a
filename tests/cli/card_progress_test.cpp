// A card's progress follows the phase each report belongs to, never its words: the card's job
// counts bytes, rate and time left in the phases that walk through the card's memory, and the
// terminal's board, without a terminal, writes a line at a new phase and at each 10 % of it.
// Quiet, the board shows no progress and no information messages.
#include "cli/card_board.h"
#include "engine/command_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ProgressSink final : public CCardEvents {
public:
    void Message(const CardMessage&) override {}
    void Progress(const CardProgress& progress) override { reports.push_back(progress); }
    std::vector<CardProgress> reports;
};

TEST(CardProgress, BytesAreCountedInTheMemoryWalkingPhasesWhateverTheWords) {
    struct Row {
        ProgressPhase phase;
        const wchar_t* text;
        bool countsBytes;
    };
    const Row rows[] = {
        {ProgressPhase::Write, L"Writing block 3 of 4", true},
        {ProgressPhase::Read, L"Reading", true},
        {ProgressPhase::Load, L"Loading the byte code", true},
        {ProgressPhase::Erase, L"Erasing at 0x1A00C000 ...", false},
        {ProgressPhase::Information, L"Information 0x1A00C000", false},
        {ProgressPhase::Other, L"Something at 0x1A00C000", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(row.phase));
        ProgressSink sink;
        CCommandJob job(CardCommand::UpdateFirmware, {}, sink, {}, {}, {}, {});
        job.Notifier().ShowProgressBytes(row.phase, row.text, 50, {1024, 2048});
        job.Notifier().ShowProgress(row.phase, row.text, -1); // no percent: the last one stands
        ASSERT_EQ(sink.reports.size(), 2u);
        for (const CardProgress& shown : sink.reports) {
            EXPECT_EQ(shown.text, row.text);
            EXPECT_EQ(shown.percent, 50);
            EXPECT_EQ(shown.phases, 3); // the whole firmware update: erase, write, verify
        }
        EXPECT_EQ(sink.reports[0].total, row.countsBytes ? 2048u : 0u);
        EXPECT_EQ(sink.reports[0].bytes, row.countsBytes ? 1024u : 0u);
    }
}

struct Board {
    std::string written;
    CCardBoard board;
    explicit Board(bool quiet)
        : board({"127.41.9.1"},
                BoardSettings{false, quiet, [this](const std::string& text) { written += text; }, nullptr,
                              nullptr}) {}
    void Report(ProgressPhase phase, const wchar_t* text, int percent) {
        CardProgress progress;
        progress.phase = phase;
        progress.text = text;
        progress.percent = percent;
        board.CardProgressed(0, progress);
    }
};

TEST(CardProgress, PlainLinesStartAgainAtANewPhaseNotAtNewWords) {
    Board view(false);
    view.Report(ProgressPhase::Write, L"Block 1", 5);  // a new phase: a line
    view.Report(ProgressPhase::Write, L"Step 2", 6);   // new words, same phase and 10 %
    view.Report(ProgressPhase::Verify, L"Block 1", 7); // the same words, a new phase
    view.Report(ProgressPhase::Verify, L"Block 2", 15);
    view.Report(ProgressPhase::Verify, L"Block 3", 19);
    EXPECT_EQ(view.written, "127.41.9.1: Block 1    5 %\n"
                            "127.41.9.1: Block 1    7 %\n"
                            "127.41.9.1: Block 2   15 %\n");
}

TEST(CardProgress, QuietShowsErrorsAndWarningsOnly) {
    Board view(true);
    view.Report(ProgressPhase::Write, L"Block 1", 5);
    view.board.CardSaid(0, {L"Firmware update", L"Update complete", MsgIcon::Information});
    view.board.CardSaid(0, {L"Error", L"No answer", MsgIcon::Error});
    view.board.CardSaid(0, {L"Stopped", L"Stopped at a block", MsgIcon::Warning});
    EXPECT_EQ(view.written, "127.41.9.1: Error: No answer\n127.41.9.1: Stopped: Stopped at a block\n");
}

} // namespace
