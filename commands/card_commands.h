// The card commands that change a card, written once for every front end. Each takes the
// connected card's link, its checked input and its options, reports through the event sink and
// returns the one result the front end renders. The card's link must be connected (its identity
// read); the commands throw nothing.
#pragma once

#include "commands/command_events.h"
#include "commands/command_result.h"
#include "commands/command_table.h"
#include "commands/update_image.h"

#include <functional>

class CCardLink;

struct UpdateOptions {
    bool onlyChanged = false; // firmware: compare first, then rewrite only the sectors that differ
    bool skipSame = false;    // leave a card that already reports the file's version as it is
};

// How many progress phases a command's run on one card reports, for an overall percent (the
// whole firmware update: erase, write, verify).
int ProgressPhases(CardCommand command, const UpdateOptions& options);

// Whether the card already reports the image's version (what skipSame leaves alone).
bool CardHasImageVersion(const CCardLink& link, const UpdateImage& image);
// The card's version as an update's question shows it ("2.1.0 (01.02.2026)", "12").
std::wstring CardVersionText(const CCardLink& link, ImageKind kind);

// The firmware update: skipped when asked and the card has the footer's version; then the
// question; then the whole area (or only the sectors that differ), the firmware information and
// the check of the card's new version.
CommandResult UpdateFirmwareCommand(CCardLink& link, const UpdateImage& image, const UpdateOptions& options,
                                    CCommandEvents& events);
// The hardware (CPLD) update: the same steps with the byte code.
CommandResult UpdateHardwareCommand(CCardLink& link, const UpdateImage& image, const UpdateOptions& options,
                                    CCommandEvents& events);

// info and settings get: what connecting read, sent nothing more for. settings: the block connecting
// read (null: it did not arrive whole); settingsCode: the exit code of that read.
CommandResult ReadCardCommand(const SettingsBlock* settings, int settingsCode);

// The fields settings set changes; each text was checked as the command (or the card's row) was
// read. A field not given goes back byte for byte as the card gave it.
struct SettingsChange {
    std::optional<std::wstring> serial;
    std::optional<std::wstring> mac;
    std::optional<std::wstring> ip, mask;
};

// settings set: the block connecting read with the change, stored, and read back; settingsAfter is
// what the card now holds when it could be read back. A card that answered the save but holds
// something else ends as a refusal, its message naming each field that differs.
CommandResult SetSettingsCommand(CCardLink& link, const SettingsBlock* settings, int settingsCode,
                                 const SettingsChange& change, CCommandEvents& events);

// reset: the card's reset command (it has no answer); the link is no longer connected after it.
CommandResult ResetCommand(CCardLink& link, CCommandEvents& events);

struct ReadFirmwareOptions {
    bool whole = false;  // keep all of the area, its trailing 0xFF bytes too
    std::wstring target; // where the area goes, as a stop's message names it
};
// read-firmware: the firmware area read whole into firmwareArea; the front end saves it.
CommandResult ReadFirmwareCommand(CCardLink& link, const ReadFirmwareOptions& options,
                                  CCommandEvents& events);

// The file verify-firmware compares with, read whole once (a run over many cards shares it);
// false with the message that says why it is refused.
bool LoadCompareFile(const std::wstring& path, UpdateImage& image, CardMessage& refusal);
// verify-firmware: the card's firmware area against the file, writing nothing. A difference ends
// as a mismatch at firstDifference.
CommandResult VerifyFirmwareCommand(CCardLink& link, const UpdateImage& file, CCommandEvents& events);

// What an audit looks for on each card; a null image or no serial: not asked.
struct AuditRequest {
    const UpdateImage* firmware = nullptr; // the card reports this image's version and date
    const UpdateImage* hardware = nullptr; // the card reports this byte code's version
    std::optional<std::wstring> serial;    // the card's stored serial number
    bool deep = false;                     // also its firmware area against the firmware image
};

// The audit of one connected card: compares what connecting read (and with deep, the firmware
// area) with what was asked, changes nothing, and lists every difference in its members. A card
// that differs ends as a mismatch; one that could not be read to the end, as its failure.
CommandResult AuditCardCommand(CCardLink& link, const SettingsBlock* settings, const AuditRequest& request,
                               CCommandEvents& events);

// The settings block kept in the ledger, written back: the question (which says what the card
// holds and what it gets), the save, and the re-read that must give the kept block byte for byte.
// settingsBefore and settingsAfter say what the card held and now holds.
CommandResult RestoreSettingsCommand(CCardLink& link, const SettingsBlock& current, const SettingsBlock& kept,
                                     const std::wstring& question, CCommandEvents& events);

// A settings block in one line: "VX418-000001-001, MAC 02:11:22:33:44:55, IP ..., mask ...", the
// serial number as quoted shows a value from the card.
std::wstring SettingsSummaryText(const SettingsBlock& block,
                                 const std::function<std::wstring(const std::wstring&)>& quoted);

// settings restore on the card connecting read (settings: its block, null when it did not arrive
// whole; settingsCode: the exit code of that read): the question names the card by its serial and
// the address it answered at (ip, mac), says what it holds and what it gets, the block kept at
// keptTime; then RestoreSettingsCommand.
CommandResult RestoreKeptSettingsCommand(CCardLink& link, const SettingsBlock* settings, int settingsCode,
                                         const SettingsBlock& kept, const std::string& keptTime,
                                         const std::wstring& ip, const std::wstring& mac,
                                         CCommandEvents& events);
