#include "commands/exit_codes.h"

ExitCode ExitCodeFor(Outcome outcome) {
    switch (outcome) {
    case Outcome::Success:
        return EXIT_OK;
    case Outcome::NoAnswer:
    case Outcome::LostOnThisComputer:
    case Outcome::LinkError:
        return EXIT_NO_ANSWER;
    case Outcome::WrongPart:
        return EXIT_WRONG_CARD;
    case Outcome::Refused:
    case Outcome::ChecksumLimit:
        return EXIT_CARD_REFUSED;
    case Outcome::VerifyMismatch:
        return EXIT_VERIFY_MISMATCH;
    case Outcome::FileError:
        return EXIT_FILE;
    case Outcome::Stopped:
        return EXIT_INTERRUPTED;
    case Outcome::SystemLimit:
        break; // this computer's limit, neither the card's doing nor the file's
    }
    return EXIT_OTHER;
}

ExitCode CardFailureCode(Outcome outcome) {
    return outcome == Outcome::Success ? EXIT_CARD_REFUSED : ExitCodeFor(outcome);
}

const char* ResultCodeName(int code) {
    switch (code) {
    case EXIT_OK:
        return "success";
    case EXIT_USAGE:
        return "usage error";
    case EXIT_NO_ANSWER:
        return "no answer";
    case EXIT_WRONG_CARD:
        return "wrong card";
    case EXIT_CARD_REFUSED:
        return "card refused";
    case EXIT_FILE:
        return "file error";
    case EXIT_VERIFY_MISMATCH:
        return "verify mismatch";
    case EXIT_NOT_READ_BACK:
        return "stored, not read back";
    case EXIT_SOME_CARDS_FAILED:
        return "some cards failed";
    case EXIT_INTERRUPTED:
        return "interrupted";
    default:
        return "failure";
    }
}
