// Tells whether a Windows test program runs under Wine, whose sockets differ from
// Windows' in ways a few tests meet (they skip there and say why).
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "app/win32/win32_api.h"
#endif

// Under Wine a UDP socket bound to a loopback address is bound to the loopback interface: all
// that it sends leaves from 127.0.0.1, and it shares a port with a wildcard socket on its own
// terms (it takes the datagrams meant for the other one).
inline constexpr const char* kWineSocketsSkip =
    "Wine binds a UDP socket to its interface, not to its address: a second sender on loopback and "
    "two sockets on one port cannot be told apart there (the Linux build runs this test)";

// Wine's IP Helper also answers CreateIpNetEntry and DeleteIpNetEntry with success without
// touching the host's neighbour table. The Windows tests bind their cards on loopback, where the
// link makes no entry at all; the ARP binding itself is proven by the Linux netns tests.

inline bool RunningUnderWine() {
#if defined(_WIN32)
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
