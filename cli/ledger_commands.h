// vx418ctl's questions to the ledger: history, inventory, and ledger verify, export and import.
// None of them sends anything to a card.
#pragma once

#include <string>
#include <vector>

// Whether the command line names one of these commands (its first word that is no option).
bool IsLedgerCommand(const std::vector<std::string>& args);
int RunLedgerCommand(const std::vector<std::string>& args);
