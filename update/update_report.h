// How far an update came and how it ended, for a caller that tells the user in
// its own words what the card was left with (exit codes, the stop and failure
// messages, a many-cards table). The update fills it in as it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class UpdateStage {
    Checks,      // nothing sent yet
    Erase,       // erasing the firmware sectors
    Load,        // the image going into the card (firmware to flash, byte code to RAM)
    Verify,      // the firmware read back and compared
    Run,         // the card runs the byte code and programs its CPLD ("* E")
    Information, // the card takes its new firmware or hardware information ("* F", "* H")
    Reread,      // the new version read back
    Done,
};

// How an update ended.
enum class UpdateOutcome {
    Done,           // every step went through
    Refused,        // the file was refused before anything was sent
    Stopped,        // the notifier's stop request, between two steps
    Failed,         // a step failed: refused or unanswered by the card, or the file could not be read
    VerifyMismatch, // the firmware read back differs from the file
};

struct UpdateReport {
    UpdateStage stage = UpdateStage::Checks; // the step the update ended in
    UpdateOutcome outcome = UpdateOutcome::Refused;
    bool stopped = false;           // outcome is Stopped
    bool mismatch = false;          // outcome is VerifyMismatch
    std::vector<int> eraseOrder;    // the firmware sectors the update erases, in its order
    int sectorsErased = 0;          // of eraseOrder, those erased, counted from the first
    bool eraseInDoubt = false;      // the next one's erase went out but was not answered with success
    bool pastImageOnly = false;     // eraseOrder holds only sectors past the image, which holds the file
    std::uint32_t bytesWritten = 0; // firmware bytes copied into the flash
    bool byteCodeLoaded = false;    // the whole byte code is in the card's RAM
    bool byteCodeRan = false;       // the card was asked to run it ("* E" went out)

    // What the card holds now, after a firmware update that did not go through, and what finishes
    // the job; empty when the card's firmware area was never touched or the update went through.
    std::wstring FirmwareAreaState() const;
    // The same for a hardware update: what its CPLD may hold.
    std::wstring CpldState() const;
};
