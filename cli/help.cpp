#include "cli/help.h"

#include "cli/commands.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

// Typed by hand, not derived from the exit code constants, so a changed or new code has to be
// entered here too. The block starts without a line break and ends with one; whoever appends it
// supplies the blank line before it.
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

// The program's help: this, a line for each command, then the rest.
const char* const kProgramHelpHead = R"(Usage: vx418ctl COMMAND --mac MAC --ip ADDRESS [options]
       vx418ctl --cards FILE [--jobs N] COMMAND [options]
       vx418ctl COMMAND --help
       vx418ctl history | inventory | ledger verify|export|import  (see history --help)

The command-line twin of the VX-418 service dialog: it connects to the card's
bootloader the way CONNECT does (UDP port 41825, a static ARP entry binding
ADDRESS to MAC, removed again before it exits) and then runs one command.

Commands:
)";

const char* const kProgramHelpTail = R"(
Card options (every command):
  --mac MAC        the card's MAC address, 02:11:22:33:44:55; a shorter text is
                   completed as the dialog does (02:11:22 -> 02:11:22:00:00:00)
  --ip ADDRESS     the card's IPv4 address, 192.168.1.10
  --cards FILE     many cards at once, in place of --mac and --ip (see below)
  --jobs N         with --cards: at most N cards at a time (default: all)
  --max-failed N   with --cards: once N cards (or N% of them) have failed, start
                   no new card; the rest end as "not started" and say why
  --pilot N        with --cards: run the first N cards of the file first; the rest
                   start only when every one of them succeeded
  --only-failed RESULTS.json
                   with --cards: only the cards that a previous run's --json
                   results say did not succeed (matched by IP and MAC)
  --retries N      when a datagram is lost, bring the card back in step and go on
                   from what it holds, at most N times in a row per step (default 8;
                   0: the first lost datagram fails the card, as the dialog does)

Other options:
  --json           print one JSON object on standard output (see below)
  --log FILE       append every datagram, both directions, with a UTC time stamp
                   (a pipe must have its reader already: one nobody reads is a file error)
  --quiet, -q      no progress and no information messages (errors are still shown)
  --yes, -y        confirm an update without asking
  --ledger FILE    keep each card's record in FILE (default: $VX418_LEDGER, else
                   $XDG_DATA_HOME/vx418utility/ledger.sqlite)
  --no-ledger      keep no record of this run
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

The ledger: every card of every run appends one record (who, where, when, the card,
what was read, the image and its SHA-256, versions before and after, the outcome) to
an SQLite file kept by this user, each record chained to the one before it by its
hash. vx418ctl history, inventory and ledger verify|export|import read it. A ledger
that cannot be written never stops or changes a card's operation: a line on standard
error says which records were not written, and the exit code stays the card's.
)";

// The two line breaks at the end leave one blank line before the exit codes that follow it in both
// places where it is used.
const char* const kCommonEnd = "\nCard and other options as in vx418ctl --help.\n\n";
// The commands' column in the program's help.
const std::size_t kCommandColumn = 24;

std::string CommandLines() {
    std::string lines;
    for (const CommandSpec& spec : Commands()) {
        std::string label = spec.entry->name;
        if (spec.entry->fileArgument != nullptr) {
            label += ' ';
            label += spec.entry->fileArgument;
        }
        label.resize(std::max(label.size() + 1, kCommandColumn), ' ');
        lines += "  ";
        lines += label;
        lines += spec.summary;
        lines += '\n';
    }
    return lines;
}

} // namespace

std::string ProgramHelp() {
    std::string text = kProgramHelpHead;
    text += CommandLines();
    text += kProgramHelpTail;
    // The tail already ends its last line, so this makes the blank line before the exit codes.
    text += '\n';
    text += kExitCodesHelp;
    return text;
}

// A command without an entry in the table, such as None when no command was given, gets the whole
// program's help instead of an empty text.
std::string CommandHelp(CliCommand command) {
    const CommandSpec* spec = FindCommand(command);
    if (spec == nullptr)
        return ProgramHelp();
    std::string text = spec->help;
    text += kCommonEnd;
    text += kExitCodesHelp;
    return text;
}

std::string HelpText(const CliOptions& options) {
    // A group's word alone ("settings --help"): the help of each of its commands.
    if (options.command == CliCommand::None && !options.commandName.empty()) {
        const std::string group = options.commandName + " ";
        std::string text;
        for (const CommandSpec& spec : Commands()) {
            if (!std::string_view(spec.entry->name).starts_with(group))
                continue;
            if (!text.empty())
                text += '\n';
            text += spec.help;
        }
        text += kCommonEnd;
        text += kExitCodesHelp;
        return text;
    }
    return CommandHelp(options.command);
}
