// The main dialog's template: caption, size, every control with its position in
// dialog units, and the tab order. Both window layers build the window from it.
#pragma once

#include <array>

namespace dlgres {

enum class Kind { PushButton, Edit, ReadOnlyEdit, Static, RightStatic, GroupBox, IpAddress, Progress };

struct Control {
    int id;
    Kind kind;
    const wchar_t* text;
    int x, y, w, h;
};

inline constexpr const wchar_t* kCaption = L"VX-418 Utility";
inline constexpr int kWidth = 277;
inline constexpr int kHeight = 220;
inline constexpr const wchar_t* kFontFace = L"MS Shell Dlg";
inline constexpr int kFontPoints = 8;

// Control ids.
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_CONNECT = 3;
inline constexpr int IDC_UPDATE_FIRMWARE = 4;
inline constexpr int IDC_RESET = 5;
inline constexpr int IDC_UPDATE_HARDWARE = 6;
inline constexpr int IDC_APPLY = 9;
inline constexpr int IDC_MAC = 1000;
inline constexpr int IDC_SET_SN = 1001;
inline constexpr int IDC_IP = 1002;
inline constexpr int IDC_SET_MAC = 1003;
inline constexpr int IDC_GRP_CARD = 1004;
inline constexpr int IDC_TXT_SERIAL = 1005;
inline constexpr int IDC_TXT_BOOTLOADER = 1006;
inline constexpr int IDC_TXT_FIRMWARE = 1007;
inline constexpr int IDC_STATUS = 1008;
inline constexpr int IDC_PROGRESS = 1009;
inline constexpr int IDC_SET_IP = 1010;
inline constexpr int IDC_SET_MASK = 1011;
inline constexpr int IDC_GRP_SETTINGS = 1012;
inline constexpr int IDC_LBL_SN = 1013;
inline constexpr int IDC_LBL_MAC = 1014;
inline constexpr int IDC_LBL_IP = 1015;
inline constexpr int IDC_LBL_MASK = 1016;
inline constexpr int IDC_TXT_HARDWARE = 1017;

// Template order: the order the controls are made in.
inline constexpr std::array<Control, 26> kControls{{
    {IDOK, Kind::PushButton, L"EXIT", 217, 168, 50, 12},
    {IDC_CONNECT, Kind::PushButton, L"CONNECT", 218, 7, 50, 12},
    {IDC_MAC, Kind::Edit, L"", 30, 7, 79, 12},
    {IDC_STATIC, Kind::Static, L"MAC", 9, 9, 16, 8},
    {IDC_IP, Kind::IpAddress, L"", 127, 7, 87, 12},
    {IDC_STATIC, Kind::Static, L"IP", 115, 9, 8, 8},
    {IDC_GRP_CARD, Kind::GroupBox, L"Static", 7, 25, 262, 63},
    {IDC_TXT_SERIAL, Kind::Static, L"S/N: VX418-000000-000   [PartID: 0xFFFFFFFF]", 90, 34, 174, 8},
    {IDC_TXT_BOOTLOADER, Kind::Static, L"Bootloader-1 ver.0.2   Bootloader-2 ver.0.0", 90, 42, 174, 8},
    {IDC_TXT_FIRMWARE, Kind::Static, L"Firmware version 0.0.0   [01.01.1999]", 90, 51, 174, 8},
    {IDC_UPDATE_FIRMWARE, Kind::PushButton, L"UPDATE FIRMWARE", 11, 71, 74, 12},
    {IDC_STATUS, Kind::ReadOnlyEdit, L"", 7, 200, 260, 13},
    {IDC_PROGRESS, Kind::Progress, L"", 7, 184, 260, 13},
    {IDC_SET_SN, Kind::Edit, L"", 34, 108, 87, 12},
    {IDC_SET_MAC, Kind::Edit, L"", 34, 122, 87, 12},
    {IDC_SET_IP, Kind::IpAddress, L"", 34, 135, 87, 12},
    {IDC_SET_MASK, Kind::IpAddress, L"", 34, 148, 87, 12},
    {IDC_APPLY, Kind::PushButton, L"APPLY", 217, 150, 50, 12},
    {IDC_GRP_SETTINGS, Kind::GroupBox, L"   Settings   ", 7, 90, 262, 76},
    {IDC_LBL_SN, Kind::RightStatic, L"SN", 20, 103, 10, 8},
    {IDC_LBL_MAC, Kind::RightStatic, L"MAC", 14, 117, 16, 8},
    {IDC_LBL_IP, Kind::RightStatic, L"IP", 22, 130, 8, 8},
    {IDC_LBL_MASK, Kind::RightStatic, L"MASK", 11, 143, 19, 8},
    {IDC_RESET, Kind::PushButton, L"RESET", 217, 71, 50, 12},
    {IDC_UPDATE_HARDWARE, Kind::PushButton, L"UPDATE HARDWARE", 87, 71, 74, 12},
    {IDC_TXT_HARDWARE, Kind::Static, L"Hardware version 0", 90, 60, 174, 8},
}};

// The tab order: the controls Tab moves through, in this order and round again; no other control
// is a tab stop (the status line is read-only text). EXIT, first, has the focus as the dialog
// opens, and CONNECT follows the MAC and IP fields it connects to.
inline constexpr std::array<int, 12> kTabOrder{{
    IDOK,
    IDC_MAC,
    IDC_IP,
    IDC_CONNECT,
    IDC_UPDATE_FIRMWARE,
    IDC_SET_SN,
    IDC_SET_MAC,
    IDC_SET_IP,
    IDC_SET_MASK,
    IDC_APPLY,
    IDC_RESET,
    IDC_UPDATE_HARDWARE,
}};

constexpr bool IsTabStop(int id) {
    for (int stop : kTabOrder)
        if (stop == id)
            return true;
    return false;
}

// The label beside each field: what a screen reader names the field by.
struct FieldLabel {
    int field;
    const wchar_t* label;
};
inline constexpr std::array<FieldLabel, 6> kFieldLabels{{
    {IDC_MAC, L"MAC"},
    {IDC_IP, L"IP"},
    {IDC_SET_SN, L"SN"},
    {IDC_SET_MAC, L"MAC"},
    {IDC_SET_IP, L"IP"},
    {IDC_SET_MASK, L"MASK"},
}};
// The names of the controls that have neither a text nor a label of their own.
inline constexpr const wchar_t* kStatusName = L"Status";
inline constexpr const wchar_t* kProgressName = L"Progress";

} // namespace dlgres
