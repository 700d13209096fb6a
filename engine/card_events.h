// What a run over many cards tells its front ends: each card's state, progress,
// messages and result as they happen, and the one question before an update.
// The terminal board and the rack window are observers of these events.
#pragma once

#include "commands/command_events.h"
#include "link/notifier.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a card is in the run.
enum class CardState {
    Waiting,    // not started (the run serves a limited number of cards at once)
    Connecting, // the handshake, identity and settings
    Connected,  // waiting for the run's one question
    Running,    // the command itself
    Done,       // ended with success
    Failed,     // ended with a failure
    Stopped,    // a stop (or a declined question) ended it before it finished
};

// One progress report of a card's operation.
struct CardProgress {
    ProgressPhase phase = ProgressPhase::Other;
    std::wstring text;       // the operation's status line ("Erasing sector 6 ...")
    int percent = 0;         // of the current phase, 0..100
    std::uint64_t bytes = 0; // bytes of the phase done, when it walks through memory (else 0)
    std::uint64_t total = 0; // bytes of the phase, 0 when not counted in bytes
    double rate = 0;         // bytes per second, 0 when not known yet
    double secondsLeft = -1; // of the phase, negative when not known
    // Where the phase stands in the card's whole run: the phases it went through before this one,
    // and how many the run has (the command's plan; never fewer than it went through).
    int phasesBefore = 0;
    int phases = 1;
};

// How far the card's whole run is, 0 to 1: its phases before this one and this one's part (of its
// bytes where they are counted).
double RunFraction(const CardProgress& progress);

// How a card ended, with the front end's own code and name for it ("success", "no answer").
struct CardResult {
    CardState state = CardState::Done; // Done, Failed or Stopped
    int code = 0;
    std::string name;
    double seconds = 0;           // time spent on the card (connecting and the command)
    std::uint64_t recoveries = 0; // times its link was brought back in step with the card
};

// The run's one question before an update: every card that would be changed, with the version
// it has and the version it would get.
struct CardVersions {
    std::size_t card = 0;
    std::wstring current;
    std::wstring offered;
};
struct ConfirmRequest {
    std::vector<CardVersions> cards;
};

// A card's operation reports through this, from the card's own thread.
class CCardEvents {
public:
    virtual ~CCardEvents() = default;
    virtual void Message(const CardMessage& message) = 0;
    virtual void Progress(const CardProgress& progress) = 0;
};

// A front end of the run. The engine never calls two of these at once, so an observer needs no
// lock of its own for them; they come from the cards' threads, Confirm from the thread that
// called Run.
class CManyCardsObserver {
public:
    virtual ~CManyCardsObserver() = default;
    virtual void CardStateChanged(std::size_t card, CardState state) = 0;
    virtual void CardProgressed(std::size_t card, const CardProgress& progress) = 0;
    virtual void CardSaid(std::size_t card, const CardMessage& message) = 0;
    virtual void CardFinished(std::size_t card, const CardResult& result) = 0;
    // Asked once, after every card is connected, when any card has an update to confirm; true to
    // go on. No card is sending while it is asked.
    virtual bool Confirm(const ConfirmRequest& request) = 0;
};
