// The one result of a card command, for every front end to render: how it ended (the link's typed
// outcome, the exit code and the kind of end), the versions before and after, the sectors, what
// the card now holds, and the members of its JSON object. New figures of a command (of the link,
// of a record kept per card) are new members here; a front end that does not show them needs no
// change.
#pragma once

#include "commands/exit_codes.h"
#include "link/json_text.h"
#include "link/outcome.h"
#include "protocol/settings_block.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A list of sector numbers ("[6,8]").
std::string SectorListJson(const std::vector<int>& sectors);
// The same as the messages and lines say it: "6, 8, 9", or "none".
std::wstring SectorListText(const std::vector<int>& sectors);

// How a card's command ended, finer than its exit code: the results file names it.
enum class CommandEnd {
    Pending,    // not ended yet
    Read,       // connected and read
    Updated,    // the update went through and the card reports the file's version
    Skipped,    // the card already had the file's version and cards that have it are skipped
    UpToDate,   // only changed sectors: none differed
    NoAnswer,   // the card did not answer (the handshake or a later step)
    WrongCard,  // the device answering is another part
    Refused,    // the card refused a command or reported something else than it was given
    Mismatch,   // the firmware read back differs from the file
    FileFailed, // the file could not be read
    Stopped,    // a stop ended it at a block boundary
    NotStarted, // the run stopped or its question was declined before the card's turn
};

// The end's name in the results file ("updated", "no answer").
const char* CommandEndName(CommandEnd end);
// The end as a result code (commands/exit_codes.h).
int CommandEndCode(CommandEnd end);
// The end of a failed step, as the link recorded it: a step that recorded nothing of its own is
// taken as the card's refusal.
CommandEnd FailureEnd(Outcome outcome);

struct CommandResult {
    Outcome outcome = Outcome::Success; // of the step that ended it, as the link recorded it
    int code = EXIT_OK;
    CommandEnd end = CommandEnd::Pending;
    // The card's version before the command and as it reports it after (firmware: version and
    // date; hardware: the version only).
    std::wstring versionBefore, dateBefore;
    std::wstring versionAfter, dateAfter;
    // The update went through to its end (its last lines are printed), though the card may report
    // another version than the file's.
    bool wentThrough = false;
    // The firmware area was erased or partly written and not made whole: the version the card
    // reports is not what it holds.
    bool firmwareGone = false;
    // Only changed sectors: the plan, once the compare finished.
    bool sectorsPlanned = false;
    std::vector<int> sectorsWritten, sectorsUnchanged, sectorsEmptied;
    int sectorsErased = 0;          // as the update counted them
    std::uint32_t bytesWritten = 0; // firmware bytes copied into the flash
    std::wstring cardHolds;         // what the card now holds after a failure or a stop, or empty
    // The settings block before and after a command that stores one.
    std::optional<SettingsBlock> settingsBefore, settingsAfter;
    // read-firmware: the firmware area as read (without "all", cut after its last byte that is not
    // 0xFF). verify-firmware: the flash address of the first byte that differs from the file.
    std::vector<std::uint8_t> firmwareArea;
    std::optional<std::uint32_t> firstDifference;
    std::uint64_t bytesCompared = 0; // verify-firmware: the file's length
    CJsonObject members;             // the command's own members of the card's JSON object
};

// The result as a command ends with it: its exit code and end.
CommandResult WithEnd(CommandResult result, int code, CommandEnd end);
// The result of a command that failed on the card with outcome: the outcome, its exit code and end.
CommandResult WithFailure(CommandResult result, Outcome outcome);
