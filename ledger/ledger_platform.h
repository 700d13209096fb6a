// What the ledger asks of the system: where its file lives by default, a file only its user may
// read, and the names of this computer and its user. One platform file per side.
#pragma once

#include <string>

// The default ledger file: $XDG_DATA_HOME/vx418utility/ledger.sqlite, else
// ~/.local/share/vx418utility/ledger.sqlite (%LOCALAPPDATA%\vx418utility\ledger.sqlite on
// Windows); "" when the system names no such folder.
std::string DefaultLedgerPath();
// Makes path's missing folders (mode 0700) and the file itself when it is missing (mode 0600),
// never following a link for the file. False with error set.
bool MakePrivateFile(const std::string& path, std::string& error);
std::string ComputerName();
std::string UserName();
