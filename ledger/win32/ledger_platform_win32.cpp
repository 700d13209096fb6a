#include "ledger/ledger_platform.h"

#include <cstdlib>
#include <windows.h>

std::string DefaultLedgerPath() {
    const char* data = std::getenv("LOCALAPPDATA");
    if (data == nullptr || data[0] == '\0')
        return {};
    return std::string(data) + "\\vx418utility\\ledger.sqlite";
}

bool MakePrivateFile(const std::string& path, std::string& error) {
    error = path + ": this build keeps no ledger";
    return false;
}

std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string UserName() {
    const char* user = std::getenv("USERNAME");
    return user != nullptr ? user : "";
}
