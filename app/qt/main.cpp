// vx418utility: the card service tool's entry point.
#include "app/qt/rack_app.h"
#include "app/qt/vx418app.h"
#include "link/text.h"
#include "vx418_version.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

const char* const kNoDisplay =
    "vx418utility: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n";
const char* const kHelp =
    "Usage: vx418utility [--help | --version | --cards [FILE]]\n"
    "The VX-418 service dialog: type the card's MAC and IP address and press CONNECT.\n"
    "--cards opens the rack window instead, with the cards of FILE (the CSV of\n"
    "vx418ctl --cards) or an empty table; vx418ctl does the same from the command line.\n";
const char* const kUnknownOption = "vx418utility: unknown option \"%s\"\nTry 'vx418utility --help'.\n";

bool HasDisplay() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    // The program takes only --help and --version, not even Qt's own options; a version request
    // wins over a help request, an unknown word over both.
    bool help = false, version = false, rack = false;
    const char* cardsFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cards") == 0) {
            rack = true;
            if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                cardsFile = argv[++i];
        } else if (std::strcmp(argv[i], "--version") == 0) {
            version = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            help = true;
        } else {
            std::fprintf(stderr, kUnknownOption, argv[i]);
            return 2;
        }
    }
    if (version || help) {
        if (version)
            std::printf("vx418utility %s\n", VX418_VERSION);
        else
            std::fputs(kHelp, stdout);
        return 0;
    }
    if (!HasDisplay()) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(qtArgc, qtArgv);
    std::setlocale(LC_ALL, "");
    if (rack) // the path in the locale's encoding, which is set now
        return RunRackWindow(cardsFile ? std::optional<std::wstring>(Widen(cardsFile)) : std::nullopt);
    theApp.InitInstance();
    return 0;
}
