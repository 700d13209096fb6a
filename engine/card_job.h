// The steps of one card's job in a run over many cards (connect, the command),
// what its question shows and how it ends. Every front end runs CCommandJob
// (engine/command_job.h); the engine's own tests give it jobs of their own. The
// engine calls a job from one thread at a time: the card's worker, or Run's caller.
#pragma once

#include "engine/card_events.h"

#include <string>

class CCardLink;

// How a step of a card's job ended: Continue goes on to the card's next step.
enum class CardEnd { Continue, Succeeded, Failed, Stopped };

// Why a card did not get to a step.
enum class CardSkip {
    StopRequested, // the run was asked to stop before the step
    Declined,      // the run's question was answered no
    NoLink,        // the card's link could not be made (its own message said why)
    FailedLimit,   // as many cards as the run allows had failed: no new card starts
    PilotFailed,   // a card of the run's first wave did not succeed: the rest do not start
};

class CCardJob {
public:
    virtual ~CCardJob() = default;
    // The reporter of the card's link. Its StopRequested is asked too, beside the run's own stop.
    virtual CNotifier& Notifier() = 0;
    // Before anything is sent (the command's files): Continue, or how the card ends.
    virtual CardEnd Prepare() { return CardEnd::Continue; }
    // Connects the card; Continue when it is connected and ready for its command.
    virtual CardEnd Connect(CCardLink& link) = 0;
    // Whether the command must be confirmed on this connected card (an update that would change
    // it), and what the question shows for it.
    virtual bool NeedsConfirmation(const CCardLink& link) const = 0;
    virtual CardVersions Versions(const CCardLink& link) const = 0;
    // The command on the connected card.
    virtual CardEnd Run(CCardLink& link) = 0;
    // The card did not get to its next step; says so where it should and returns how it ends.
    virtual CardEnd Skip(CardSkip why) = 0;
    // The front end's code and name for how the card ended, once it has ended.
    virtual int Code() const = 0;
    virtual std::string CodeName() const = 0;
};
