#include "cli/ledger_commands.h"

#include "cli/cli_options.h"

#include "engine/exit_codes.h"
#include "ledger/ledger_store.h"
#include "ledger/ledger_writer.h"
#include "link/ip_text.h"
#include "link/json_text.h"
#include "link/mac_text.h"
#include "link/serial_text.h"
#include "link/shown_text.h"
#include "link/text.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const char* const kUsagePrefix = "vx418ctl: ";
const std::size_t kSerialLength = 16; // VX418-######-###, whole
const char* const kUsageHint = "Try 'vx418ctl history --help'.";
const char* const kNoLedger = "no ledger at %s yet: nothing was recorded there";
const char* const kLedgerOff = "the ledger is off (--no-ledger, or VX418_LEDGER=off)";
const char* const kLedgerProblem = "the ledger %s %s%s";
const char* const kChainGood = "the ledger %s holds %lld records in %lld chains; every chain is whole\n";
const char* const kChainBroken = "the ledger %s is broken at record %lld (chain %s, number %lld): %s\n";
const char* const kExported = "%lld records written to %s\n";
const char* const kImported = "%lld records added, %lld already in the ledger\n";
const char* const kCannotWrite = "cannot write %s";
const char* const kCannotRead = "cannot read %s";
const char* const kImportRefused = "%s refused, nothing added: %s";

const char* const kHelp =
    R"(Usage: vx418ctl history [--serial S | --mac MAC | --ip ADDRESS] [--since DATE] [--json | --csv]
       vx418ctl inventory [--json | --csv]
       vx418ctl ledger verify
       vx418ctl ledger export FILE
       vx418ctl ledger import FILE

The ledger keeps one record for every operation of vx418ctl and the rack window
on a card. These commands read it; none of them sends anything to a card.

  history          the records of one card (by serial, MAC or IP) or of all, oldest first
  inventory        the last known state of every card ever recorded
  ledger verify    checks every record's hash and its chain; names the first broken one
  ledger export    every record with its chain, one JSON object per line
  ledger import    adds another computer's export; a record already here is left

Options:
  --serial S       the card with serial number S (VX418-######-###)
  --mac MAC        the card reached at MAC
  --ip ADDRESS     the card reached at ADDRESS
  --since DATE     records from DATE on (UTC): 2027-01-04 or 2027-01-04T18:30
  --json           one JSON object on standard output
  --csv            comma-separated values with a header line
  --ledger FILE    the ledger file (default: $VX418_LEDGER, else
                   $XDG_DATA_HOME/vx418utility/ledger.sqlite)

Exit codes: 0 done, 2 usage error, 6 the ledger or FILE cannot be read or written,
or an import was refused, 7 ledger verify found a broken record.
)";

enum class Output { Text, Json, Csv };

struct LedgerOptions {
    std::string command; // "history", "inventory", "ledger verify", ...
    std::string ledger;
    HistoryFilter filter;
    Output output = Output::Text;
    std::string file;
    bool help = false;
};

// Each %s of format takes the next value.
std::string Put(const char* format, const std::vector<std::string>& values) {
    std::string out;
    std::size_t used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's' && used < values.size()) {
            out += values[used++];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

int Usage(const std::string& error) {
    std::fprintf(stderr, "%s%s\n%s\n", kUsagePrefix, TerminalText(error).c_str(), kUsageHint);
    return EXIT_USAGE;
}

void Say(const std::string& text) {
    std::fprintf(stderr, "%s%s\n", kUsagePrefix, TerminalText(text).c_str());
}

bool Parse(const std::vector<std::string>& args, LedgerOptions& options, std::string& error) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        const bool hasValue = SplitOptionValue(arg, value);
        const auto take = [&]() {
            if (hasValue)
                return true;
            if (i + 1 >= args.size()) {
                error = "option " + QuotedText(arg) + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--json" || arg == "--csv") {
            options.output = arg == "--json" ? Output::Json : Output::Csv;
        } else if (arg == "--ledger") {
            if (!take())
                return false;
            if (value.empty()) {
                error = "option --ledger needs a value";
                return false;
            }
            options.ledger = value;
        } else if (arg == "--serial") {
            std::wstring serial;
            if (!take())
                return false;
            if (!SerialTextAccepted(value, serial) || serial.size() != kSerialLength) {
                error = "--serial \"" + QuotedText(value) +
                        "\" does not follow VX418-######-### (# a hex digit 0-9, A-F)";
                return false;
            }
            options.filter.serial = Narrow(serial);
        } else if (arg == "--mac") {
            std::wstring mac;
            if (!take())
                return false;
            if (value.empty() || !CompleteMacText(value, mac)) {
                error = "--mac \"" + QuotedText(value) +
                        "\" is not a MAC address (six groups of two hex digits: 02:11:22:33:44:55)";
                return false;
            }
            options.filter.mac = Narrow(mac);
        } else if (arg == "--ip") {
            std::uint32_t address = 0;
            if (!take())
                return false;
            if (!ParseIpv4(value, address)) {
                error = "--ip \"" + QuotedText(value) +
                        "\" is not an IPv4 address (four numbers 0-255: 192.168.1.10)";
                return false;
            }
            options.filter.ip = value;
        } else if (arg == "--since") {
            if (!take())
                return false;
            if (!ParseLedgerTime(value, options.filter.since)) {
                error =
                    "--since \"" + QuotedText(value) + "\" is not a date (2027-01-04 or 2027-01-04T18:30)";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option \"" + QuotedText(args[i]) + "\"";
            return false;
        } else {
            words.push_back(arg);
        }
    }
    std::size_t next = 0;
    if (next < words.size() && words[next] == "help") {
        options.help = true;
        ++next;
    }
    if (next >= words.size()) {
        error = "no command given";
        return options.help;
    }
    options.command = words[next++];
    if (options.command == "ledger") {
        if (next >= words.size()) {
            error = "\"ledger\" needs \"verify\", \"export\" or \"import\"";
            return options.help;
        }
        const std::string sub = words[next++];
        if (sub != "verify" && sub != "export" && sub != "import") {
            error = "unknown command \"" + QuotedText("ledger " + sub) + "\"";
            return false;
        }
        options.command += " " + sub;
        if (sub != "verify" && !options.help) {
            if (next >= words.size() || words[next].empty()) {
                error = "the command needs a file: FILE";
                return false;
            }
            options.file = words[next++];
        }
    }
    if (next < words.size()) {
        error = "unexpected argument \"" + QuotedText(words[next]) + "\"";
        return false;
    }
    const int filters =
        !options.filter.serial.empty() + !options.filter.mac.empty() + !options.filter.ip.empty();
    if (filters > 1) {
        error = "history takes one of --serial, --mac and --ip";
        return false;
    }
    if (options.command != "history" && (filters > 0 || !options.filter.since.empty())) {
        error = "option --serial, --mac, --ip or --since does not belong to this command";
        return false;
    }
    if (options.command.rfind("ledger", 0) == 0 && options.output != Output::Text) {
        error = "option --json or --csv does not belong to this command";
        return false;
    }
    return true;
}

// A field for CSV: shown safely, quoted, and kept from being read as a formula by a spreadsheet.
std::string CsvCell(const std::string& text) {
    return CsvField(VisibleUtf8(text), CsvQuotes::Always);
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty())
            line += ',';
        line += CsvCell(field);
    }
    return line + "\n";
}

// A column of the history and inventory tables: "-" for a value not known, the rest for the terminal.
std::string ColumnText(const std::string& text) {
    return text.empty() ? std::string("-") : TerminalText(text);
}

int Problem(const std::string& path, LedgerStatus status, const std::string& detail) {
    Say(Put(kLedgerProblem, {path, LedgerStatusText(status), detail.empty() ? "" : " (" + detail + ")"}));
    return EXIT_FILE;
}

int History(const LedgerOptions& options, CLedgerStore& store, bool missing) {
    std::vector<StoredRecord> records;
    if (!missing)
        if (const LedgerStatus status = store.History(options.filter, records); status != LedgerStatus::Ok)
            return Problem(options.ledger, status, store.Detail());
    std::string out;
    if (options.output == Output::Json) {
        std::string array = "[";
        for (const StoredRecord& record : records) {
            if (array.size() > 1)
                array += ',';
            array += "{\"hash\":\"" + record.hash + "\",\"record\":" + record.text + "}";
        }
        out = CJsonObject()
                  .Add("command", "history")
                  .Add("exit_code", 0)
                  .AddRaw("records", array + "]")
                  .Text() +
              "\n";
    } else if (options.output == Output::Csv) {
        out = CsvLine({"time", "serial", "mac", "ip", "command", "exit_code", "result", "firmware_version",
                       "firmware_date", "hardware_version", "computer", "user", "milliseconds", "message",
                       "hash"});
        for (const StoredRecord& record : records) {
            const RecordColumns& c = record.columns;
            out += CsvLine({c.time, c.serial, c.mac, c.ip, c.command, std::to_string(c.exitCode), c.result,
                            c.firmwareVersion, c.firmwareDate, c.hardwareVersion, c.place.computer,
                            c.place.user, std::to_string(c.milliseconds), c.message, record.hash});
        }
    } else {
        for (const StoredRecord& record : records) {
            const RecordColumns& c = record.columns;
            out += ColumnText(c.time) + "  " + ColumnText(c.serial) + "  " + ColumnText(c.mac) + "  " +
                   ColumnText(c.ip) + "  " + ColumnText(c.command) + "  " + ColumnText(c.result) +
                   "  firmware " + ColumnText(c.firmwareVersion) + " " + ColumnText(c.firmwareDate) +
                   "  hardware " + ColumnText(c.hardwareVersion) + "  by " + ColumnText(c.place.user) + "@" +
                   ColumnText(c.place.computer) +
                   (c.message.empty() ? std::string() : "  " + QuotedText(c.message, 200)) + "\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    return EXIT_OK;
}

int Inventory(const LedgerOptions& options, CLedgerStore& store, bool missing) {
    std::vector<InventoryRow> rows;
    if (!missing)
        if (const LedgerStatus status = store.Inventory(rows); status != LedgerStatus::Ok)
            return Problem(options.ledger, status, store.Detail());
    std::string out;
    if (options.output == Output::Json) {
        std::string array = "[";
        for (const InventoryRow& row : rows) {
            if (array.size() > 1)
                array += ',';
            array += CJsonObject()
                         .Add("serial", row.serial)
                         .Add("mac", row.mac)
                         .Add("ip", row.ip)
                         .Add("firmware_version", row.firmwareVersion)
                         .Add("firmware_date", row.firmwareDate)
                         .Add("hardware_version", row.hardwareVersion)
                         .Add("last_seen", row.lastSeen)
                         .Add("last_time", row.lastTime)
                         .Add("last_command", row.lastCommand)
                         .Add("last_result", row.lastResult)
                         .Text();
        }
        out = CJsonObject()
                  .Add("command", "inventory")
                  .Add("exit_code", 0)
                  .AddRaw("cards", array + "]")
                  .Text() +
              "\n";
    } else if (options.output == Output::Csv) {
        out = CsvLine({"serial", "mac", "ip", "firmware_version", "firmware_date", "hardware_version",
                       "last_seen", "last_time", "last_command", "last_result"});
        for (const InventoryRow& row : rows)
            out +=
                CsvLine({row.serial, row.mac, row.ip, row.firmwareVersion, row.firmwareDate,
                         row.hardwareVersion, row.lastSeen, row.lastTime, row.lastCommand, row.lastResult});
    } else {
        for (const InventoryRow& row : rows)
            out += ColumnText(row.serial) + "  " + ColumnText(row.mac) + "  " + ColumnText(row.ip) +
                   "  firmware " + ColumnText(row.firmwareVersion) + " " + ColumnText(row.firmwareDate) +
                   "  hardware " + ColumnText(row.hardwareVersion) + "  seen " + ColumnText(row.lastSeen) +
                   "  last " + ColumnText(row.lastCommand) + " " + ColumnText(row.lastResult) + " " +
                   ColumnText(row.lastTime) + "\n";
    }
    std::fputs(out.c_str(), stdout);
    return EXIT_OK;
}

int Verify(const LedgerOptions& options, CLedgerStore& store, bool missing) {
    ChainCheck check;
    if (!missing)
        if (const LedgerStatus status = store.Verify(check); status != LedgerStatus::Ok)
            return Problem(options.ledger, status, store.Detail());
    const std::string path = TerminalText(options.ledger);
    if (check.broken) {
        std::printf(kChainBroken, path.c_str(), static_cast<long long>(check.brokenId),
                    TerminalText(check.brokenChain).c_str(), static_cast<long long>(check.brokenSequence),
                    check.reason.c_str());
        return EXIT_VERIFY_MISMATCH;
    }
    std::printf(kChainGood, path.c_str(), static_cast<long long>(check.records),
                static_cast<long long>(check.chains));
    return EXIT_OK;
}

int Export(const LedgerOptions& options, CLedgerStore& store, bool missing) {
    std::string lines;
    if (!missing)
        if (const LedgerStatus status = store.Export(lines); status != LedgerStatus::Ok)
            return Problem(options.ledger, status, store.Detail());
    std::ofstream file(options.file, std::ios::binary | std::ios::trunc);
    file << lines;
    file.close();
    if (!file) {
        Say(Put(kCannotWrite, {QuotedText(options.file, kQuotedPathCharacters)}));
        return EXIT_FILE;
    }
    std::size_t count = 0;
    for (const char ch : lines)
        count += ch == '\n';
    std::printf(kExported, static_cast<long long>(count), TerminalText(options.file).c_str());
    return EXIT_OK;
}

int Import(const LedgerOptions& options) {
    std::ifstream file(options.file, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) {
        Say(Put(kCannotRead, {QuotedText(options.file, kQuotedPathCharacters)}));
        return EXIT_FILE;
    }
    CLedgerStore store;
    if (const LedgerStatus status = store.Open(options.ledger, true, kLedgerBusyMs);
        status != LedgerStatus::Ok)
        return Problem(options.ledger, status, store.Detail());
    ImportCount count;
    std::string error;
    const LedgerStatus status = store.Import(text.str(), count, error);
    if (!error.empty()) {
        Say(Put(kImportRefused, {QuotedText(options.file, kQuotedPathCharacters), error}));
        return EXIT_FILE;
    }
    if (status != LedgerStatus::Ok)
        return Problem(options.ledger, status, store.Detail());
    std::printf(kImported, static_cast<long long>(count.added), static_cast<long long>(count.present));
    return EXIT_OK;
}

} // namespace

bool IsLedgerCommand(const std::vector<std::string>& args) {
    static const char* const kValueOptions[] = {
        "--ledger", "--serial",    "--mac",        "--ip",      "--since",  "--cards",   "--log",
        "--jobs",   "--card-port", "--local-port", "--set-mac", "--set-ip", "--set-mask"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--")
            return false;
        if (arg.size() > 1 && arg[0] == '-') {
            for (const char* option : kValueOptions)
                if (arg == option) {
                    ++i;
                    break;
                }
            continue;
        }
        if (arg == "help")
            continue;
        return arg == "history" || arg == "inventory" || arg == "ledger";
    }
    return false;
}

int RunLedgerCommand(const std::vector<std::string>& args) {
    LedgerOptions options;
    std::string error;
    if (!Parse(args, options, error))
        return Usage(error);
    if (options.help) {
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    const LedgerChoice choice = ChooseLedger(options.ledger, false);
    if (choice.off) {
        Say(LedgerBuilt() ? std::string(kLedgerOff)
                          : std::string("the ledger ") + LedgerStatusText(LedgerStatus::NotAvailable));
        return EXIT_FILE;
    }
    options.ledger = choice.path;
    if (options.ledger.empty())
        return Problem("file", LedgerStatus::CannotOpen,
                       "no folder for it: set XDG_DATA_HOME or HOME, or give --ledger FILE");
    if (options.command == "ledger import")
        return Import(options);
    CLedgerStore store;
    bool missing = false;
    if (const LedgerStatus status = OpenLedgerForReading(options.ledger, store, missing);
        status != LedgerStatus::Ok)
        return Problem(options.ledger, status, store.Detail());
    if (missing)
        Say(Put(kNoLedger, {options.ledger}));
    if (options.command == "history")
        return History(options, store, missing);
    if (options.command == "inventory")
        return Inventory(options, store, missing);
    if (options.command == "ledger verify")
        return Verify(options, store, missing);
    return Export(options, store, missing);
}

bool ParseLedgerTime(const std::string& text, std::string& since) {
    static const char* const kShapes[] = {"dddd-dd-dd", "dddd-dd-ddTdd:dd", "dddd-dd-ddTdd:dd:dd"};
    std::string value = text;
    if (!value.empty() && value.back() == 'Z')
        value.pop_back();
    if (value.size() > 10 && value[10] == ' ')
        value[10] = 'T';
    for (const char* shape : kShapes) {
        const std::string pattern(shape);
        if (pattern.size() != value.size())
            continue;
        bool fits = true;
        for (std::size_t i = 0; i < pattern.size() && fits; ++i)
            fits = pattern[i] == 'd' ? (value[i] >= '0' && value[i] <= '9') : value[i] == pattern[i];
        if (fits) {
            since = value;
            return true;
        }
    }
    return false;
}
