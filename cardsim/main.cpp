// vx418-cardsim: simulated VX-418 cards on UDP, for demos, tests and practice: one card,
// or a whole rack served by one process.

#include "cardsim/card_simulator.h"
#include "link/ip_text.h"
#include "vx418_version.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Turns a command line into running simulated cards and keeps them up until a signal comes.
// Parsing only gathers and checks values in one CommandLine. The cards are built afterwards,
// because a state file has to be loaded between the defaults and the options that override it. The
// finished options are then moved into one simulator that serves every card. The open-file limit
// and the signal mask must be set before the simulator starts. Helpers report failure through a
// text or a false result, and main alone prints it and picks the exit code.
constexpr const char* PROGRAM = "vx418-cardsim";
// Defaults and limits in this text are typed by hand and follow no constant: the 60 of
// --reorder-ms is DEFAULT_REORDER_MS and the 4096 is MAX_CARDS, so a change there needs one here
// too. main prints the scenario format directly after it, which is why the text ends with an empty
// line and says "format below".
constexpr const char* TEXT_USAGE =
    "Usage: vx418-cardsim [options]\n"
    "Simulates a VX-418 card's bootloader on UDP: it answers every command line\n"
    "from the address it is bound to, one line per datagram. One process can serve\n"
    "a whole rack: one card per address, each with its own identity, settings,\n"
    "flash and state file.\n"
    "\n"
    "Network:\n"
    "  --address A            IPv4 address of a card (default 127.41.8.10); repeat it\n"
    "                         for more cards\n"
    "  --addresses A-B        one card on every address from A to B, both included\n"
    "                         (127.41.9.1-127.41.9.254); may be repeated and mixed\n"
    "                         with --address; at most 4096 cards in all\n"
    "  --port P               UDP port of every card (default 41825; 0 lets the system\n"
    "                         pick one for each)\n"
    "Lossy network (seeded: the same seed and traffic meet the same fate):\n"
    "  --loss P               share of datagrams lost each way (0.001, 1/1000 or 0.1%)\n"
    "  --duplicate P          share delivered twice\n"
    "  --reorder P            share held back --reorder-ms (default 60), so later ones pass\n"
    "  --delay MS             delay added to every datagram\n"
    "  --jitter MS            and up to MS more at random\n"
    "                         each of these also as --NAME-in (datagrams the card\n"
    "                         receives) and --NAME-out (datagrams it sends)\n"
    "  --seed N               seed of the losses (default 1)\n"
    "  --lossy-card A         only the card at A has the lossy path; may be repeated\n"
    "  --data-takes-every-line  while \"W\" data are due, take every line as data (the\n"
    "                         other card behaviour; by default a line that is neither a\n"
    "                         data line nor a number ends the transfer and is a command)\n"
    "Files:\n"
    "  --state FILE           (one card) keep flash, settings and identity in FILE:\n"
    "                         loaded at start when it exists, saved after each change\n"
    "                         (just after the answer, at most every 250 ms, always\n"
    "                         whole: a new file renamed over the old) and on exit;\n"
    "                         options below override what it holds\n"
    "  --state-dir DIR        the same for every card, in DIR/<address>.state (DIR is\n"
    "                         made when missing)\n"
    "  --scenario FILE        faults to inject (format below)\n"
    "  --log FILE             write every datagram with a time stamp to FILE\n"
    "Identity:\n"
    "  --part-id N            answer of \"J\" (default 4026653232; 0x... accepted)\n"
    "  --boot-version A.B     answer of \"K\": the card sends B then A (default 2.7)\n"
    "  --bootloader2 TEXT     answer of \"* B\" (default 1.4)\n"
    "  --firmware-version T   answer of \"* V\" (default 3.1.0)\n"
    "  --firmware-date TEXT   answer of \"* D\" (default 2026-11-02)\n"
    "  --hardware-version T   answer of \"* U\" (default 2)\n"
    "Settings block (at 0x20040000):\n"
    "  --settings-hex HEX     all 128 bytes as 256 hexadecimal digits\n"
    "  --serial TEXT          serial number, at most 19 characters (default VX418-000123-001)\n"
    "  --mac M                MAC address aa:bb:cc:dd:ee:ff (default 02:11:22:33:44:55)\n"
    "  --ip A                 IP address (default 192.168.1.10)\n"
    "  --mask M               subnet mask (default 255.255.255.0)\n"
    "  The serial, MAC, IP and mask are values stored in the simulated card only.\n"
    "\n"
    "Several cards: unless given, each card's serial (VX418-bbbccc-ddd), MAC\n"
    "(02:00:aa:bb:cc:dd, in hexadecimal) and stored IP come from its address a.b.c.d;\n"
    "the identity and settings options above apply to every card. A scenario applies\n"
    "to every card, each counting its own commands; --log records every card.\n"
    "\n"
    "  --help                 show this text\n"
    "  --version              show the program's version\n"
    "\n"
    "Runs until SIGINT or SIGTERM. Exit codes: 0 done, 1 could not start (address or port\n"
    "not available), 2 bad options or unreadable scenario or state file.\n"
    "\n";
constexpr const char* TEXT_TRY_HELP = "Try 'vx418-cardsim --help'.";
constexpr const char* TEXT_UNKNOWN_OPTION = "unknown option";
constexpr const char* TEXT_MISSING_VALUE = "missing value for";
constexpr const char* TEXT_BAD_VALUE = "bad value for";
constexpr const char* TEXT_LISTENING = "card listening on";
constexpr const char* TEXT_STOPPED = "stopped";
constexpr const char* TEXT_STATE_SAVED = "state saved to";
constexpr const char* TEXT_STATES_SAVED = "states saved in";
constexpr const char* TEXT_ONE_STATE_FILE = "--state keeps one card; with several, use --state-dir";
constexpr const char* TEXT_STATE_AND_DIR = "--state and --state-dir exclude each other";
constexpr const char* TEXT_TWICE = "address given twice:";
constexpr const char* TEXT_TOO_MANY = "too many cards; at most";
constexpr const char* TEXT_NO_STATE_DIR = "cannot make the state folder";
constexpr const char* TEXT_LAST_ERROR = "last error:";

constexpr int EXIT_OK = 0;
constexpr int EXIT_START_FAILED = 1;
constexpr int EXIT_BAD_OPTIONS = 2;
constexpr std::size_t MAX_CARDS = 4096;
constexpr const char* STATE_SUFFIX = ".state";

// What the options said, not yet applied. The optional fields tell "not given" from "given", so
// that BuildCardState replaces a value from the state file only when its option was really on the
// line. The addresses may be empty after parsing; BuildCards then puts the default one in, so
// later code can count on at least one.
struct CommandLine {
    cardsim::CardSimulatorOptions options;
    std::vector<std::string> addresses; // the cards, in the order given; none: the default one
    std::string stateDir;
    std::optional<std::uint32_t> partId;
    std::optional<std::pair<int, int>> bootVersion; // first, second as "K" sends them
    std::optional<std::string> bootloader2, firmwareVersion, firmwareDate, hardwareVersion;
    std::optional<std::string> settingsHex, serial, mac, ip, mask;
    bool help = false;
    bool version = false;
};

// Reads decimal, or hexadecimal after 0x, and accepts only when the whole text is used up: "0x10"
// gives 16, "12a" fails. A bare "0x" is too short for the prefix rule, is read as decimal 0 and
// fails on the x left over. Signs, spaces and numbers too large for the type are refused by
// from_chars. The value may already be written when the limit refuses it, so callers use it only
// after true.
bool ParseUnsigned(std::string_view text, unsigned long long limit, unsigned long long& value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value <= limit;
}

// The parts are stored in the order the card sends them, the reverse of how they are written:
// "2.7" becomes the pair (7, 2). Text after the first dot must be one number, so "2." and "2.7.1"
// both fail. The limit of 1000000 keeps both casts to int within range.
bool ParseBootVersion(std::string_view text, std::pair<int, int>& version) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return false;
    unsigned long long shown = 0, after = 0;
    if (!ParseUnsigned(text.substr(0, dot), 1000000, shown) ||
        !ParseUnsigned(text.substr(dot + 1), 1000000, after))
        return false;
    version = {static_cast<int>(after), static_cast<int>(shown)};
    return true;
}

// A share as 0.001, 1/1000 or 0.1%.
bool ParseShare(std::string_view text, double& share) {
    // strtod needs text that ends in a zero byte, which a string_view does not promise, hence the
    // copy.
    const std::string s(text);
    if (s.empty())
        return false;
    char* end = nullptr;
    const std::size_t slash = s.find('/');
    // With a slash both sides must be whole unsigned numbers and the lower one not 0, so "1/1000"
    // gives 0.001 and "1/10%" is refused.
    if (slash != std::string::npos) {
        unsigned long long top = 0, bottom = 0;
        if (!ParseUnsigned(text.substr(0, slash), ~0ull, top) ||
            !ParseUnsigned(text.substr(slash + 1), ~0ull, bottom) || bottom == 0)
            return false;
        share = static_cast<double>(top) / static_cast<double>(bottom);
    } else {
        share = std::strtod(s.c_str(), &end);
        if (end == s.c_str())
            return false;
        // The percent sign is stepped over here so that the test below still refuses whatever
        // follows it: "0.1%" gives 0.001, "0.1%x" fails.
        if (*end == '%') {
            share /= 100;
            ++end;
        }
        if (*end != '\0')
            return false;
    }
    // strtod also reads "nan", "inf" and negative numbers. They end here, since a NaN fails both
    // comparisons; so does a fraction above one such as 3/2.
    return share >= 0 && share <= 1;
}

// --loss, --duplicate, --reorder, --delay, --jitter and their -in and -out forms.
const char* const PATH_OPTIONS[] = {"--loss", "--duplicate", "--reorder", "--delay", "--jitter"};

// Compares whole names rather than beginnings, so "--reorder-ms", which sets a single time for
// both directions, does not count as a form of "--reorder".
bool IsPathOption(const std::string& name) {
    for (const char* option : PATH_OPTIONS) {
        const std::string base = option;
        if (name == base || name == base + "-in" || name == base + "-out")
            return true;
    }
    return false;
}

// The suffix picks the direction as the card sees it: -in is the toCard path, -out the fromCard
// path, and no suffix sets both. Options act in the order given, so "--loss 0.1 --loss-in 0.2"
// leaves 0.2 towards the card and 0.1 from it, while the reverse order leaves 0.1 on both.
bool SetPathOption(const std::string& name, const std::string& text, cardsim::LinkFaults& faults) {
    const bool in = name.size() > 3 && name.compare(name.size() - 3, 3, "-in") == 0;
    const bool out = name.size() > 4 && name.compare(name.size() - 4, 4, "-out") == 0;
    const std::string base = in    ? name.substr(0, name.size() - 3)
                             : out ? name.substr(0, name.size() - 4)
                                   : name;
    std::vector<cardsim::PathFaults*> paths;
    if (!out)
        paths.push_back(&faults.toCard);
    if (!in)
        paths.push_back(&faults.fromCard);
    double share = 0;
    unsigned long long ms = 0;
    const bool isMs = base == "--delay" || base == "--jitter";
    // The value is checked before either path is touched, so a refused one leaves the faults as
    // they were. Times are capped at LINK_FAULTS_MAX_MS, which also makes the later cast to int
    // fit.
    if (isMs ? !ParseUnsigned(text, cardsim::LINK_FAULTS_MAX_MS, ms) : !ParseShare(text, share))
        return false;
    for (cardsim::PathFaults* path : paths) {
        if (base == "--loss")
            path->loss = share;
        else if (base == "--duplicate")
            path->duplicate = share;
        else if (base == "--reorder")
            path->reorder = share;
        else if (base == "--delay")
            path->delayMs = static_cast<int>(ms);
        else
            path->jitterMs = static_cast<int>(ms);
    }
    return true;
}

// a.b.c.d, so that one address always reads the same.
std::string DottedText(std::uint32_t a) {
    // The first part of the address sits in the top byte: 0x7F29080A reads 127.41.8.10.
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// Returns an empty text on success, else the message.
std::string ParseArguments(int argc, char** argv, CommandLine& line) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> inlineValue;
        // Splits "--name=value" at the first equals sign, so the value may hold more of them:
        // "--log=a=b" names the file "a=b". The value has to be copied out before the resize cuts
        // it off the name.
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "--help" || name == "-h") {
            line.help = true;
            continue;
        }
        if (name == "--data-takes-every-line" && !inlineValue) {
            line.options.dataTakesEveryLine = true;
            continue;
        }
        if (name == "--version" && !inlineValue) {
            line.version = true;
            continue;
        }
        // Takes the text after the equals sign or else the next argument, moving i past it so that
        // the loop does not read it as an option. False means that the line ended where a value
        // was due.
        auto value = [&](std::string& out) -> bool {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        // Every option that takes a value must be listed here and also have its branch below. A
        // name that is listed but has no branch falls into the last else, where it is handled as
        // --mask.
        static const char* const KNOWN[] = {
            "--address",
            "--addresses",
            "--port",
            "--state",
            "--state-dir",
            "--scenario",
            "--log",
            "--part-id",
            "--boot-version",
            "--bootloader2",
            "--firmware-version",
            "--firmware-date",
            "--hardware-version",
            "--serial",
            "--mac",
            "--ip",
            "--mask",
            "--settings-hex",
            "--loss",
            "--loss-in",
            "--loss-out",
            "--duplicate",
            "--duplicate-in",
            "--duplicate-out",
            "--reorder",
            "--reorder-in",
            "--reorder-out",
            "--delay",
            "--delay-in",
            "--delay-out",
            "--jitter",
            "--jitter-in",
            "--jitter-out",
            "--reorder-ms",
            "--seed",
            "--lossy-card",
        };
        bool known = false;
        for (const char* k : KNOWN)
            known = known || name == k;
        if (!known)
            return std::string(TEXT_UNKNOWN_OPTION) + " '" + name + "'";
        std::string text;
        if (!value(text))
            return std::string(TEXT_MISSING_VALUE) + " " + name;
        std::string bad = std::string(TEXT_BAD_VALUE) + " " + name + ": '" + text + "'";

        cardsim::CardSimulatorOptions& o = line.options;
        std::uint32_t address = 0;
        unsigned long long number = 0;
        if (name == "--address") {
            if (!ParseIpv4(text, address))
                return bad;
            // Stored in the rebuilt form, not as typed, because the search for duplicates below
            // and the names of state files compare and use this text.
            line.addresses.push_back(DottedText(address));
        } else if (name == "--seed") {
            if (!ParseUnsigned(text, ~0ull, number))
                return bad;
            o.linkFaults.seed = number;
        } else if (name == "--lossy-card") {
            if (!ParseIpv4(text, address))
                return bad;
            o.linkFaults.cards.push_back(DottedText(address));
        } else if (name == "--reorder-ms") {
            if (!ParseUnsigned(text, cardsim::LINK_FAULTS_MAX_MS, number))
                return bad;
            o.linkFaults.reorderMs = static_cast<int>(number);
        } else if (IsPathOption(name)) {
            if (!SetPathOption(name, text, o.linkFaults))
                return bad;
        } else if (name == "--addresses") {
            const std::size_t dash = text.find('-');
            std::uint32_t last = 0;
            if (dash == std::string::npos || !ParseIpv4(text.substr(0, dash), address) ||
                !ParseIpv4(text.substr(dash + 1), last) || last < address)
                return bad;
            // The difference is one less than the number of cards, hence >=: with 4090 cards
            // already listed 6 places are left, so a range of 6 (difference 5) passes and one of 7
            // is refused. Adding one instead would wrap to 0 for the full address range. The min
            // keeps the subtraction from wrapping when single addresses have already passed the
            // limit. Testing before the loop keeps a huge range from filling memory first.
            if (last - address >= MAX_CARDS - std::min(line.addresses.size(), MAX_CARDS))
                return std::string(TEXT_TOO_MANY) + " " + std::to_string(MAX_CARDS);
            for (std::uint32_t a = address;; ++a) {
                line.addresses.push_back(DottedText(a));
                if (a == last)
                    break;
            }
        } else if (name == "--state-dir") {
            line.stateDir = text;
        } else if (name == "--port") {
            if (!ParseUnsigned(text, 65535, number) || text.rfind("0x", 0) == 0)
                return bad;
            o.port = static_cast<std::uint16_t>(number);
        } else if (name == "--state") {
            o.stateFile = text;
        } else if (name == "--scenario") {
            o.scenarioFile = text;
        } else if (name == "--log") {
            o.logFile = text;
        } else if (name == "--part-id") {
            if (!ParseUnsigned(text, 0xFFFFFFFFull, number))
                return bad;
            line.partId = static_cast<std::uint32_t>(number);
        } else if (name == "--boot-version") {
            std::pair<int, int> version;
            if (!ParseBootVersion(text, version))
                return bad;
            line.bootVersion = version;
        } else if (name == "--bootloader2") {
            line.bootloader2 = text;
        } else if (name == "--firmware-version") {
            line.firmwareVersion = text;
        } else if (name == "--firmware-date") {
            line.firmwareDate = text;
        } else if (name == "--hardware-version") {
            line.hardwareVersion = text;
        } else {
            // Settings: checked here so that a bad value is reported before anything starts.
            cardsim::SettingsBytes probe{};
            const bool ok = name == "--settings-hex" ? cardsim::SettingsFromHex(text, probe)
                            : name == "--serial"     ? cardsim::SetSettingsSerial(probe, text)
                            : name == "--mac"        ? cardsim::SetSettingsMac(probe, text)
                                                     : cardsim::SetSettingsIp(probe, text);
            if (!ok)
                return bad;
            (name == "--settings-hex" ? line.settingsHex
             : name == "--serial"     ? line.serial
             : name == "--mac"        ? line.mac
             : name == "--ip"         ? line.ip
                                      : line.mask) = text;
        }
    }
    // Single --address options are not counted as they come in, so the total is checked once more
    // here.
    if (line.addresses.size() > MAX_CARDS)
        return std::string(TEXT_TOO_MANY) + " " + std::to_string(MAX_CARDS);
    std::set<std::string> seen;
    for (const std::string& address : line.addresses) {
        if (!seen.insert(address).second)
            return std::string(TEXT_TWICE) + " " + address;
    }
    if (!line.options.stateFile.empty() && !line.stateDir.empty())
        return TEXT_STATE_AND_DIR;
    // Without a state folder BuildCards gives every card the same file name, so several cards
    // would share one file.
    if (!line.options.stateFile.empty() && line.addresses.size() > 1)
        return TEXT_ONE_STATE_FILE;
    return {};
}

// Defaults (for a rack, from the card's address), then the state file, then what the command
// line says.
bool BuildCardState(const CommandLine& line, const std::string& address, const std::string& stateFile,
                    cardsim::CardState& state, std::string& error) {
    // Only a rack takes values from the addresses; a single card keeps the general defaults even
    // when its address was given.
    if (line.addresses.size() > 1)
        cardsim::RackCardState(address, state);
    // A file that does not exist is no error: the card starts from the values set so far, as on a
    // first run. One that exists but cannot be loaded stops the start with the loader's message.
    if (!stateFile.empty() && cardsim::StateFileExists(stateFile) &&
        !cardsim::LoadStateFile(stateFile, state, error))
        return false;

    cardsim::CardIdentity& id = state.identity;
    if (line.partId)
        id.partId = *line.partId;
    if (line.bootVersion) {
        id.bootFirst = line.bootVersion->first;
        id.bootSecond = line.bootVersion->second;
    }
    if (line.bootloader2)
        id.bootloader2 = *line.bootloader2;
    if (line.firmwareVersion)
        id.firmwareVersion = *line.firmwareVersion;
    if (line.firmwareDate)
        id.firmwareDate = *line.firmwareDate;
    if (line.hardwareVersion)
        id.hardwareVersion = *line.hardwareVersion;
    // The whole block goes in before the single fields, whatever their order on the command line.
    // The other way round it would overwrite the serial, MAC, IP and mask just set.
    if (line.settingsHex)
        cardsim::SettingsFromHex(*line.settingsHex, state.settings);
    if (line.serial)
        cardsim::SetSettingsSerial(state.settings, *line.serial);
    if (line.mac)
        cardsim::SetSettingsMac(state.settings, *line.mac);
    if (line.ip)
        cardsim::SetSettingsIp(state.settings, *line.ip);
    if (line.mask)
        cardsim::SetSettingsMask(state.settings, *line.mask);
    return true;
}

std::string StateFileIn(const std::string& dir, const std::string& address) {
    return (std::filesystem::path(dir) / (address + STATE_SUFFIX)).string();
}

// Every card's starting state into the options.
bool BuildCards(CommandLine& line, std::string& error) {
    cardsim::CardSimulatorOptions& o = line.options;
    if (line.addresses.empty())
        line.addresses.push_back(o.address);
    // A folder that is already there counts as success. It is made before any card is built, so a
    // folder that cannot be made is reported at once.
    if (!line.stateDir.empty()) {
        std::error_code failed;
        std::filesystem::create_directories(line.stateDir, failed);
        if (failed) {
            error = std::string(TEXT_NO_STATE_DIR) + " " + line.stateDir + ": " + failed.message();
            return false;
        }
    }
    // BuildCardState has read the files by the time the simulator gets these options. Loading them
    // again would put the stored values back over those from the command line.
    o.loadState = false;
    o.moreCards.clear();
    // Copied before the loop because the first card's finished state is moved into o.initial.
    // Taking the defaults from there later would hand the first card's serial and stored data to
    // the others.
    const cardsim::CardState defaults = o.initial;
    for (std::size_t i = 0; i < line.addresses.size(); ++i) {
        const std::string& address = line.addresses[i];
        const std::string file = line.stateDir.empty() ? o.stateFile : StateFileIn(line.stateDir, address);
        cardsim::CardState state = defaults;
        if (!BuildCardState(line, address, file, state, error))
            return false;
        // The options themselves describe the first card and moreCards the rest, so a single card
        // leaves moreCards empty.
        if (i == 0) {
            o.address = address;
            o.stateFile = file;
            o.initial = std::move(state);
        } else {
            o.moreCards.push_back({address, file, std::move(state)});
        }
    }
    return true;
}

// Each card holds a socket: the limit of open files is raised as far as the system allows.
void AllowFilesFor(std::size_t cards) {
    // Best effort: when the limit cannot be read or raised the program goes on, and a shortage
    // shows up only when the sockets are opened.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // The 64 are room for files other than the cards' sockets. With 4096 cards 4160 are wanted; a
    // soft limit of 1024 under a hard one of 4096 is raised to 4096. A limit that is already high
    // enough is left alone, never lowered.
    const rlim_t wanted = static_cast<rlim_t>(cards) + 64;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int main(int argc, char** argv) {
    CommandLine line;
    // --version prints the version whatever else the line holds, an option's malformed or missing
    // value or an unknown option included.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--version") {
            std::printf("%s %s\n", PROGRAM, VX418_VERSION);
            return EXIT_OK;
        }
    const std::string problem = ParseArguments(argc, argv, line);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n%s\n", PROGRAM, problem.c_str(), TEXT_TRY_HELP);
        return EXIT_BAD_OPTIONS;
    }
    if (line.version) {
        std::printf("%s %s\n", PROGRAM, VX418_VERSION);
        return EXIT_OK;
    }
    // Answered only once the whole line has parsed, so "--help" next to an unknown option reports
    // that option and exits with 2. It still comes before any file is read or folder made.
    if (line.help) {
        std::fputs(TEXT_USAGE, stdout);
        std::fputs(cardsim::SCENARIO_FORMAT_HELP, stdout);
        return EXIT_OK;
    }
    // Files named by options are read now, so that bad content counts as a bad option.
    std::string error;
    if (!line.options.scenarioFile.empty()) {
        if (!cardsim::LoadScenarioFile(line.options.scenarioFile, line.options.scenario, error)) {
            std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
            return EXIT_BAD_OPTIONS;
        }
        // The scenario is now held in the options, and with the name cleared there is no file left
        // to read a second time.
        line.options.scenarioFile.clear();
    }
    if (!BuildCards(line, error)) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return EXIT_BAD_OPTIONS;
    }
    // Has to come after BuildCards, which settles the number of cards, and before Start, which
    // needs the sockets.
    AllowFilesFor(line.addresses.size());

    // The serving thread inherits this mask, so the signals reach only sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // sigwait needs its signals blocked beforehand. One that arrives while the cards are still
    // starting stays pending and ends the program as soon as sigwait is reached, instead of
    // killing it halfway.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Nobody reads the in-memory records of the program: the log goes to its file only.
    line.options.keptRecords = 0;
    // Copied because the options are moved away on the next line. The addresses and the state
    // folder are not part of the options and stay usable in line.
    const std::string stateFile = line.options.stateFile;
    cardsim::CardSimulator simulator(std::move(line.options));
    if (simulator.Start(error) != 0) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return EXIT_START_FAILED;
    }
    for (std::size_t i = 0; i < simulator.CardCount(); ++i)
        std::printf("%s: %s %s:%u (UDP)\n", PROGRAM, TEXT_LISTENING, simulator.Address(i).c_str(),
                    static_cast<unsigned>(simulator.Port(i)));
    // Output to a pipe or file is buffered in large blocks, so without the flush a script waiting
    // for these lines would see nothing while the cards run.
    std::fflush(stdout);

    int received = 0;
    // Which of the two signals came makes no difference; the number is fetched only because
    // sigwait demands a place for it.
    sigwait(&signals, &received);

    // Stopped before the reports below, so that the last error and the check for the state file
    // reflect the finished run.
    simulator.Stop();
    std::printf("%s: %s\n", PROGRAM, TEXT_STOPPED);
    // An error during the run is reported but does not change the exit code, which stays 0 after
    // an orderly stop.
    if (const std::string last = simulator.LastError(); !last.empty())
        std::fprintf(stderr, "%s: %s %s\n", PROGRAM, TEXT_LAST_ERROR, last.c_str());
    // The folder is tested first because with --state-dir the copied name is also set, to the
    // first card's file, and would otherwise be reported as the only one.
    if (!line.stateDir.empty())
        std::printf("%s: %s %s\n", PROGRAM, TEXT_STATES_SAVED, line.stateDir.c_str());
    else if (!stateFile.empty() && cardsim::StateFileExists(stateFile))
        std::printf("%s: %s %s\n", PROGRAM, TEXT_STATE_SAVED, stateFile.c_str());
    return EXIT_OK;
}
