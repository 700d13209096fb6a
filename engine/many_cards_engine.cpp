/*
 * Runs one job per card over a single UDP port. Run opens the port and splits the cards into a
 * pilot wave and the rest; RunWave connects a wave's cards through StartCard, puts one question
 * for those that wait, and runs their commands through RunCard. A started card ends in Finish,
 * which closes its link and reports its result. The workers share the atomics m_stop and m_failed,
 * while m_observerMutex lets one observer call through at a time.
 */
#include "engine/many_cards_engine.h"

#include "engine/card_workers.h"
#include "link/platform.h"
#include "link/udp_port.h"
#include "protocol/card_link.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace {

const wchar_t* const kNoMemoryCaption = L"Error";
const wchar_t* const kNoMemory = L"Out of memory for the card's link.";

} // namespace

// Bytes give the share of the current phase when a total is known, otherwise the percent does.
// With 1 phase done, 4 planned and 50 of 100 bytes, the result is (1 + 0.5) / 4 = 0.375.
double RunFraction(const CardProgress& progress) {
    const double phase = progress.total > 0 ? static_cast<double>(std::min(progress.bytes, progress.total)) /
                                                  static_cast<double>(progress.total)
                                            : std::clamp(progress.percent, 0, 100) / 100.0;
    // Never below the phases already seen, so the divisor is not zero and a plan that was too
    // short does not show a full bar early: 3 phases done of 2 planned, half way through the next,
    // gives 3.5 / 4.
    const int phases = std::max({1, progress.phases, progress.phasesBefore + 1});
    return std::min(1.0, (progress.phasesBefore + phase) / phases);
}

// The card's events, passed on to the observer one at a time.
class CManyCardsEngine::CardEvents final : public CCardEvents {
public:
    CardEvents(CManyCardsEngine& engine, std::size_t card) : m_engine(engine), m_card(card) {}
    void Message(const CardMessage& message) override {
        std::lock_guard lock(m_engine.m_observerMutex);
        m_engine.m_observer.CardSaid(m_card, message);
    }
    // Counts the card's phases: a report of another phase than the last one starts the next.
    void Progress(const CardProgress& progress) override {
        CardProgress counted = progress;
        // The first report only sets the phase. A phase that comes back counts again: A, B, A
        // leaves two phases before the current one.
        if (m_phase && progress.phase != *m_phase)
            ++m_phasesBefore;
        m_phase = progress.phase;
        counted.phasesBefore = m_phasesBefore;
        // The largest of the job's plan, the run's plan and the phases seen so far, so the total
        // cannot fall behind the count.
        counted.phases = std::max({progress.phases, m_engine.m_settings.phases, m_phasesBefore + 1});
        std::lock_guard lock(m_engine.m_observerMutex);
        m_engine.m_observer.CardProgressed(m_card, counted);
    }

private:
    CManyCardsEngine& m_engine;
    std::size_t m_card;
    // Only the card's own thread reports its progress.
    std::optional<ProgressPhase> m_phase;
    int m_phasesBefore = 0;
};

// The reporter the card's link is given: the job's own, which also hears the run's stop.
class CManyCardsEngine::CardNotifier final : public CNotifier {
public:
    CardNotifier(const CManyCardsEngine& engine, CNotifier& job) : m_engine(engine), m_job(job) {}
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override {
        return m_job.MessageBox(text, caption, icon, buttons);
    }
    void ShowProgress(const std::wstring& text, int percent) override { m_job.ShowProgress(text, percent); }
    void ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) override {
        m_job.ShowProgress(phase, text, percent);
    }
    void ShowProgressBytes(ProgressPhase phase, const std::wstring& text, int percent,
                           ProgressBytes bytes) override {
        m_job.ShowProgressBytes(phase, text, percent, bytes);
    }
    void KeepAlive() override { m_job.KeepAlive(); }
    bool WantsAdvice() const override { return m_job.WantsAdvice(); }
    // Either stop is enough; the job is not asked once the run's stop is set.
    bool StopRequested() override { return m_engine.StopRequested() || m_job.StopRequested(); }

private:
    const CManyCardsEngine& m_engine;
    CNotifier& m_job;
};

// The link is declared after the notifier because it holds a pointer to it: members are destroyed
// in reverse order, so the link goes first.
struct CManyCardsEngine::Card {
    Card(CManyCardsEngine& engine, std::size_t index) : events(engine, index) {}
    CardEvents events;
    CCardJob* job = nullptr;
    std::unique_ptr<CardNotifier> notifier;
    std::unique_ptr<CCardLink> link;
    double seconds = 0;
    bool asking = false;    // connected, waiting for the question
    bool succeeded = false; // it ended with success
};

CManyCardsEngine::CManyCardsEngine(std::size_t cards, EngineSettings settings, CManyCardsObserver& observer)
    : m_settings(std::move(settings)), m_observer(observer) {
    // Made before Run, so that jobs can be built with Events(i). Each card has its own allocation,
    // which keeps that reference valid.
    for (std::size_t i = 0; i < cards; ++i)
        m_cards.push_back(std::make_unique<Card>(*this, i));
}

// Defined here because Card is incomplete in the header and unique_ptr needs the whole type to
// delete it.
CManyCardsEngine::~CManyCardsEngine() = default;

CCardEvents& CManyCardsEngine::Events(std::size_t card) {
    return m_cards.at(card)->events;
}

double CManyCardsEngine::Seconds(std::size_t card) const {
    return m_cards.at(card)->seconds;
}

void CManyCardsEngine::SetState(std::size_t card, CardState state) {
    std::lock_guard lock(m_observerMutex);
    m_observer.CardStateChanged(card, state);
}

bool CManyCardsEngine::Stopping(Card& card) {
    return m_stop || card.job->Notifier().StopRequested();
}

void CManyCardsEngine::Finish(std::size_t index, CardEnd end) {
    Card& card = *m_cards[index];
    CardResult result;
    // The figures must be read before the link is reset below. A card that was skipped early has
    // no link.
    if (card.link)
        result.recoveries = card.link->Figures().recoveries;
    card.link.reset(); // its ARP entry goes now, on the card's own thread
    result.state = end == CardEnd::Succeeded ? CardState::Done
                   : end == CardEnd::Stopped ? CardState::Stopped
                                             : CardState::Failed;
    // The job must already have settled its end, through Skip or a step that did not return
    // Continue, as its code and name are read now.
    result.code = card.job->Code();
    result.name = card.job->CodeName();
    result.seconds = card.seconds;
    card.succeeded = result.state == CardState::Done;
    // Stopped cards do not count towards maxFailed.
    if (result.state == CardState::Failed)
        ++m_failed;
    std::lock_guard lock(m_observerMutex);
    m_observer.CardFinished(index, result);
}

// With maxFailed 3, the third failure holds the cards that ask afterwards. Cards already at work
// go on, so the count can pass the limit.
std::optional<CardSkip> CManyCardsEngine::Held() const {
    if (m_settings.maxFailed != 0 && m_failed >= m_settings.maxFailed)
        return CardSkip::FailedLimit;
    return std::nullopt;
}

void CManyCardsEngine::StartCard(std::size_t index, CUdpPort& port) {
    Card& card = *m_cards[index];
    CCardJob& job = *card.job;
    // A stop outranks the failure limit: a stopping card falls through and is skipped below as
    // StopRequested.
    if (const std::optional<CardSkip> held = Held(); held && !Stopping(card)) {
        Finish(index, job.Skip(*held));
        return;
    }
    CardEnd end = job.Prepare();
    if (end != CardEnd::Continue) {
        Finish(index, end);
        return;
    }
    SetState(index, CardState::Connecting);
    // The card's time starts after Prepare, so checking the input is not counted.
    const auto start = std::chrono::steady_clock::now();
    if (Stopping(card)) {
        end = job.Skip(CardSkip::StopRequested);
    } else {
        card.notifier = std::make_unique<CardNotifier>(*this, job.Notifier());
        // With nothrow, failing to allocate the link gives null, which ends this one card with a
        // message.
        card.link.reset(new (std::nothrow) CCardLink(port, card.notifier.get(), m_settings.timing));
        if (!card.link) {
            job.Notifier().MessageBox(kNoMemory, kNoMemoryCaption, MsgIcon::Error, MsgButtons::Ok);
            end = job.Skip(CardSkip::NoLink);
        } else if (card.link->OpenSocket() != 0 || card.link->LoadInterfaceTable() != 0) {
            end = job.Skip(CardSkip::NoLink);
        } else {
            end = job.Connect(*card.link);
        }
    }
    if (end == CardEnd::Continue) {
        SetState(index, CardState::Connected);
        if (job.NeedsConfirmation(*card.link)) {
            // The link stays open and Finish is not called; RunWave takes the card up again after
            // the question.
            card.asking = true;
        } else {
            SetState(index, CardState::Running);
            end = job.Run(*card.link);
        }
    }
    // Added up, because RunCard adds the command's time later; the wait for the answer is in
    // neither part.
    card.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!card.asking)
        Finish(index, end == CardEnd::Continue ? CardEnd::Succeeded : end);
}

void CManyCardsEngine::RunCard(std::size_t index) {
    Card& card = *m_cards[index];
    const auto start = std::chrono::steady_clock::now();
    CardEnd end;
    if (Stopping(card)) {
        end = card.job->Skip(CardSkip::StopRequested);
    } else if (const std::optional<CardSkip> held = Held()) {
        end = card.job->Skip(*held);
    } else {
        SetState(index, CardState::Running);
        end = card.job->Run(*card.link);
    }
    card.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Finish(index, end == CardEnd::Continue ? CardEnd::Succeeded : end);
}

RunEnd CManyCardsEngine::RunWave(const std::vector<std::size_t>& wave, CUdpPort& port) {
    RunOnCards(wave.size(), m_settings.jobs, [&](std::size_t n) { StartCard(wave[n], port); });

    // An update: one question for every card that it would change, then the updates.
    std::vector<std::size_t> asking;
    ConfirmRequest request;
    for (std::size_t i : wave) {
        if (m_cards[i]->asking) {
            asking.push_back(i);
            // The job does not know its index in the run, so it is filled in here for the
            // observer.
            CardVersions versions = m_cards[i]->job->Versions(*m_cards[i]->link);
            versions.card = i;
            request.cards.push_back(std::move(versions));
        }
    }
    if (asking.empty())
        return RunEnd::Finished;
    bool confirmed = false;
    {
        // Held for the whole question. The mutex is not recursive, so Confirm must not itself
        // cause a card event on this thread.
        std::lock_guard lock(m_observerMutex);
        confirmed = m_observer.Confirm(request);
    }
    if (!confirmed) {
        // Only the waiting cards are declined; those that ended in StartCard keep their results.
        for (std::size_t index : asking)
            Finish(index, m_cards[index]->job->Skip(CardSkip::Declined));
        return RunEnd::Declined;
    }
    RunOnCards(asking.size(), m_settings.jobs, [&](std::size_t n) { RunCard(asking[n]); });
    return RunEnd::Finished;
}

RunEnd CManyCardsEngine::Run(const std::vector<CCardJob*>& jobs, CNotifier& runNotifier) {
    for (std::size_t i = 0; i < m_cards.size() && i < jobs.size(); ++i)
        m_cards[i]->job = jobs[i];
    // Checked before networking starts; on a mismatch no card is run or finished.
    if (jobs.size() != m_cards.size())
        return RunEnd::NoNetwork;
    if (StartNetworking(runNotifier) != 0)
        return RunEnd::NoNetwork;
    RunEnd ended = RunEnd::Finished;
    {
        // The one socket of the run; every card's link is a channel on it. The links go before
        // the port does (each card's when it ends), each removing its ARP entry on its way out.
        CUdpPort port(m_settings.timing.localPort);
        if (port.Open(runNotifier, m_settings.timing.timeoutMs) != 0) {
            platform::StopSockets();
            return RunEnd::NoNetwork;
        }
        if (m_settings.dropped)
            port.SetDropObserver(m_settings.dropped);

        // With 10 cards, a pilot of 3 puts cards 0 to 2 first and 3 to 9 in the rest; a pilot of
        // 20 puts all in the first wave, and 0 puts all in the rest.
        const std::size_t pilot = std::min(m_settings.pilot, m_cards.size());
        std::vector<std::size_t> first, rest;
        for (std::size_t i = 0; i < m_cards.size(); ++i)
            (pilot != 0 && i < pilot ? first : rest).push_back(i);
        if (!first.empty()) {
            ended = RunWave(first, port);
            const bool allSucceeded =
                std::all_of(first.begin(), first.end(), [&](std::size_t i) { return m_cards[i]->succeeded; });
            // A stopped or held pilot card also counts as not succeeded. When the pilot falls
            // short without a refusal, the run still ends as Finished.
            if (ended == RunEnd::Declined || !allSucceeded) {
                for (std::size_t index : rest)
                    Finish(index,
                           m_cards[index]->job->Skip(ended == RunEnd::Declined ? CardSkip::Declined
                                                                               : CardSkip::PilotFailed));
                rest.clear();
            }
        }
        // The second wave puts its own question, and its end replaces the pilot's.
        if (!rest.empty())
            ended = RunWave(rest, port);
        // Read while the port still exists; it is closed at the end of this block, before the
        // sockets are stopped.
        m_portReceiving = port.Statistics();
    }
    platform::StopSockets();
    return ended;
}
