// The dialog program's command line: --help, --version, the MAC and IP address the dialog's
// connection row starts with, and --cards [FILE] for the rack window with its --ledger FILE or
// --no-ledger. One parser for the entry points of
// every platform.
#pragma once

#include <string>
#include <vector>

enum class StartAction { Run, Help, Version, Refuse };

struct StartOptions {
    StartAction action = StartAction::Run;
    // The connection row's start values; empty: the dialog's own defaults.
    std::wstring mac; // completed to six groups and upper-cased
    std::wstring ip;  // dotted IPv4 as given
    // --cards [FILE]: the rack window in place of the dialog, with FILE's cards (empty: none).
    bool rack = false;
    std::wstring cardsFile;
    // --ledger FILE: the rack window's ledger (empty: VX418_LEDGER, else the user's default);
    // --no-ledger: none.
    std::wstring ledgerFile;
    bool noLedger = false;
    // For Refuse: one line that says what is wrong (words from the command line quoted safely).
    std::wstring error;
};

// words: the command line without the program's name. An unknown option is refused whatever else
// is given; --version wins over --help, and both over a malformed or missing --mac/--ip value.
StartOptions ParseStartOptions(const std::vector<std::wstring>& words);

// A word from outside the program, fit to quote in a message: printable ASCII as it is, every
// other character as \xNN or \u{XXXX}, cut after 60 characters with "...".
std::wstring QuotedWord(const std::wstring& word);
