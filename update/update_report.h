// How far an update came, for a caller that tells the user in its own words
// what the card was left with (the command line's exit codes and its Ctrl+C
// report). The update fills it in as it goes; the dialog passes none.
#pragma once

#include <cstdint>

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

struct UpdateReport {
    UpdateStage stage = UpdateStage::Checks; // the step the update ended in
    bool stopped = false;                    // ended on the notifier's stop request, between two steps
    bool mismatch = false;                   // the firmware read back differs from the file
    int sectorsErased = 0;                   // firmware sectors erased, counted from the first
    std::uint32_t bytesWritten = 0;          // firmware bytes copied into the flash
    bool byteCodeLoaded = false;             // the whole byte code is in the card's RAM
};
