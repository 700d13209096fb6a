// The host's interface table and its ARP table on Windows through IP Helper, and the system's
// texts for error codes through FormatMessageW.
#include "link/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <memory>

namespace platform {

namespace {

// Texts for the Winsock codes the transport meets, for systems whose message table has none of
// them (Wine's, for one): a failure of the card link must still say what happened.
struct WinsockText {
    int code;
    const wchar_t* text;
};
constexpr WinsockText kWinsockTexts[] = {
    {WSAETIMEDOUT, L"Connection timed out"},
    {WSAEMSGSIZE, L"Message too long"},
    {WSAEDESTADDRREQ, L"Destination address required"},
    {WSAENETUNREACH, L"Network is unreachable"},
    {WSAEHOSTUNREACH, L"No route to host"},
    {WSAEADDRNOTAVAIL, L"Cannot assign requested address"},
    {WSAENOBUFS, L"No buffer space available"},
    {WSAEMFILE, L"Too many open sockets"},
    {WSAENETDOWN, L"Network is down"},
    {WSANOTINITIALISED, L"The sockets library is not started"},
};

const wchar_t* const kSocketsAdvice =
    L"Too many open sockets or files: this program or the computer has reached its limit; close other "
    L"programs or use fewer cards at once";
const wchar_t* const kAdminAdvice =
    L"Binding the card's IP address to its MAC address needs the right to change the ARP table: run the "
    L"program as administrator";

// A buffer sized by the system's first answer; the table may grow between the two calls.
template <typename Table, typename Call>
DWORD LoadTable(std::unique_ptr<unsigned char[]>& buffer, Call call) {
    ULONG size = 0;
    DWORD result = call(nullptr, &size);
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.reset(new (std::nothrow) unsigned char[size]);
        if (!buffer)
            return ERROR_NOT_ENOUGH_MEMORY;
        result = call(reinterpret_cast<Table*>(buffer.get()), &size);
    }
    return result;
}

// Interfaces that resolve no addresses: the loopback interface and tunnels.
bool HasNoArp(DWORD index) {
    MIB_IFROW row{};
    row.dwIndex = index;
    if (GetIfEntry(&row) != NO_ERROR)
        return false;
    return row.dwType == MIB_IF_TYPE_LOOPBACK || row.dwType == IF_TYPE_TUNNEL;
}

// The ARP table's entry of (index, ip), if any.
DWORD FindEntry(DWORD index, std::uint32_t ip, bool& found, DWORD& type, std::uint8_t (&mac)[6]) {
    found = false;
    std::memset(mac, 0, sizeof mac);
    std::unique_ptr<unsigned char[]> buffer;
    const DWORD result = LoadTable<MIB_IPNETTABLE>(
        buffer, [](MIB_IPNETTABLE* table, ULONG* size) { return GetIpNetTable(table, size, FALSE); });
    if (result == ERROR_NO_DATA)
        return NO_ERROR;
    if (result != NO_ERROR)
        return result;
    const auto* table = reinterpret_cast<const MIB_IPNETTABLE*>(buffer.get());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPNETROW& row = table->table[i];
        if (row.dwIndex == index && row.dwAddr == ip) {
            found = true;
            type = row.dwType;
            std::memset(mac, 0, sizeof mac);
            if (row.dwPhysAddrLen == sizeof mac)
                std::memcpy(mac, row.bPhysAddr, sizeof mac);
        }
    }
    return NO_ERROR;
}

MIB_IPNETROW MakeRow(std::uint32_t index, std::uint32_t ip) {
    MIB_IPNETROW row{};
    row.dwIndex = index;
    row.dwAddr = ip;
    return row;
}

} // namespace

int LoadInterfaceRows(std::vector<InterfaceRow>& rows, int& error) {
    rows.clear();
    std::unique_ptr<unsigned char[]> buffer;
    const DWORD result = LoadTable<MIB_IPADDRTABLE>(
        buffer, [](MIB_IPADDRTABLE* table, ULONG* size) { return GetIpAddrTable(table, size, FALSE); });
    if (result == ERROR_NO_DATA)
        return 0;
    if (result != NO_ERROR) {
        error = static_cast<int>(result);
        return -1;
    }
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.get());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW& entry = table->table[i];
        InterfaceRow row;
        row.address = entry.dwAddr;
        row.mask = entry.dwMask;
        row.index = entry.dwIndex;
        row.noArp = HasNoArp(entry.dwIndex);
        rows.push_back(row);
    }
    return 0;
}

int AddStaticNeighbour(std::uint32_t index, std::uint32_t ip, const std::uint8_t (&mac)[6], bool replaceOwn,
                       bool& created, KeptNeighbour& kept, int& error) {
    created = false;
    kept = KeptNeighbour{};
    // A static entry belongs to whoever made it: it stays as it is, unless it is the caller's
    // own. A dynamic or invalid one is the system's cache and is replaced.
    bool found = false;
    DWORD type = 0;
    std::uint8_t existing[6] = {};
    DWORD result = FindEntry(index, ip, found, type, existing);
    if (result != NO_ERROR) {
        error = static_cast<int>(result);
        return -1;
    }
    if (found && type == MIB_IPNET_TYPE_STATIC && !replaceOwn) {
        kept.kept = true;
        std::memcpy(kept.mac, existing, sizeof kept.mac);
        return 0;
    }
    MIB_IPNETROW row = MakeRow(index, ip);
    if (found) {
        result = DeleteIpNetEntry(&row);
        if (result != NO_ERROR && result != ERROR_NOT_FOUND) {
            error = static_cast<int>(result);
            return -1;
        }
    }
    row.dwPhysAddrLen = sizeof mac;
    std::memcpy(row.bPhysAddr, mac, sizeof mac);
    row.dwType = MIB_IPNET_TYPE_STATIC;
    result = CreateIpNetEntry(&row);
    if (result == ERROR_OBJECT_ALREADY_EXISTS)
        return 0; // someone else's entry appeared meanwhile: not ours, never removed
    if (result != NO_ERROR) {
        error = static_cast<int>(result);
        return -1;
    }
    created = true;
    return 0;
}

int IsRouteGateway(std::uint32_t index, std::uint32_t ip, bool& isGateway, int& error) {
    isGateway = false;
    std::unique_ptr<unsigned char[]> buffer;
    const DWORD result = LoadTable<MIB_IPFORWARDTABLE>(
        buffer, [](MIB_IPFORWARDTABLE* table, ULONG* size) { return GetIpForwardTable(table, size, FALSE); });
    if (result == ERROR_NO_DATA)
        return 0;
    if (result != NO_ERROR) {
        error = static_cast<int>(result);
        return -1;
    }
    // A route through a gateway is of the indirect type; a direct route names the interface's own
    // address as its next hop.
    const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buffer.get());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW& row = table->table[i];
        if (row.dwForwardIfIndex == index && row.dwForwardNextHop == ip &&
            row.dwForwardType == MIB_IPROUTE_TYPE_INDIRECT) {
            isGateway = true;
            return 0;
        }
    }
    return 0;
}

int DeleteNeighbour(std::uint32_t index, std::uint32_t ip, int& error) {
    MIB_IPNETROW row = MakeRow(index, ip);
    const DWORD result = DeleteIpNetEntry(&row);
    // No entry, or no interface any more: there is nothing left to remove.
    if (result == NO_ERROR || result == ERROR_NOT_FOUND || result == ERROR_FILE_NOT_FOUND ||
        result == ERROR_INVALID_PARAMETER)
        return 0;
    error = static_cast<int>(result);
    return -1;
}

std::wstring ErrorText(int error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result;
    if (length != 0 && text != nullptr)
        result.assign(text, length);
    if (text != nullptr)
        LocalFree(text);
    // The system's texts end with a line break.
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
        result.pop_back();
    if (result.empty())
        for (const WinsockText& known : kWinsockTexts)
            if (known.code == error)
                result = known.text;
    return result;
}

std::wstring DescriptorLimitAdvice(int error) {
    return error == WSAEMFILE || error == ERROR_TOO_MANY_OPEN_FILES ? std::wstring(kSocketsAdvice)
                                                                    : std::wstring();
}

std::wstring NeighbourRightsAdvice(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_NETWORK_ACCESS_DENIED ? std::wstring(kAdminAdvice)
                                                                                : std::wstring();
}

} // namespace platform
