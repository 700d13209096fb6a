// vx418utility: the card service tool's entry point.
#include "app/qt/rack_app.h"
#include "app/qt/vx418app.h"
#include "app/rack_window.h"
#include "app/start_options.h"
#include "link/text.h"
#include "vx418_version.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kNoDisplay =
    "vx418utility: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n";
const char* const kHelp =
    "Usage: vx418utility [--mac MAC] [--ip ADDRESS]\n"
    "       vx418utility --cards [FILE] [--ledger FILE | --no-ledger]\n"
    "       vx418utility --help | --version\n"
    "The VX-418 service dialog: type the card's MAC and IP address and press CONNECT.\n"
    "\n"
    "  --mac MAC      the MAC address the dialog starts with (02:11:22:33:44:55 if not given);\n"
    "                 a shorter text is completed with zeros: 02:11:22 is 02:11:22:00:00:00\n"
    "  --ip ADDRESS   the IP address the dialog starts with (192.168.1.10 if not given)\n"
    "  --cards [FILE] the rack window in place of the dialog, with the cards of FILE (the CSV\n"
    "                 of vx418ctl --cards) or an empty table\n"
    "  --ledger FILE  the rack window keeps each card's record in FILE and shows each\n"
    "                 card's last known state from it (default: $VX418_LEDGER, else\n"
    "                 $XDG_DATA_HOME/vx418utility/ledger.sqlite)\n"
    "  --no-ledger    the rack window keeps no record and shows none\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Nothing is sent to the card before CONNECT. A malformed value is refused (exit 2).\n"
    "vx418ctl does the same from the command line.\n";
const char* const kRefused = "vx418utility: %s\nTry 'vx418utility --help'.\n";

// Tells whether Qt has a platform to start on; a variable set to an empty value counts as not set.
// QT_QPA_PLATFORM counts too, because a platform such as offscreen needs no display. The test has
// to come before QApplication is built, since Qt aborts the process when no platform plugin can
// start.
bool HasDisplay() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Each byte of a word stands for one character: a malformed value is then quoted byte for byte.
std::wstring WordOf(const char* bytes) {
    std::wstring word;
    // The step through unsigned char keeps bytes from 0x80 up positive: 0xE9 becomes the character
    // 0xE9, where a signed char would give a negative value.
    for (const char* at = bytes; *at != '\0'; ++at)
        word += static_cast<wchar_t>(static_cast<unsigned char>(*at));
    return word;
}

// The refusal is ASCII: QuotedWord escapes every other character.
std::string Ascii(const std::wstring& text) {
    std::string ascii;
    for (wchar_t ch : text)
        ascii += ch < 0x80 ? static_cast<char>(ch) : '?';
    return ascii;
}

} // namespace

int main(int argc, char** argv) {
    // The program takes its own options only, not even Qt's.
    std::vector<std::wstring> words;
    for (int i = 1; i < argc; ++i)
        words.push_back(WordOf(argv[i]));
    const StartOptions options = ParseStartOptions(words);
    switch (options.action) {
    case StartAction::Version:
        std::printf("vx418utility %s\n", VX418_VERSION);
        return 0;
    case StartAction::Help:
        std::fputs(kHelp, stdout);
        return 0;
    case StartAction::Refuse:
        std::fprintf(stderr, kRefused, Ascii(options.error).c_str());
        return 2;
    case StartAction::Run:
        break;
    }
    if (!HasDisplay()) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(qtArgc, qtArgv);
    std::setlocale(LC_ALL, "");
    if (options.rack) {
        // The paths' bytes as given, read in the locale's encoding, which is set now.
        const auto bytes = [](const std::wstring& word) {
            std::string path;
            for (wchar_t ch : word)
                path += static_cast<char>(ch);
            return path;
        };
        RackSettings settings;
        settings.ledger = ChooseLedger(bytes(options.ledgerFile), options.noLedger);
        if (options.cardsFile.empty())
            return RunRackWindow(std::nullopt, settings);
        return RunRackWindow(Widen(bytes(options.cardsFile)), settings);
    }
    theApp.m_strStartMac = options.mac;
    theApp.m_strStartIp = options.ip;
    theApp.InitInstance();
    return 0;
}
