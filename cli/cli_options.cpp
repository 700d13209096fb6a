#include "cli/cli_options.h"

#include "cli/commands.h"
#include "cli/ledger_commands.h"
#include "link/card_address.h"
#include "link/serial_text.h"
#include "link/shown_text.h"
#include "link/text.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace {

const char* const kUnknownCommand = "unknown command \"%s\"";
const char* const kUnknownOption = "unknown option \"%s\"";
const char* const kSettingsNeedsWord = "\"settings\" needs \"get\" or \"set\"";
const char* const kMissingValue = "option %s needs a value";
const char* const kNoCommand = "no command given";
const char* const kBadSerial = "--serial \"%s\" does not follow VX418-######-### (# a hex digit 0-9, A-F)";
const char* const kBadPort = "%s \"%s\" is not a port number";
const char* const kNeedsCard = "the command needs --mac MAC and --ip ADDRESS";
const char* const kNeedsFile = "the command needs a file: %s";
const char* const kExtraArgument = "unexpected argument \"%s\"";
const char* const kNothingToSet =
    "settings set needs at least one of --serial, --set-mac, --set-ip, --set-mask";
const char* const kNotForCommand = "option %s does not belong to this command";
const char* const kBadTime =
    "--at %s is not a time (2027-01-04, 2027-01-04T18:30 or 2027-01-04T18:30:05, UTC)";
const char* const kRestoreNeedsSerial =
    "settings restore needs --serial S: the card whose kept settings it writes back";
const char* const kRestoreOneCard =
    "settings restore writes one card's kept settings: give --mac and --ip, not --cards";
const char* const kDeepNeedsFirmware = "--deep compares the firmware area with the image of --firmware IMAGE";
const char* const kBadJobs = "--jobs \"%s\" is not a number of cards (1 to 9999)";
const char* const kBadRetries = "--retries \"%s\" is not a number of retries (0 to 100)";
const char* const kCardsAndCard = "--cards names the cards; it does not go with --mac or --ip";
const char* const kJobsWithoutCards = "--jobs belongs to --cards FILE";
const char* const kBadMaxFailed =
    "--max-failed \"%s\" is not a number of cards (1 to 9999) nor a percentage (1% to 100%)";
const char* const kBadPilot = "--pilot \"%s\" is not a number of cards (1 to 9999)";
const char* const kWithoutCards = "%s belongs to --cards FILE";
const char* const kVersionOption = "--version";
const char* const kEndOfOptions = "--";

// Copies each char to one wchar_t, which is right for ASCII only. TakeAddress uses it on text that
// ParseIpv4 has already accepted.
std::wstring WidenAscii(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Takes decimal digits only, without sign or spaces, and leaves port alone on failure. Zero is
// accepted here; callers that cannot use it refuse it themselves.
bool ParsePort(const std::string& text, std::uint16_t& port) {
    // Five digits reach 99999 at most, so the sum below cannot overflow before the range check,
    // which then refuses "65536".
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

// ---------------------------------------------------------------- the options, one function each

bool TakeMac(const std::string& name, const std::string& value, CliOptions& options, std::string& error) {
    MacBytes mac{};
    if (const AddressCheck check = ParseCardMac(value, mac); !check.Ok()) {
        error = AddressCheckText(name, value, check);
        return false;
    }
    if (name == "--mac")
        options.address.mac = mac;
    else
        options.setMac = FormatMac(mac);
    return true;
}

bool TakeAddress(const std::string& name, const std::string& value, CliOptions& options, std::string& error) {
    // The card's own address and the one it is to take follow one rule; a mask its own.
    std::uint32_t address = 0;
    const AddressCheck check =
        name == "--set-mask" ? ParseCardMask(value, address) : ParseCardIp(value, address);
    if (!check.Ok()) {
        error = AddressCheckText(name, value, check);
        return false;
    }
    if (name == "--ip")
        options.address.ip = address;
    else if (name == "--set-ip")
        options.setIp = WidenAscii(value);
    else
        options.setMask = WidenAscii(value);
    return true;
}

bool TakeSerial(const std::string&, const std::string& value, CliOptions& options, std::string& error) {
    std::wstring serial;
    if (!SerialTextAccepted(value, serial)) {
        error = FormatTexts(kBadSerial, QuotedText(value));
        return false;
    }
    options.serial = serial;
    return true;
}

// --at TIME: a UTC time as the ledger's options take it.
bool TakeAt(const std::string&, const std::string& value, CliOptions& options, std::string& error) {
    if (!ParseLedgerTime(value, options.at)) {
        error = FormatTexts(kBadTime, QuotedText(value));
        return false;
    }
    return true;
}

// --log FILE, --ledger FILE and --cards FILE: a path, never empty.
bool TakePath(const std::string& name, const std::string& value, CliOptions& options, std::string& error) {
    if (value.empty()) {
        error = FormatTexts(kMissingValue, QuotedText(name));
        return false;
    }
    (name == "--log"           ? options.logFile
     : name == "--ledger"      ? options.ledgerFile
     : name == "--firmware"    ? options.firmwareFile
     : name == "--hardware"    ? options.hardwareFile
     : name == "--only-failed" ? options.onlyFailedFile
                               : options.cardsFile) = value;
    return true;
}

bool TakeJobs(const std::string&, const std::string& value, CliOptions& options, std::string& error) {
    std::uint16_t jobs = 0;
    if (value.size() > 4 || !ParsePort(value, jobs) || jobs == 0) {
        error = FormatTexts(kBadJobs, QuotedText(value));
        return false;
    }
    options.jobs = jobs;
    return true;
}

bool TakeMaxFailed(const std::string&, const std::string& value, CliOptions& options, std::string& error) {
    const bool percent = !value.empty() && value.back() == '%';
    const std::string number = percent ? value.substr(0, value.size() - 1) : value;
    std::uint16_t count = 0;
    if (number.size() > 4 || !ParsePort(number, count) || count == 0 || (percent && count > 100)) {
        error = FormatTexts(kBadMaxFailed, QuotedText(value));
        return false;
    }
    options.maxFailed = count;
    options.maxFailedPercent = percent;
    options.maxFailedText = value;
    return true;
}

bool TakePilot(const std::string&, const std::string& value, CliOptions& options, std::string& error) {
    std::uint16_t pilot = 0;
    if (value.size() > 4 || !ParsePort(value, pilot) || pilot == 0) {
        error = FormatTexts(kBadPilot, QuotedText(value));
        return false;
    }
    options.pilot = pilot;
    return true;
}

bool TakeRetries(const std::string&, const std::string& value, CliOptions& options, std::string& error) {
    std::uint16_t retries = 0;
    if (value.size() > 3 || !ParsePort(value, retries) || retries > 100) {
        error = FormatTexts(kBadRetries, QuotedText(value));
        return false;
    }
    options.retries = retries;
    return true;
}

bool TakePort(const std::string& name, const std::string& value, CliOptions& options, std::string& error) {
    std::uint16_t port = 0;
    if (!ParsePort(value, port) || (name == "--card-port" && port == 0)) {
        error = FormatTexts(kBadPort, QuotedText(name), QuotedText(value));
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
    // A pointer to a member, so that the table can name the field and TakeOptions can set it in
    // whichever CliOptions it was passed.
    bool CliOptions::*flag;
    // The name is passed along so that one function can serve several options, such as --ip,
    // --set-ip and --set-mask.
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
    {"--no-ledger", nullptr, &CliOptions::noLedger, nullptr},
    {"--deep", nullptr, &CliOptions::deep, nullptr},
    {"--mac", nullptr, nullptr, TakeMac},
    {"--set-mac", nullptr, nullptr, TakeMac},
    {"--ip", nullptr, nullptr, TakeAddress},
    {"--set-ip", nullptr, nullptr, TakeAddress},
    {"--set-mask", nullptr, nullptr, TakeAddress},
    {"--serial", nullptr, nullptr, TakeSerial},
    {"--at", nullptr, nullptr, TakeAt},
    {"--log", nullptr, nullptr, TakePath},
    {"--ledger", nullptr, nullptr, TakePath},
    {"--cards", nullptr, nullptr, TakePath},
    {"--firmware", nullptr, nullptr, TakePath},
    {"--hardware", nullptr, nullptr, TakePath},
    {"--jobs", nullptr, nullptr, TakeJobs},
    {"--retries", nullptr, nullptr, TakeRetries},
    {"--max-failed", nullptr, nullptr, TakeMaxFailed},
    {"--pilot", nullptr, nullptr, TakePilot},
    {"--only-failed", nullptr, nullptr, TakePath},
    {"--card-port", nullptr, nullptr, TakePort},
    {"--local-port", nullptr, nullptr, TakePort},
};

} // namespace

bool SplitOptionValue(std::string& arg, std::string& value) {
    if (arg.rfind("--", 0) != 0)
        return false;
    // "--=x" names no option: it stays whole and is refused, never taken for "--".
    const std::size_t equals = arg.find('=');
    if (equals == std::string::npos || equals <= 2)
        return false;
    value = arg.substr(equals + 1);
    arg.resize(equals);
    return true;
}

namespace {

// Splits args into options (applied) and the positional words; false with error set.
bool TakeOptions(const std::vector<std::string>& args, CliOptions& options,
                 std::vector<std::string>& positional, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        const bool hasValue = SplitOptionValue(arg, value);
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
                error = FormatTexts(kUnknownOption, QuotedText(args[i]));
                return false;
            }
            positional.push_back(arg);
            continue;
        }
        if (entry->flag != nullptr) {
            if (hasValue) {
                error = FormatTexts(kUnknownOption, QuotedText(args[i]));
                return false;
            }
            options.*entry->flag = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = FormatTexts(kMissingValue, QuotedText(arg));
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
        // One word names a command of one word only: "settings get" as one argument is no command.
        const CommandEntry* spec = word.find(' ') == std::string::npos ? CommandEntryNamed(word) : nullptr;
        if (spec == nullptr && IsCommandGroup(word)) {
            // "settings get": the group's word, then the command's own.
            const std::string sub = next < positional.size() ? positional[next++] : std::string();
            spec = sub.empty() ? nullptr : CommandEntryNamed(word + " " + sub);
            if (spec == nullptr && sub.empty() && (options.help || options.version)) {
                options.commandName = word; // the help of each of the group's commands
                return true;
            }
            if (spec == nullptr) {
                error = sub.empty() ? kSettingsNeedsWord
                                    : FormatTexts(kUnknownCommand, QuotedText(word + " " + sub));
                return false;
            }
        }
        if (spec == nullptr) {
            error = FormatTexts(kUnknownCommand, QuotedText(word));
            return false;
        }
        options.command = spec->command;
        options.commandName = spec->name;
    }
    if (options.help || options.version)
        return true;
    if (options.command == CliCommand::None) {
        error = kNoCommand;
        return false;
    }
    if (const char* fileArgument = CommandEntryOf(options.command)->fileArgument; fileArgument != nullptr) {
        if (next >= positional.size() || positional[next].empty()) {
            error = FormatTexts(kNeedsFile, fileArgument);
            return false;
        }
        options.file = positional[next++];
    }
    if (next < positional.size()) {
        error = FormatTexts(kExtraArgument, QuotedText(positional[next]));
        return false;
    }
    return true;
}

// Whether the options go with the command, and the card is named (--mac and --ip, or --cards).
bool CheckOptionsFit(const CliOptions& options, std::string& error) {
    const bool setsSomething = options.serial || options.setMac || options.setIp || options.setMask;
    const bool audit = options.command == CliCommand::Audit;
    if (!audit && (!options.firmwareFile.empty() || !options.hardwareFile.empty() || options.deep)) {
        error = FormatTexts(kNotForCommand, !options.firmwareFile.empty()   ? "--firmware"
                                            : !options.hardwareFile.empty() ? "--hardware"
                                                                            : "--deep");
        return false;
    }
    if (audit && options.deep && options.firmwareFile.empty()) {
        error = kDeepNeedsFirmware;
        return false;
    }
    const bool restore = options.command == CliCommand::SettingsRestore;
    if (!restore && !options.at.empty()) {
        error = FormatTexts(kNotForCommand, "--at");
        return false;
    }
    if (restore && !options.serial) {
        error = kRestoreNeedsSerial;
        return false;
    }
    if (restore && !options.cardsFile.empty()) {
        error = kRestoreOneCard;
        return false;
    }
    // An audit's --serial is the serial number it asks the card for; a restore's names the card
    // whose kept settings it writes back.
    if ((audit || restore) && (options.setMac || options.setIp || options.setMask)) {
        error = FormatTexts(kNotForCommand, options.setMac  ? "--set-mac"
                                            : options.setIp ? "--set-ip"
                                                            : "--set-mask");
        return false;
    }
    if (options.command != CliCommand::SettingsSet && !audit && !restore && setsSomething) {
        error = FormatTexts(kNotForCommand, options.serial   ? "--serial"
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
    if ((options.maxFailed != 0 || options.pilot != 0 || !options.onlyFailedFile.empty()) &&
        options.cardsFile.empty()) {
        error = FormatTexts(kWithoutCards, options.maxFailed != 0 ? "--max-failed"
                                           : options.pilot != 0   ? "--pilot"
                                                                  : "--only-failed");
        return false;
    }
    if (!options.cardsFile.empty()) {
        // The cards file names the cards, and may give each its own settings: both are checked
        // with the file.
        if (options.address.HasMac() || options.address.HasIp()) {
            error = kCardsAndCard;
            return false;
        }
    } else if (options.command == CliCommand::SettingsSet && !setsSomething) {
        error = kNothingToSet;
        return false;
    }
    if (allMisplaced) {
        error = FormatTexts(kNotForCommand, "--all");
        return false;
    }
    if (options.onlyChanged && options.command != CliCommand::UpdateFirmware) {
        error = FormatTexts(kNotForCommand, "--only-changed");
        return false;
    }
    if (options.skipSame && options.command != CliCommand::UpdateFirmware &&
        options.command != CliCommand::UpdateHardware) {
        error = FormatTexts(kNotForCommand, "--skip-same");
        return false;
    }
    if (options.cardsFile.empty() && (!options.address.HasMac() || !options.address.HasIp())) {
        error = kNeedsCard;
        return false;
    }
    return true;
}

} // namespace

// Expects options with its default values: flags are only switched on here, and nothing given
// earlier is cleared.
bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
    // --version prints the version whatever else the line holds, a malformed or missing value
    // of another option included; after "--" it is a word like any other.
    for (const std::string& arg : args) {
        if (arg == kEndOfOptions)
            break;
        // Needs an exact match, so "--version=1" gets through to TakeOptions and is refused there.
        // The scan does not know which arguments are values, so "--log --version" also asks for
        // the version.
        if (arg == kVersionOption) {
            options.version = true;
            return true;
        }
    }
    std::vector<std::string> positional;
    // The order matters: TakeCommand works on the words TakeOptions collected, and looks at the
    // help flag that --help may have set.
    if (!TakeOptions(args, options, positional, error) || !TakeCommand(positional, options, error))
        return false;
    // A request for help needs no card and no fitting options, so the last check is passed over.
    return options.help || options.version || CheckOptionsFit(options, error);
}
