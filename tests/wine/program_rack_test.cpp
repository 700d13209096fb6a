// vx418utility.exe --cards FILE under Wine on a display: the rack window opens with the
// file's two cards, F5 pressed in the table reads both, and each row shows its own card's
// firmware version and serial number. The cards are the Linux simulator serving two loopback
// addresses on the product's port (VX418_WINE_RACK, started by scripts/test.sh), for the same
// reason as the keyboard test's card.
#include "app/rack_layer.h"
#include "app/win32/win32_api.h"
#include "support/wine_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kRackVariable = "VX418_WINE_RACK";
constexpr const wchar_t* kRackClass = L"VX418RackWindow";
constexpr const wchar_t* kRackTitle = L"VX-418 Rack";
constexpr const wchar_t* kFirmwareVersion = L"3.1.0"; // the simulator's
// The table's columns, in the window's order.
constexpr int kIpColumn = 0;
constexpr int kStateColumn = 2;
constexpr int kSerialColumn = 3;
constexpr int kFirmwareColumn = 4;

struct Address {
    unsigned a, b, c, d;
    std::wstring Text() const {
        wchar_t text[16];
        std::swprintf(text, 16, L"%u.%u.%u.%u", a, b, c, d);
        return text;
    }
};

// "127.41.8.12,127.41.8.13": the loopback addresses of the rack's cards.
std::vector<Address> AddressesOf(const char* list) {
    std::vector<Address> addresses;
    for (const char* at = list; *at;) {
        Address address{};
        int used = 0;
        if (std::sscanf(at, "%u.%u.%u.%u%n", &address.a, &address.b, &address.c, &address.d, &used) != 4)
            break;
        addresses.push_back(address);
        at += used;
        if (*at == ',')
            ++at;
    }
    return addresses;
}

// A cell of a list view in another process: the item and its text go through that process's memory.
std::wstring CellOf(HANDLE process, HWND list, int row, int column) {
    constexpr std::size_t kChars = 256;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t),
                                  MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote)
        return L"(no memory in the program)";
    LVITEMW item{};
    item.iSubItem = column;
    item.cchTextMax = static_cast<int>(kChars);
    item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(LVITEMW));
    std::vector<wchar_t> text(kChars, L'\0');
    DWORD_PTR length = 0;
    if (WriteProcessMemory(process, remote, &item, sizeof item, nullptr) &&
        SendMessageTimeoutW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                            reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 2000, &length))
        ReadProcessMemory(process, item.pszText, text.data(), (kChars - 1) * sizeof(wchar_t), nullptr);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return text.data();
}

int RowCount(HWND list) {
    DWORD_PTR count = 0;
    SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
    return static_cast<int>(count);
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

TEST_F(ProgramUnderWine, RealPortRackReadsEveryCardWithF5) {
    const char* rack = std::getenv(kRackVariable);
    if (!rack || !*rack)
        GTEST_SKIP() << kRackVariable
                     << " names no simulated cards (scripts/test.sh starts two on 127.41.8.12 and .13)";
    const std::vector<Address> cards = AddressesOf(rack);
    ASSERT_EQ(cards.size(), 2u) << rack;
    std::string file = "mac,ip\r\n";
    for (const Address& card : cards) {
        ASSERT_EQ(card.a, 127u) << "the cards must be on loopback";
        char line[64];
        std::snprintf(line, sizeof line, "02:00:%02x:%02x:%02x:%02x,%u.%u.%u.%u\r\n", card.a, card.b, card.c,
                      card.d, card.a, card.b, card.c, card.d);
        file += line;
    }
    wchar_t folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring path = std::wstring(folder) + L"vx418_wine_rack.csv";
    FILE* out = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    ASSERT_EQ(std::fclose(out), 0);

    ASSERT_TRUE(StartProgram(L"--cards \"" + path + L"\""));
    const HWND window = WaitForWindow(kRackClass, kRackTitle);
    ASSERT_NE(window, nullptr) << "the rack window never appeared or was never shown";
    const HWND list = FindWindowExW(window, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_NE(list, nullptr);
    // The file is loaded once the window shows.
    ASSERT_TRUE(WaitFor([&] { return RowCount(list) == 2; }, 10000)) << RowCount(list) << " rows";
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(CellOf(process.hProcess, list, row, kIpColumn),
                  cards[static_cast<std::size_t>(row)].Text());

    // Tab goes from the table to its message pane, then to the buttons, each named by its text.
    const HWND pane = GetNextDlgTabItem(window, list, FALSE);
    EXPECT_EQ(ClassOf(pane), L"Edit");
    EXPECT_EQ(TextOf(GetNextDlgTabItem(window, pane, FALSE)), L"Read (F5)");
    int buttons = 0;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (ClassOf(child) == L"Button") {
            ++buttons;
            EXPECT_FALSE(TextOf(child).empty());
        }
    EXPECT_EQ(buttons, static_cast<int>(std::size(kRackActionTable)));

    // F5 in the table, which has the focus as the window opens.
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    ASSERT_TRUE(WaitFor([&] { return FocusWindow(thread) == list; }, 5000)) << "the table has no focus";
    Key(thread, VK_F5);
    const auto settled = [&] {
        for (int row = 0; row < 2; ++row)
            if (CellOf(process.hProcess, list, row, kStateColumn) != L"done")
                return false;
        return true;
    };
    EXPECT_TRUE(WaitFor(settled, 30000)) << Printable(CellOf(process.hProcess, list, 0, kStateColumn)) << ", "
                                         << Printable(CellOf(process.hProcess, list, 1, kStateColumn));
    for (int row = 0; row < 2; ++row) {
        const Address& card = cards[static_cast<std::size_t>(row)];
        const std::wstring firmware = CellOf(process.hProcess, list, row, kFirmwareColumn);
        EXPECT_EQ(firmware.rfind(kFirmwareVersion, 0), 0u) << "row " << row << ": " << Printable(firmware);
        // The simulator gives each card the serial VX418-bbbccc-ddd of its address.
        wchar_t serial[32];
        std::swprintf(serial, 32, L"VX418-%03u%03u-%03u", card.b, card.c, card.d);
        EXPECT_EQ(CellOf(process.hProcess, list, row, kSerialColumn), serial) << "row " << row;
    }

    if (const char* picture = std::getenv("VX418_RACK_SCREENSHOT")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(SaveWindowPicture(window, picture));
    }

    // Closing with no card running asks nothing.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0) << "the program did not end";
    DeleteFileW(path.c_str());
}

} // namespace
