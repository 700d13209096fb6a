// The command line of vx418ctl: the command (named as the command table names it), the card
// options and their text rules.
#pragma once

#include "commands/command_table.h"
#include "link/card_address.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using CliCommand = CardCommand;

struct CliOptions {
    CliCommand command = CliCommand::None;
    std::string commandName; // as the user wrote it: "settings set"
    bool help = false;
    bool version = false; // --version: print it and end, whatever else was asked
    CardAddress address;  // --mac (completed like the dialog's MAC field) and --ip
    bool json = false;
    bool quiet = false;
    bool yes = false;
    bool all = false;         // read-firmware: the whole area
    bool onlyChanged = false; // update-firmware: write only the sectors that differ
    bool skipSame = false;    // update-firmware, update-hardware: nothing when the versions match
    std::string logFile;
    std::string ledgerFile;             // --ledger FILE: the ledger in place of the default
    bool noLedger = false;              // --no-ledger: nothing is recorded
    std::vector<std::string> arguments; // the whole command line as typed, for the ledger
    std::string file;                   // the command's FILE or OUT
    std::string firmwareFile;           // audit --firmware IMAGE
    std::string hardwareFile;           // audit --hardware FILE.jbc
    bool deep = false;                  // audit --deep: the firmware area against the image
    std::string at;                     // settings restore --at TIME: the settings held then (UTC)
    std::optional<std::wstring> serial, setMac, setIp, setMask;
    std::string cardsFile;         // --cards: the cards the command runs on, in place of --mac and --ip
    unsigned jobs = 0;             // --jobs: cards served at once; 0 all of them
    int retries = -1;              // --retries: recoveries in a row per step; -1 the tool's default
    unsigned maxFailed = 0;        // --max-failed N: no new card once N failed; 0 no limit
    bool maxFailedPercent = false; // --max-failed N%: N per cent of the cards
    std::string maxFailedText;     // as given, for the message of a card not started
    unsigned pilot = 0;            // --pilot N: the first N cards first; 0 one wave
    std::string onlyFailedFile;    // --only-failed RESULTS.json: only the cards it says did not succeed
    // For tests only: other ports and a shorter pause (not in --help).
    std::uint16_t cardPort = 0;  // 0: the product's port
    std::uint16_t localPort = 0; // 0: the product's port
    bool localPortGiven = false;
};

// Parses argv; false with error set (a usage error). The card options and every value are
// checked here, so nothing reaches the card from a bad command line.
bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::string& error);
// A long option given with its value in one word ("--ip=1.2.3.4"): arg keeps the option's name,
// value its value; true when it had one. "--=x" names no option and stays whole.
bool SplitOptionValue(std::string& arg, std::string& value);
