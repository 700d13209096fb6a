// The run of one command over many cards: one port for all of them, a link and a
// thread per card, every card connected first, one question for the whole run,
// then the command on each card, a stop at block boundaries, and every card's
// events to an observer. No console or window here: front ends are observers.
#pragma once

#include "engine/card_events.h"
#include "engine/card_job.h"
#include "link/udp_link.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct EngineSettings {
    LinkTiming timing;    // of every card's link; the local port is the port of the run
    std::size_t jobs = 0; // cards served at once, 0: all of them
    // Once this many cards have failed no new card starts (0: no limit); a card already past its
    // connection goes on.
    std::size_t maxFailed = 0;
    // The first this many cards run first, as a wave of their own; the rest start only when every
    // one of them succeeded (0: one wave).
    std::size_t pilot = 0;
    // The progress phases each card's command reports (the command's plan), for RunFraction, when
    // its job does not say them in its reports (the card job says them).
    int phases = 1;
    // Each datagram that came from a source no card's link serves (none: not wanted).
    CUdpPort::DropObserver dropped;
};

// How a whole run ended.
enum class RunEnd {
    Finished,  // every card ended (each with its own result)
    Declined,  // the question was answered no: the cards that waited for it were not changed
    NoNetwork, // the port could not be opened (its message went to the run's notifier): nothing sent
};

class CManyCardsEngine {
public:
    CManyCardsEngine(std::size_t cards, EngineSettings settings, CManyCardsObserver& observer);
    ~CManyCardsEngine();
    CManyCardsEngine(const CManyCardsEngine&) = delete;
    CManyCardsEngine& operator=(const CManyCardsEngine&) = delete;

    // Where a card's job reports its messages and progress (they go on to the observer).
    CCardEvents& Events(std::size_t card);
    // Runs jobs[i] on card i (as many jobs as cards); returns when every card has ended.
    // runNotifier hears what concerns the run as a whole (the port).
    RunEnd Run(const std::vector<CCardJob*>& jobs, CNotifier& runNotifier);
    // Asks the run to stop, from any thread: cards not started yet do not start, running ones
    // stop at their next block boundary.
    void Stop() { m_stop = true; }
    bool StopRequested() const { return m_stop; }
    // The time a card took (connecting and its command), once Run has returned.
    double Seconds(std::size_t card) const;
    // What the run's port received and lost on this computer, once Run has returned (none when the
    // port could not be opened).
    std::optional<PortStatistics> PortReceiving() const { return m_portReceiving; }

private:
    class CardEvents;
    class CardNotifier;
    struct Card;
    void SetState(std::size_t card, CardState state);
    void Finish(std::size_t card, CardEnd end);
    bool Stopping(Card& card);
    // Why a card must not start now (none: it may).
    std::optional<CardSkip> Held() const;
    // The cards given, as one wave: connected, one question for those it would change, the
    // command. Declined when the question was answered no.
    RunEnd RunWave(const std::vector<std::size_t>& wave, CUdpPort& port);
    // One card up to its question (or its end, when it has no question).
    void StartCard(std::size_t card, CUdpPort& port);
    void RunCard(std::size_t card);

    EngineSettings m_settings;
    CManyCardsObserver& m_observer;
    std::mutex m_observerMutex; // one observer call at a time
    std::vector<std::unique_ptr<Card>> m_cards;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_failed{0};
    std::optional<PortStatistics> m_portReceiving;
};
