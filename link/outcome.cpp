#include "link/outcome.h"

const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::Success:
        return "success";
    case Outcome::NoAnswer:
        return "no answer";
    case Outcome::LostOnThisComputer:
        return "lost on this computer";
    case Outcome::LinkError:
        return "link error";
    case Outcome::SystemLimit:
        return "system limit";
    case Outcome::WrongPart:
        return "wrong part";
    case Outcome::Refused:
        return "refused";
    case Outcome::ChecksumLimit:
        return "checksum limit";
    case Outcome::VerifyMismatch:
        return "verify mismatch";
    case Outcome::FileError:
        return "file error";
    case Outcome::Stopped:
        return "stopped";
    }
    return "unknown";
}
