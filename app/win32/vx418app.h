// The application object on Windows: creates the main dialog on its native
// window, runs it modally and lets the program end when it closes.
#pragma once

#include <string>

class vx418app {
public:
    // Runs the whole program's dialog; always false (there is nothing to run after it).
    bool InitInstance();

    // The connection row's start values from the command line; empty: the dialog's defaults.
    std::wstring m_strStartMac;
    std::wstring m_strStartIp;
};

extern vx418app theApp;
