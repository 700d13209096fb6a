// The many-cards engine on simulated cards, with no console: each card's events in order, one
// question for the whole run listing the cards it would change, a declined question that changes
// nothing, and a stop that ends the running card at a block boundary and starts no other.
#include "cardsim/card_simulator.h"
#include "engine/many_cards_engine.h"
#include "link/text.h"
#include "protocol/card_link.h"
#include "support/firmware_image.h"
#include "support/wine.h"
#include "update/firmware_update.h"
#include "update/image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fault = cardsim::fault;
// Where the tests read the image back from a simulated card; it has to match the address the
// update writes to.
constexpr std::uint32_t kFlashArea = 0x1A00C000;
const std::wstring kNewVersion = L"4.2.0";

// Card 2 is 127.41.8.12. StartCards numbers its simulators from 10 in the same way, so a job's
// index and its card's address must stay in step.
std::wstring CardIp(std::size_t i) {
    return L"127.41.8." + std::to_wstring(10 + i);
}

// The test's front end for one card: connect, read the firmware version, and update the firmware
// when the card's version is not the image's.
class CTestJob final : public CCardJob, public CNotifier {
public:
    CTestJob(std::size_t index, CCardEvents& events, std::string image)
        : m_index(index), m_events(events), m_image(std::move(image)) {}

    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons) override {
        m_events.Message({caption, text, icon});
        return MsgAnswer::Ok;
    }
    void ShowProgress(const std::wstring& text, int percent) override {
        ShowProgress(ProgressPhase::Other, text, percent);
    }
    void ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) override {
        CardProgress progress;
        progress.phase = phase;
        progress.text = text;
        progress.percent = percent;
        m_events.Progress(progress);
    }

    // The job is its own notifier, which is how the link's boxes and progress end up in the events
    // of the right card.
    CNotifier& Notifier() override { return *this; }
    CardEnd Connect(CCardLink& link) override {
        // The version is read only after a good handshake. NeedsConfirmation and Versions depend
        // on the value this leaves in the link.
        if (link.Handshake(CardIp(m_index), L"02:11:22:33:44:55") != 0 || link.ReadFirmwareVersion() != 0)
            return Ended(CardEnd::Failed);
        return CardEnd::Continue;
    }
    bool NeedsConfirmation(const CCardLink& link) const override {
        return link.m_strFirmwareVersion != kNewVersion;
    }
    CardVersions Versions(const CCardLink& link) const override {
        CardVersions versions;
        versions.current = link.m_strFirmwareVersion;
        versions.offered = kNewVersion;
        return versions;
    }
    CardEnd Run(CCardLink& link) override {
        // The same test that keeps a card out of the question also ends its run early: a card with
        // the new version succeeds without the image being opened, with no progress and no writes.
        if (!NeedsConfirmation(link))
            return Ended(CardEnd::Succeeded);
        CImageFile file;
        std::wstring failure;
        if (!file.Open(Widen(m_image), failure))
            return Ended(CardEnd::Failed);
        UpdateReport report;
        if (UpdateFirmware(link, file, file.GetLength(), &report) == 0)
            return Ended(CardEnd::Succeeded);
        // UpdateFirmware returns nonzero for a stop as well as for a failure; only the report
        // tells them apart.
        return Ended(report.stopped ? CardEnd::Stopped : CardEnd::Failed);
    }
    CardEnd Skip(CardSkip why) override {
        // The reason is kept because two different skips can end in the same Stopped state, and
        // the tests need to tell a declined question from a stop request.
        skipped.push_back(why);
        return Ended(why == CardSkip::NoLink ? CardEnd::Failed : CardEnd::Stopped);
    }
    int Code() const override { return static_cast<int>(m_end); }
    std::string CodeName() const override { return "end " + std::to_string(Code()); }

    std::vector<CardSkip> skipped;

private:
    // Remembers the end as well as returning it, because Code and CodeName are asked for it
    // separately. A successful Connect bypasses this and leaves m_end at Continue.
    CardEnd Ended(CardEnd end) {
        m_end = end;
        return end;
    }
    std::size_t m_index;
    CCardEvents& m_events;
    std::string m_image;
    CardEnd m_end = CardEnd::Continue;
};

// Records every event. The engine promises one call at a time: a second call that comes while
// one is running is counted as an overlap.
class CRecordingObserver final : public CManyCardsObserver {
public:
    void CardStateChanged(std::size_t card, CardState state) override {
        Enter();
        states[card].push_back(state);
        Leave();
    }
    void CardProgressed(std::size_t card, const CardProgress& progress) override {
        Enter();
        ++progressCount[card];
        lastProgress[card] = progress;
        if (stopAtWriting != nullptr && progress.text.rfind(L"Writ", 0) == 0 && ++writes == 3)
            stopAtWriting->Stop();
        Leave();
    }
    void CardSaid(std::size_t card, const CardMessage& message) override {
        Enter();
        messages[card].push_back(message.caption + L": " + message.text);
        Leave();
    }
    void CardFinished(std::size_t card, const CardResult& result) override {
        Enter();
        results[card] = result;
        Leave();
    }
    bool Confirm(const ConfirmRequest& request) override {
        Enter();
        requests.push_back(request);
        Leave();
        return answer;
    }

    bool answer = true;
    CManyCardsEngine* stopAtWriting = nullptr;
    int writes = 0;
    std::map<std::size_t, std::vector<CardState>> states;
    std::map<std::size_t, int> progressCount;
    std::map<std::size_t, CardProgress> lastProgress;
    std::map<std::size_t, std::vector<std::wstring>> messages;
    std::map<std::size_t, CardResult> results;
    std::vector<ConfirmRequest> requests;
    // Atomic because overlapping calls would come from different threads. The tests only compare
    // it with zero.
    std::atomic<int> overlaps{0};

private:
    void Enter() {
        // exchange sets the flag and returns its former value in one step, so two threads entering
        // together cannot both find it clear.
        if (m_inside.exchange(true))
            ++overlaps;
    }
    void Leave() { m_inside = false; }
    std::atomic<bool> m_inside{false};
};

class ManyCardsEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs, with no cards to
        // stop.
        if (RunningUnderWine())
            GTEST_SKIP() << kWineSocketsSkip;
    }
    void TearDown() override {
        for (auto& card : cards)
            card->Stop();
    }
    // Cards on 127.41.8.10 and up, all on one port, with the firmware versions given.
    void StartCards(const std::vector<std::string>& versions) {
        for (const std::string& version : versions) {
            cardsim::CardSimulatorOptions options;
            // The size is taken before the card is added, so the first card gets .10 and the next
            // .11.
            options.address = "127.41.8." + std::to_string(10 + cards.size());
            // The first card asks for port 0 and gets a free one from the system. The others reuse
            // it, because the engine's timing settings hold a single card port; only their
            // addresses tell the cards apart.
            options.port = cards.empty() ? 0 : cards[0]->Port();
            options.loadState = false;
            options.initial.identity.firmwareVersion = version;
            auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
            std::string error;
            // A failed assertion leaves only this helper, not the test that called it.
            ASSERT_EQ(card->Start(error), 0) << error;
            cards.push_back(std::move(card));
        }
    }
    EngineSettings Settings(std::size_t atOnce = 0) const {
        EngineSettings settings;
        settings.timing.localPort = 0;
        // Needs StartCards first: at(0) throws when there is no card to take the port from.
        settings.timing.cardPort = cards.at(0)->Port();
        settings.timing.pauseMs = 1;
        settings.timing.timeoutMs = 1000; // roomy, for a loaded machine and the sanitizers
        settings.jobs = atOnce;
        return settings;
    }
    // Runs the engine over every card with the test's jobs.
    RunEnd Run(CManyCardsEngine& engine, const std::string& image) {
        std::vector<CCardJob*> pointers;
        for (std::size_t i = 0; i < cards.size(); ++i) {
            // One index ties together the job, its card's address and the engine's events for it.
            // The fixture owns the jobs, so a test can still read what was skipped after the run.
            // They hold references into the engine, so they must not be driven once it is gone.
            jobs.push_back(std::make_unique<CTestJob>(i, engine.Events(i), image));
            pointers.push_back(jobs.back().get());
        }
        return engine.Run(pointers, runNotifier);
    }
    bool Written(std::size_t i) const {
        // Judges by what the card received, not by what the engine reported: a single line
        // starting with one of these three prefixes counts as written.
        const auto lines = cards[i]->ReceivedLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("E ", 0) == 0 || line.rfind("W ", 0) == 0 || line.rfind("C ", 0) == 0;
        });
    }

    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
    std::vector<std::unique_ptr<CTestJob>> jobs;
    CTestJob runNotifier{0, dummyEvents, ""};

private:
    // Swallows what is said through the run's own notifier, so the observer's records hold only
    // what came through the engine's per-card events.
    struct : CCardEvents {
        void Message(const CardMessage&) override {}
        void Progress(const CardProgress&) override {}
    } dummyEvents;
};

TEST_F(ManyCardsEngineTest, AsksOnceForTheCardsItWouldChangeThenUpdatesThemWithEveryEvent) {
    // Card 0 and 1 are behind, card 2 has the image's version already, card 3 never answers.
    StartCards({"1.0", "1.1", "4.2.0", "1.3"});
    cards[3]->SetScenario({{fault::Drop("?", 1)}});
    const std::string image = MakeFirmwareImage(3000);
    CRecordingObserver observer;
    EngineSettings settings = Settings();
    settings.phases = 3; // erase, write, verify
    CManyCardsEngine engine(cards.size(), std::move(settings), observer);
    EXPECT_EQ(Run(engine, WriteTestFile("fw.bin", image)), RunEnd::Finished);

    ASSERT_EQ(observer.requests.size(), 1u);
    const auto& asked = observer.requests[0].cards;
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].card, 0u);
    EXPECT_EQ(asked[0].current, L"1.0");
    EXPECT_EQ(asked[1].card, 1u);
    EXPECT_EQ(asked[1].current, L"1.1");
    EXPECT_EQ(asked[1].offered, kNewVersion);

    using S = CardState;
    const std::vector<CardState> updated = {S::Connecting, S::Connected, S::Running};
    EXPECT_EQ(observer.states[0], updated);
    EXPECT_EQ(observer.states[1], updated);
    EXPECT_EQ(observer.states[2], updated); // nothing to confirm: its command ran at once
    EXPECT_EQ(observer.states[3], std::vector<CardState>{S::Connecting});
    for (std::size_t i : {0u, 1u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(observer.results[i].state, S::Done);
        EXPECT_EQ(observer.results[i].name, "end 1");
    }
    EXPECT_EQ(observer.results[3].state, S::Failed);
    EXPECT_FALSE(observer.messages[3].empty()); // the link said why
    EXPECT_GT(observer.progressCount[0], 3);
    EXPECT_EQ(observer.progressCount[2], 0);
    // The engine counted each updated card's phases: erase, write and verify, then the firmware
    // information, one more than the run was told, which the count takes in.
    for (std::size_t i : {0u, 1u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(observer.lastProgress[i].phase, ProgressPhase::Information);
        EXPECT_EQ(observer.lastProgress[i].phasesBefore, 3);
        EXPECT_EQ(observer.lastProgress[i].phases, 4);
    }

    std::vector<std::uint8_t> flash;
    for (std::size_t i : {0u, 1u}) {
        ASSERT_TRUE(cards[i]->ReadMemory(kFlashArea, image.size(), flash));
        EXPECT_EQ(std::string(flash.begin(), flash.end()), image);
    }
    EXPECT_FALSE(Written(2));
    EXPECT_FALSE(Written(3));
    EXPECT_EQ(observer.overlaps, 0);
}

TEST_F(ManyCardsEngineTest, ADeclinedQuestionChangesNoCard) {
    // Both versions differ from the image's, so both cards take part in the question and both have
    // something to lose if the refusal is ignored.
    StartCards({"1.0", "1.1"});
    CRecordingObserver observer;
    observer.answer = false;
    CManyCardsEngine engine(cards.size(), Settings(), observer);
    EXPECT_EQ(Run(engine, WriteTestFile("fw.bin", MakeFirmwareImage(3000))), RunEnd::Declined);
    EXPECT_EQ(observer.requests.size(), 1u);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(observer.results[i].state, CardState::Stopped);
        // Comparing the whole list also checks that Skip was called exactly once for each job, and
        // for this reason.
        EXPECT_EQ(jobs[i]->skipped, std::vector<CardSkip>{CardSkip::Declined});
        EXPECT_FALSE(Written(i));
    }
}

TEST_F(ManyCardsEngineTest, AStopEndsTheRunningCardAtABlockBoundaryAndStartsNoOther) {
    StartCards({"1.0", "1.1"});
    CRecordingObserver observer;
    // One card at a time: card 0 is writing when the stop comes, card 1 has not begun.
    CManyCardsEngine engine(cards.size(), Settings(1), observer);
    // Must be set before Run. The stop is then made from inside a progress callback, so the engine
    // has to accept Stop while it is calling its observer.
    observer.stopAtWriting = &engine;
    // The image is far larger than in the other tests, so that plenty is left to write when the
    // third "Writ" progress brings the stop. A stopped run still ends as Finished; only a refused
    // question gives Declined.
    EXPECT_EQ(Run(engine, WriteTestFile("fw.bin", MakeFirmwareImage(40000))), RunEnd::Finished);
    EXPECT_TRUE(engine.StopRequested());
    EXPECT_EQ(observer.results[0].state, CardState::Stopped);
    EXPECT_TRUE(jobs[0]->skipped.empty()); // the update itself stopped
    EXPECT_EQ(observer.results[1].state, CardState::Stopped);
    // Card 1 was told through Skip and never reached its own Run.
    EXPECT_EQ(jobs[1]->skipped, std::vector<CardSkip>{CardSkip::StopRequested});
    // Shows that the stop came after writing had begun; without it, a stop before the first block
    // would pass too.
    EXPECT_TRUE(Written(0));
    EXPECT_FALSE(Written(1));
    EXPECT_EQ(observer.overlaps, 0);
}

} // namespace
