// vx418utility: the card service tool's entry point.
#include "app/qt/vx418app.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const kNoDisplay =
    "vx418utility: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n";

bool HasDisplay() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    if (!HasDisplay()) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    // The program takes no command-line options, not even Qt's own.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(qtArgc, qtArgv);
    std::setlocale(LC_ALL, "");
    theApp.InitInstance();
    return 0;
}
