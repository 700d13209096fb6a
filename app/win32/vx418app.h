// The application object on Windows: creates the main dialog on its native
// window, runs it modally and lets the program end when it closes.
#pragma once

class vx418app {
public:
    // Runs the whole program's dialog; always false (there is nothing to run after it).
    bool InitInstance();
};

extern vx418app theApp;
