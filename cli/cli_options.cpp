#include "cli/cli_options.h"

#include "link/ip_text.h"
#include "link/mac_text.h"
#include "link/serial_text.h"
#include "link/shown_text.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace {

const char* const kUnknownCommand = "unknown command \"%s\"";
const char* const kUnknownOption = "unknown option \"%s\"";
const char* const kSettingsNeedsWord = "\"settings\" needs \"get\" or \"set\"";
const char* const kMissingValue = "option %s needs a value";
const char* const kNoCommand = "no command given";
const char* const kBadMac =
    "%s \"%s\" is not a MAC address (six groups of two hex digits: 02:11:22:33:44:55)";
const char* const kBadIp = "%s \"%s\" is not an IPv4 address (four numbers 0-255: 192.168.1.10)";
const char* const kBadSerial = "--serial \"%s\" does not follow VX418-######-### (# a hex digit 0-9, A-F)";
const char* const kBadPort = "%s \"%s\" is not a port number";
const char* const kNeedsCard = "the command needs --mac MAC and --ip ADDRESS";
const char* const kNeedsFile = "the command needs a file: %s";
const char* const kExtraArgument = "unexpected argument \"%s\"";
const char* const kNothingToSet =
    "settings set needs at least one of --serial, --set-mac, --set-ip, --set-mask";
const char* const kNotForCommand = "option %s does not belong to this command";
const char* const kBadJobs = "--jobs \"%s\" is not a number of cards (1 to 9999)";
const char* const kCardsAndCard = "--cards names the cards; it does not go with --mac or --ip";
const char* const kJobsWithoutCards = "--jobs belongs to --cards FILE";
const char* const kRefusedAddress = "%s \"%s\" is refused: %s";
const char* const kVersionOption = "--version";
const char* const kEndOfOptions = "--";

// Each %s takes the next argument. What came from the command line is passed through QuotedText
// by the caller, so the terminal never gets it raw or at any length.
std::string Format(const char* format, const std::string& a, const std::string& b = {},
                   const std::string& c = {}) {
    const std::string* args[] = {&a, &b, &c};
    std::string out;
    const std::string_view f(format);
    std::size_t used = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == 's' && used < std::size(args)) {
            out += *args[used++];
            ++i;
        } else {
            out += f[i];
        }
    }
    return out;
}

std::wstring WidenAscii(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

bool ParsePort(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    if (value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

struct CommandName {
    const char* name;
    CliCommand command;
};
constexpr CommandName kCommands[] = {
    {"info", CliCommand::Info},
    {"update-firmware", CliCommand::UpdateFirmware},
    {"update-hardware", CliCommand::UpdateHardware},
    {"reset", CliCommand::Reset},
    {"read-firmware", CliCommand::ReadFirmware},
    {"verify-firmware", CliCommand::VerifyFirmware},
};

bool TakesFile(CliCommand command) {
    return command == CliCommand::UpdateFirmware || command == CliCommand::UpdateHardware ||
           command == CliCommand::ReadFirmware || command == CliCommand::VerifyFirmware;
}

const char* FileName(CliCommand command) {
    return command == CliCommand::ReadFirmware ? "OUT" : "FILE";
}

} // namespace

namespace {

// ---------------------------------------------------------------- the options, one function each

bool TakeMac(const std::string& name, const std::string& value, CliOptions& options, std::string& error) {
    std::wstring completed;
    if (value.empty() || !CompleteMacText(value, completed)) {
        error = Format(kBadMac, name, QuotedText(value));
        return false;
    }
    MacBytes bytes{};
    ParseMac(completed, bytes);
    if (const MacRefusal refusal = CardMacRefusal(bytes); refusal != MacRefusal::None) {
        error = Format(kRefusedAddress, name, QuotedText(value), MacRefusalText(refusal));
        return false;
    }
    (name == "--mac" ? options.mac : options.setMac.emplace()) = completed;
    return true;
}

bool TakeAddress(const std::string& name, const std::string& value, CliOptions& options, std::string& error) {
    std::uint32_t address = 0;
    if (!ParseIpv4(value, address)) {
        error = Format(kBadIp, name, QuotedText(value));
        return false;
    }
    // The card's own address and the one it is to take follow one rule; a mask its own.
    const char* refusal = name == "--set-mask" ? MaskRefusalText(SubnetMaskRefusal(address))
                                               : IpRefusalText(CardIpRefusal(address));
    if (*refusal != '\0') {
        error = Format(kRefusedAddress, name, value, refusal);
        return false;
    }
    const std::wstring text = WidenAscii(value);
    if (name == "--ip")
        options.ip = text;
    else if (name == "--set-ip")
        options.setIp = text;
    else
        options.setMask = text;
    return true;
}

bool TakeSerial(const std::string&, const std::string& value, CliOptions& options, std::string& error) {
    std::wstring serial;
    if (!SerialTextAccepted(value, serial)) {
        error = Format(kBadSerial, QuotedText(value));
        return false;
    }
    options.serial = serial;
    return true;
}

// --log FILE and --cards FILE: a path, never empty.
bool TakePath(const std::string& name, const std::string& value, CliOptions& options, std::string& error) {
    if (value.empty()) {
        error = Format(kMissingValue, QuotedText(name));
        return false;
    }
    (name == "--log" ? options.logFile : options.cardsFile) = value;
    return true;
}

bool TakeJobs(const std::string&, const std::string& value, CliOptions& options, std::string& error) {
    std::uint16_t jobs = 0;
    if (value.size() > 4 || !ParsePort(value, jobs) || jobs == 0) {
        error = Format(kBadJobs, QuotedText(value));
        return false;
    }
    options.jobs = jobs;
    return true;
}

bool TakePort(const std::string& name, const std::string& value, CliOptions& options, std::string& error) {
    std::uint16_t port = 0;
    if (!ParsePort(value, port) || (name == "--card-port" && port == 0)) {
        error = Format(kBadPort, QuotedText(name), QuotedText(value));
        return false;
    }
    if (name == "--card-port") {
        options.cardPort = port;
    } else {
        options.localPort = port;
        options.localPortGiven = true;
    }
    return true;
}

// An option: a flag (a member set to true) or one that takes a value (a function).
struct OptionEntry {
    const char* name;
    const char* shortName;
    bool CliOptions::*flag;
    bool (*take)(const std::string& name, const std::string& value, CliOptions& options, std::string& error);
};
const OptionEntry kOptions[] = {
    {"--help", "-h", &CliOptions::help, nullptr},
    {"--version", nullptr, &CliOptions::version, nullptr},
    {"--json", nullptr, &CliOptions::json, nullptr},
    {"--quiet", "-q", &CliOptions::quiet, nullptr},
    {"--yes", "-y", &CliOptions::yes, nullptr},
    {"--all", nullptr, &CliOptions::all, nullptr},
    {"--only-changed", nullptr, &CliOptions::onlyChanged, nullptr},
    {"--skip-same", nullptr, &CliOptions::skipSame, nullptr},
    {"--mac", nullptr, nullptr, TakeMac},
    {"--set-mac", nullptr, nullptr, TakeMac},
    {"--ip", nullptr, nullptr, TakeAddress},
    {"--set-ip", nullptr, nullptr, TakeAddress},
    {"--set-mask", nullptr, nullptr, TakeAddress},
    {"--serial", nullptr, nullptr, TakeSerial},
    {"--log", nullptr, nullptr, TakePath},
    {"--cards", nullptr, nullptr, TakePath},
    {"--jobs", nullptr, nullptr, TakeJobs},
    {"--card-port", nullptr, nullptr, TakePort},
    {"--local-port", nullptr, nullptr, TakePort},
};

// Splits args into options (applied) and the positional words; false with error set.
bool TakeOptions(const std::vector<std::string>& args, CliOptions& options,
                 std::vector<std::string>& positional, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            // "--=x" names no option: it stays whole and is refused below, never taken for "--".
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos && equals > 2) {
                value = arg.substr(equals + 1);
                arg.resize(equals);
                hasValue = true;
            }
        }
        if (arg == "--" && !hasValue) {
            positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              args.end());
            return true;
        }
        const OptionEntry* entry = nullptr;
        for (const OptionEntry& option : kOptions)
            if (arg == option.name || (option.shortName != nullptr && arg == option.shortName))
                entry = &option;
        if (entry == nullptr) {
            if (arg.size() > 1 && arg[0] == '-') {
                error = Format(kUnknownOption, QuotedText(args[i]));
                return false;
            }
            positional.push_back(arg);
            continue;
        }
        if (entry->flag != nullptr) {
            if (hasValue) {
                error = Format(kUnknownOption, QuotedText(args[i]));
                return false;
            }
            options.*entry->flag = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = Format(kMissingValue, QuotedText(arg));
                return false;
            }
            value = args[++i];
        }
        if (!entry->take(arg, value, options, error))
            return false;
    }
    return true;
}

// The command: one word, or "settings get" / "settings set"; "help COMMAND" is --help. Then the
// command's FILE, and nothing more.
bool TakeCommand(const std::vector<std::string>& positional, CliOptions& options, std::string& error) {
    std::size_t next = 0;
    if (next < positional.size() && positional[next] == "help") {
        options.help = true;
        ++next;
    }
    if (next < positional.size()) {
        const std::string& word = positional[next++];
        if (word == "settings") {
            const std::string sub = next < positional.size() ? positional[next++] : std::string();
            if (sub == "get")
                options.command = CliCommand::SettingsGet;
            else if (sub == "set")
                options.command = CliCommand::SettingsSet;
            else if (sub.empty() && (options.help || options.version)) {
                options.commandName = "settings"; // the help of both
                return true;
            } else if (sub.empty()) {
                error = kSettingsNeedsWord;
                return false;
            } else {
                error = Format(kUnknownCommand, QuotedText("settings " + sub));
                return false;
            }
            options.commandName = "settings " + sub;
        } else {
            for (const CommandName& entry : kCommands)
                if (word == entry.name)
                    options.command = entry.command;
            if (options.command == CliCommand::None) {
                error = Format(kUnknownCommand, QuotedText(word));
                return false;
            }
            options.commandName = word;
        }
    }
    if (options.help || options.version)
        return true;
    if (options.command == CliCommand::None) {
        error = kNoCommand;
        return false;
    }
    if (TakesFile(options.command)) {
        if (next >= positional.size() || positional[next].empty()) {
            error = Format(kNeedsFile, FileName(options.command));
            return false;
        }
        options.file = positional[next++];
    }
    if (next < positional.size()) {
        error = Format(kExtraArgument, QuotedText(positional[next]));
        return false;
    }
    return true;
}

// Whether the options go with the command, and the card is named (--mac and --ip, or --cards).
bool CheckOptionsFit(const CliOptions& options, std::string& error) {
    const bool setsSomething = options.serial || options.setMac || options.setIp || options.setMask;
    if (options.command != CliCommand::SettingsSet && setsSomething) {
        error = Format(kNotForCommand, options.serial   ? "--serial"
                                       : options.setMac ? "--set-mac"
                                       : options.setIp  ? "--set-ip"
                                                        : "--set-mask");
        return false;
    }
    const bool allMisplaced = options.all && options.command != CliCommand::ReadFirmware;
    if (options.jobs != 0 && options.cardsFile.empty()) {
        error = kJobsWithoutCards;
        return false;
    }
    if (!options.cardsFile.empty()) {
        // The cards file names the cards, and may give each its own settings: both are checked
        // with the file.
        if (!options.mac.empty() || !options.ip.empty()) {
            error = kCardsAndCard;
            return false;
        }
    } else if (options.command == CliCommand::SettingsSet && !setsSomething) {
        error = kNothingToSet;
        return false;
    }
    if (allMisplaced) {
        error = Format(kNotForCommand, "--all");
        return false;
    }
    if (options.onlyChanged && options.command != CliCommand::UpdateFirmware) {
        error = Format(kNotForCommand, "--only-changed");
        return false;
    }
    if (options.skipSame && options.command != CliCommand::UpdateFirmware &&
        options.command != CliCommand::UpdateHardware) {
        error = Format(kNotForCommand, "--skip-same");
        return false;
    }
    if (options.cardsFile.empty() && (options.mac.empty() || options.ip.empty())) {
        error = kNeedsCard;
        return false;
    }
    return true;
}

} // namespace

bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
    // --version prints the version whatever else the line holds, a malformed or missing value
    // of another option included; after "--" it is a word like any other.
    for (const std::string& arg : args) {
        if (arg == kEndOfOptions)
            break;
        if (arg == kVersionOption) {
            options.version = true;
            return true;
        }
    }
    std::vector<std::string> positional;
    if (!TakeOptions(args, options, positional, error) || !TakeCommand(positional, options, error))
        return false;
    return options.help || options.version || CheckOptionsFit(options, error);
}

namespace {

const char* const kExitCodesHelp = R"(Exit codes:
  0    success
  1    other failure (another VX-418 tool is running, no socket, out of memory)
  2    usage error: unknown option or command, malformed MAC/IP/serial, missing argument,
       an update not confirmed without a terminal and without --yes
  3    no answer: the card did not answer in time, or the handshake failed
  4    wrong card: the device answering is not a VX-418 (part id)
  5    the card refused a command, sent a bad block three times, or did not do what it
       was asked (settings read back other than written, or a new version not reported)
  6    file error: missing, unreadable, not a regular file, or refused (footer, size)
  7    verify mismatch: the card's firmware area differs from the file (verify-firmware,
       or the check after writing in update-firmware)
  8    settings set: the card stored the settings, but reading them back failed
  9    --cards: some cards failed (each card's own code is in the table and the JSON)
  130  interrupted by Ctrl+C or SIGTERM (with --cards too), or the update was declined
       at the question
)";

const char* const kProgramHelp = R"(Usage: vx418ctl COMMAND --mac MAC --ip ADDRESS [options]
       vx418ctl --cards FILE [--jobs N] COMMAND [options]
       vx418ctl COMMAND --help

The command-line twin of the VX-418 service dialog: it connects to the card's
bootloader the way CONNECT does (UDP port 41825, a static ARP entry binding
ADDRESS to MAC, removed again before it exits) and then runs one command.

Commands:
  info                    identity (S/N, bootloader, firmware, hardware) and settings
  settings get            the stored settings: serial number, MAC, IP address, mask
  settings set            store some settings, every other byte as it was read
  update-firmware FILE    program a firmware image (.bin) after confirmation
  update-hardware FILE    program the CPLD from a byte-code file (.jbc) after confirmation
  reset                   reset the card
  read-firmware OUT       save the card's firmware area to a file
  verify-firmware FILE    compare the card's firmware area with a file; writes nothing

Card options (every command):
  --mac MAC        the card's MAC address, 02:11:22:33:44:55; a shorter text is
                   completed as the dialog does (02:11:22 -> 02:11:22:00:00:00)
  --ip ADDRESS     the card's IPv4 address, 192.168.1.10
  --cards FILE     many cards at once, in place of --mac and --ip (see below)
  --jobs N         with --cards: at most N cards at a time (default: all)

Other options:
  --json           print one JSON object on standard output (see below)
  --log FILE       append every datagram, both directions, with a UTC time stamp
                   (a pipe must have its reader already: one nobody reads is a file error)
  --quiet, -q      no progress and no information messages (errors are still shown)
  --yes, -y        confirm an update without asking
  --help, -h       this text, or a command's with COMMAND --help
  --version        the program's version; nothing is sent to a card

Messages: each message box of the dialog becomes one line on standard error,
"caption: text", the lines of a text joined by " / ", for example
  Error: Handshake error
  Firmware update: Unable to update / Invalid firmware file / No footer
Progress goes to standard error too: one live line on a terminal (phase, percent,
bytes, rate, time left), otherwise one line per phase and per 10 %.

JSON (--json): one object per run on standard output, also on failure:
  {"command": "info", "exit_code": 0, "result": "success",
   "card": {"ip": "...", "mac": "..."},
   "identity": {"part_id": "0xF001DA30", "bootloader1": "...", "bootloader2": "...",
                "firmware_version": "...", "firmware_date": "...", "hardware_version": "..."},
   "settings": {"serial": "...", "mac": "...", "ip": "...", "mask": "..."},
   "messages": [{"caption": "...", "text": "...", "icon": "error"}], ...}
  "identity" and "settings" appear once read; commands add their own members
  ("file", "bytes", "first_difference", "old_version", "new_version", "error").

Text rules: MAC and serial number follow the dialog's fields (hex digits A-F may be
typed in lower case); addresses are four decimal numbers 0-255. A card's MAC is a
unicast address (not all-zero, not broadcast, not multicast); its IP address is not
0.x.x.x, 255.255.255.255, multicast, this computer's own (outside 127.0.0.0/8) or
the broadcast address of its subnet; a mask has no gap in its one bits and is not
0.0.0.0. Anything else is a usage error and nothing is sent to the card.

Ctrl+C during an update stops between two sectors or two blocks and says what
state the card is left in; while the card programs its CPLD it stops after the
card's answer. Text from the card is shown with control characters as escapes.

Many cards (--cards FILE): FILE is CSV text with a header line naming its columns:
  mac,ip,serial,set-ip
  02:11:22:33:44:55,192.168.1.10,VX418-000001-001,10.0.0.21
  02:11:22:33:44:56,192.168.1.11,VX418-000002-001,10.0.0.22
mac and ip are required; serial, set-mac, set-ip and set-mask are optional and give
each card its own values for settings set (an empty cell takes the command line's
value, if any). A malformed row, an unknown column or the same IP or MAC twice is a
usage error naming the line, and nothing is sent. Every card runs the command at
once through the one socket, each with its own pace, time-outs and ARP entry; an
update is confirmed once for all cards. read-firmware takes a folder and writes one
file per card, named after its IP address (192.168.1.10.bin). Messages and progress
carry the card's address (on a terminal: one live line per card and an overall
line); at the end standard output shows each card's output lines prefixed with its
address and a table: card, result, exit code, time, message. With --json the one
object holds "cards": an array of each card's object as a single card prints it.
The exit code is 0 when every card succeeded, 130 when Ctrl+C or SIGTERM stopped
the run first, 9 otherwise.
)";

const char* const kInfoHelp = R"(Usage: vx418ctl info --mac MAC --ip ADDRESS [--json]

Connects like the dialog's CONNECT and prints what its panel shows:
  S/N: VX418-000001-001
  Bootloader-1 v1.2   Bootloader-2 v1.0
  Firmware version 2.1.0   [01.02.2026]
  Hardware version 12
followed by the stored settings (Serial number, MAC address, IP address, Subnet mask).
)";

const char* const kSettingsGetHelp = R"(Usage: vx418ctl settings get --mac MAC --ip ADDRESS [--json]

Reads the card's 128-byte settings block and prints its four fields:
  Serial number: VX418-000001-001
  MAC address: 02:11:22:33:44:55
  IP address: 192.168.1.10
  Subnet mask: 255.255.255.0
)";

const char* const kSettingsSetHelp =
    R"(Usage: vx418ctl settings set --mac MAC --ip ADDRESS [--serial SN] [--set-mac MAC]
                            [--set-ip ADDRESS] [--set-mask MASK] [--json]

Reads the settings block, changes only the fields given, stores the block (every
other byte goes back as it was read) and reads it again to print what the card
now holds, as the dialog's APPLY does (with --quiet it prints nothing on success).
Exit code 8 when the card stored the block but reading it back failed.
  --serial SN        VX418-######-### (# a hex digit), or its beginning
  --set-mac MAC      the card's new MAC address (completed like --mac)
  --set-ip ADDRESS   the card's new IP address
  --set-mask MASK    the card's new subnet mask
)";

const char* const kUpdateFirmwareHelp =
    R"(Usage: vx418ctl update-firmware FILE --mac MAC --ip ADDRESS [--yes] [--only-changed]
                                [--skip-same]

Programs a firmware image (.bin, at most 212992 bytes, ending with the footer
that names the VX-418 and the type MAIN). Shows the card's and the file's
versions and asks on the terminal; without a terminal it refuses unless --yes
is given. Then erases, writes, verifies and updates the firmware information.
A read-back that differs from the file exits 7. Ctrl+C stops between two sectors
or two blocks and says what was erased or written; the card stays in its
bootloader and a new update recovers it.

  --only-changed  first read the card's firmware sectors the image reaches and
                  compare each with the image (0xFF past its end up to the
                  sector's end); then erase, write and verify only the sectors
                  that differ, and send the firmware information command. When
                  none differs: "Already up to date: no sector differs", nothing
                  is erased or written, and the firmware information command is
                  sent only if the card's version or date is not the footer's.
                  If the compare read fails, nothing is written.
  --skip-same     when the card's firmware version and date are exactly the
                  footer's, do nothing ("Already at version ...") and exit 0; a
                  value the footer lacks or cuts short never matches.
)";

const char* const kUpdateHardwareHelp =
    R"(Usage: vx418ctl update-hardware FILE --mac MAC --ip ADDRESS [--yes] [--skip-same]

Programs the card's CPLD from a byte-code file (.jbc, 1 to 65536 bytes). Shows
the card's hardware version and the one the file carries (its USERCODE record,
"?" without one) and asks on the terminal; without a terminal it refuses unless
--yes is given.

  --skip-same     when the card's hardware version is the file's USERCODE
                  version, send nothing ("Already at version N") and exit 0.
)";

const char* const kResetHelp = R"(Usage: vx418ctl reset --mac MAC --ip ADDRESS

Connects and sends the card its reset command (which has no answer).
)";

const char* const kReadFirmwareHelp = R"(Usage: vx418ctl read-firmware OUT --mac MAC --ip ADDRESS [--all]

Reads the card's firmware area (from 0x1A00C000) and saves it to OUT: a copy to
go back to before an update. Without --all the copy ends at the last byte that
is not 0xFF ("as far as it is programmed"; the area is read whole to find it);
with --all it holds all 212992 bytes. OUT appears whole or not at all: the data
goes to a temporary file in the same folder, renamed when complete.
)";

const char* const kVerifyFirmwareHelp = R"(Usage: vx418ctl verify-firmware FILE --mac MAC --ip ADDRESS

Reads the card's firmware area back for the length of FILE and compares it
with FILE, writing nothing to the card. Past the file's end up to the end of its
last 512-byte block the area must read 0xFF, as an update leaves it. Prints the
first differing address and exits 7 on a difference, 0 when they agree.
)";

} // namespace

std::string ProgramHelp() {
    return std::string(kProgramHelp) + "\n" + kExitCodesHelp;
}

std::string HelpText(const CliOptions& options) {
    if (options.command == CliCommand::None && options.commandName == "settings")
        return std::string(kSettingsGetHelp) + "\n" + kSettingsSetHelp +
               "\nCard and other options as in vx418ctl --help.\n\n" + kExitCodesHelp;
    return CommandHelp(options.command);
}

std::string CommandHelp(CliCommand command) {
    const char* text = nullptr;
    switch (command) {
    case CliCommand::Info:
        text = kInfoHelp;
        break;
    case CliCommand::SettingsGet:
        text = kSettingsGetHelp;
        break;
    case CliCommand::SettingsSet:
        text = kSettingsSetHelp;
        break;
    case CliCommand::UpdateFirmware:
        text = kUpdateFirmwareHelp;
        break;
    case CliCommand::UpdateHardware:
        text = kUpdateHardwareHelp;
        break;
    case CliCommand::Reset:
        text = kResetHelp;
        break;
    case CliCommand::ReadFirmware:
        text = kReadFirmwareHelp;
        break;
    case CliCommand::VerifyFirmware:
        text = kVerifyFirmwareHelp;
        break;
    case CliCommand::None:
        return ProgramHelp();
    }
    return std::string(text) + "\nCard and other options as in vx418ctl --help.\n\n" + kExitCodesHelp;
}
