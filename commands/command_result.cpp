#include "commands/command_result.h"

#include "commands/exit_codes.h"

namespace {

struct EndName {
    CommandEnd end;
    const char* name;
};
constexpr EndName kEndNames[] = {
    {CommandEnd::Pending, "pending"},          {CommandEnd::Read, "read"},
    {CommandEnd::Updated, "updated"},          {CommandEnd::Skipped, "skipped"},
    {CommandEnd::UpToDate, "up to date"},      {CommandEnd::NoAnswer, "no answer"},
    {CommandEnd::WrongCard, "wrong card"},     {CommandEnd::Refused, "refused"},
    {CommandEnd::Mismatch, "verify mismatch"}, {CommandEnd::FileFailed, "file error"},
    {CommandEnd::Stopped, "stopped"},          {CommandEnd::NotStarted, "not started"},
};

} // namespace

std::wstring SectorListText(const std::vector<int>& sectors) {
    std::wstring text;
    for (const int sector : sectors) {
        if (!text.empty())
            text += L", ";
        text += std::to_wstring(sector);
    }
    return text.empty() ? L"none" : text;
}

std::string SectorListJson(const std::vector<int>& sectors) {
    std::string json = "[";
    for (const int sector : sectors) {
        if (json.size() > 1)
            json += ',';
        json += std::to_string(sector);
    }
    return json + "]";
}

const char* CommandEndName(CommandEnd end) {
    for (const EndName& entry : kEndNames)
        if (entry.end == end)
            return entry.name;
    return "";
}

int CommandEndCode(CommandEnd end) {
    switch (end) {
    case CommandEnd::Pending:
    case CommandEnd::Read:
    case CommandEnd::Updated:
    case CommandEnd::Skipped:
    case CommandEnd::UpToDate:
        return EXIT_OK;
    case CommandEnd::NoAnswer:
        return EXIT_NO_ANSWER;
    case CommandEnd::WrongCard:
        return EXIT_WRONG_CARD;
    case CommandEnd::Refused:
        return EXIT_CARD_REFUSED;
    case CommandEnd::Mismatch:
        return EXIT_VERIFY_MISMATCH;
    case CommandEnd::FileFailed:
        return EXIT_FILE;
    case CommandEnd::Stopped:
    case CommandEnd::NotStarted:
        return EXIT_INTERRUPTED;
    }
    return EXIT_OTHER;
}

CommandEnd FailureEnd(Outcome outcome) {
    switch (outcome) {
    case Outcome::NoAnswer:
    case Outcome::LostOnThisComputer:
    case Outcome::LinkError:
    case Outcome::SystemLimit: // the message says which limit
        return CommandEnd::NoAnswer;
    case Outcome::WrongPart:
        return CommandEnd::WrongCard;
    case Outcome::VerifyMismatch:
        return CommandEnd::Mismatch;
    case Outcome::FileError:
        return CommandEnd::FileFailed;
    case Outcome::Stopped:
        return CommandEnd::Stopped;
    case Outcome::Success:
    case Outcome::Refused:
    case Outcome::ChecksumLimit:
        break;
    }
    return CommandEnd::Refused;
}

CommandResult WithEnd(CommandResult result, int code, CommandEnd end) {
    result.code = code;
    result.end = end;
    return result;
}

CommandResult WithFailure(CommandResult result, Outcome outcome) {
    result.outcome = outcome;
    return WithEnd(std::move(result), CardFailureCode(outcome), FailureEnd(outcome));
}
