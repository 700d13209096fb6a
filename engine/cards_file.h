// The cards file that describes a rack, for vx418ctl --cards and the rack window: CSV text whose
// header line names the columns, mac and ip required, serial, set-mac, set-ip and set-mask
// optional (the card's own values for settings set). Checked whole before anything is sent.
#pragma once

#include "link/card_address.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CardRow {
    int line = 0;        // the row's line in the file, from 1
    CardAddress address; // the mac and ip cells, taken as --mac and --ip are
    // Empty cells and missing columns leave a value unset.
    std::optional<std::wstring> serial, setMac, setIp, setMask;
};

// Parses the text of a cards file; false with error naming the line ("line 3: ...").
// Refused: no header, unknown or repeated columns, a row whose number of fields differs from
// the header's, a malformed MAC, address or serial number, the same IP or MAC on two rows, a
// file without cards, and text that is not CSV (control characters, unclosed quotes).
bool ParseCardsText(std::string_view text, std::vector<CardRow>& cards, std::string& error);

// Reads and parses the file at path; false with error naming the file and the line.
bool ReadCardsFile(const std::string& path, std::vector<CardRow>& cards, std::string& error);

// One card's address against this computer's interface table (its own addresses, a subnet's
// broadcast address), as a line of a cards file and a card typed into the rack window are
// checked; false with error naming the ip column ("ip \"...\" is refused: ...").
bool CardUsableOnThisHost(const CardAddress& address, std::string& error);

// The cards' addresses against this computer's interface table (its own addresses, a subnet's
// broadcast address), before anything is sent; false with error naming the file and the line.
bool CheckCardsOnThisHost(const std::string& path, const std::vector<CardRow>& cards, std::string& error);

// The cards of a rack as vx418ctl --cards and the rack window both take them: the file read and
// parsed (ReadCardsFile), then its cards against this computer (CheckCardsOnThisHost). false with
// the first refusal; the same file is refused by both for the same reason, in the same words.
bool TakeCardsFile(const std::string& path, std::vector<CardRow>& cards, std::string& error);
