// vx418ctl's questions to the ledger: history, inventory, and ledger verify, export and import.
// None of them sends anything to a card.
#pragma once

#include <string>
#include <vector>

// Whether the command line names one of these commands (its first word that is no option).
bool IsLedgerCommand(const std::vector<std::string>& args);
int RunLedgerCommand(const std::vector<std::string>& args);
// A UTC time as the ledger's options take it: "2027-01-04", "2027-01-04T18:30" or
// "2027-01-04T18:30:05", with or without a final Z (or a space for the T); false when it is none.
bool ParseLedgerTime(const std::string& text, std::string& time);
