// The result codes of a card and of a run: vx418ctl exits with them, and the results of a run
// over many cards (vx418ctl --json --cards, the rack window's saved results) carry them, one per
// kind of outcome, so scripts can tell a card that did not answer from a refused file or a stop.
#pragma once

#include "link/outcome.h"

enum ExitCode : int {
    EXIT_OK = 0,                // the command did what it was asked
    EXIT_OTHER = 1,             // anything not listed below (no socket, no memory, ...)
    EXIT_USAGE = 2,             // bad command line: unknown option, malformed MAC/IP/serial, ...
    EXIT_NO_ANSWER = 3,         // the card did not answer in time or the handshake failed
    EXIT_WRONG_CARD = 4,        // the device answering is not this card model (part id)
    EXIT_CARD_REFUSED = 5,      // the card refused a command or sent bad data three times
    EXIT_FILE = 6,              // a file is missing, unreadable, not a file, or refused (footer, size)
    EXIT_VERIFY_MISMATCH = 7,   // the card's firmware area differs from the file
    EXIT_NOT_READ_BACK = 8,     // the card stored the settings, but reading them back failed
    EXIT_SOME_CARDS_FAILED = 9, // --cards: a card did not succeed (each card's own code in the table)
    EXIT_INTERRUPTED = 130,     // stopped by Ctrl+C, or the update was not confirmed
};

// The exit code of an operation that ended with outcome.
ExitCode ExitCodeFor(Outcome outcome);
// The exit code of a card step that failed with outcome: a step that recorded no outcome of its
// own (Success) is taken as the card's refusal.
ExitCode CardFailureCode(Outcome outcome);
// The code's name in the results ("success", "no answer", ...).
const char* ResultCodeName(int code);
