// How an operation on a card ended, told apart by kind rather than by the words of
// its message: the link, the protocol and the updates record it where a failure
// happens, and the front ends take exit codes, result names and row states from it.
#pragma once

enum class Outcome {
    Success,
    NoAnswer,           // no reply in time, or the handshake did not go through
    LostOnThisComputer, // no reply in time, and this computer dropped datagrams meanwhile
    LinkError,          // this computer could not send or receive (socket error, datagram too long)
    SystemLimit,        // this computer refused the link a descriptor: too many open files or sockets
    WrongPart,          // the device answering is another part
    Refused,            // the card refused a command or gave an answer that means failure
    ChecksumLimit,      // a block's checksum still disagreed on its third sending or reception
    VerifyMismatch,     // the firmware read back differs from the file
    FileError,          // a file could not be opened or read, or its contents were refused
    Stopped,            // a stop request ended the operation between two steps
};

// Whether the card did not answer at all (nothing the card said was wrong).
inline bool IsNoAnswer(Outcome outcome) {
    return outcome == Outcome::NoAnswer || outcome == Outcome::LostOnThisComputer ||
           outcome == Outcome::LinkError;
}

// The outcome's name for logs and tests ("no answer", "wrong part", ...).
const char* OutcomeText(Outcome outcome);
