// The console's progress follows the phase each report belongs to, never its words: the bytes,
// rate and time left belong to the phases that walk through the card's memory, and a new phase
// starts the lines of 10 % again.
#include "cli/console_notifier.h"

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

TEST(ConsoleProgress, BytesAreCountedInTheMemoryWalkingPhasesWhateverTheWords) {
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
        CConsoleNotifier notifier(false, true, &sink);
        notifier.ShowProgressBytes(row.phase, row.text, 50, {1024, 2048});
        ASSERT_EQ(sink.reports.size(), 1u);
        const CardProgress& shown = sink.reports.front();
        EXPECT_EQ(shown.text, row.text);
        EXPECT_EQ(shown.percent, 50);
        EXPECT_EQ(shown.total, row.countsBytes ? 2048u : 0u);
        EXPECT_EQ(shown.bytes, row.countsBytes ? 1024u : 0u);
    }
}

TEST(ConsoleProgress, PlainLinesStartAgainAtANewPhaseNotAtNewWords) {
    ProgressSink sink;
    CConsoleNotifier notifier(false, false, &sink);
    notifier.ShowProgress(ProgressPhase::Write, L"Block 1", 5);  // a new phase: a line
    notifier.ShowProgress(ProgressPhase::Write, L"Step 2", 6);   // new words, same phase and 10 %
    notifier.ShowProgress(ProgressPhase::Verify, L"Block 1", 7); // the same words, a new phase
    notifier.ShowProgress(ProgressPhase::Verify, L"Block 2", 15);
    ASSERT_EQ(sink.reports.size(), 3u);
    EXPECT_EQ(sink.reports[0].phase, ProgressPhase::Write);
    EXPECT_EQ(sink.reports[1].phase, ProgressPhase::Verify);
    EXPECT_EQ(sink.reports[1].text, L"Block 1");
    EXPECT_EQ(sink.reports[2].text, L"Block 2");
}

} // namespace
