/*
 * Ties each card command to its help text, its preparation step and its renderer through one
 * constant table. A caller walks all rows with Commands() or picks one with FindCommand(); the
 * row's prepare belongs before anything is sent to the card, its render after the command has
 * produced a result. Either function pointer can be null, so both need a test before the call. The
 * table and the texts are never changed and last for the whole run, so pointers into them can be
 * kept without copying or freeing.
 */
#include "cli/commands.h"

#include <algorithm>
#include <string>

namespace {

// The text starts right after the opening parenthesis, so no blank line is printed first, and it
// ends with a newline so that whatever is printed next starts on its own line. The values are
// fixed samples, not filled in from a card.
constexpr const char* kInfoHelp = R"(Usage: vx418ctl info --mac MAC --ip ADDRESS [--json]

Connects like the dialog's CONNECT and prints what its panel shows:
  S/N: VX418-000001-001
  Bootloader-1 v1.2   Bootloader-2 v1.0
  Firmware version 2.1.0   [01.02.2026]
  Hardware version 12
followed by the stored settings (Serial number, MAC address, IP address, Subnet mask).
)";

constexpr const char* kSettingsGetHelp = R"(Usage: vx418ctl settings get --mac MAC --ip ADDRESS [--json]

Reads the card's 128-byte settings block and prints its four fields:
  Serial number: VX418-000001-001
  MAC address: 02:11:22:33:44:55
  IP address: 192.168.1.10
  Subnet mask: 255.255.255.0
)";

// Exit code 8 is not a failed write: the block is already stored by then, so a script that gets it
// must not assume the old settings still hold.
constexpr const char* kSettingsSetHelp =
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

// The two options judge differently: an image rebuilt with the same version and date is passed
// over by --skip-same, while --only-changed compares content and still finds its sectors. The size
// is typed in by hand (212992 = 416 blocks of 512 bytes), so a changed limit has to be changed
// here too.
constexpr const char* kUpdateFirmwareHelp =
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

// Quotes and parentheses need no escapes in these raw strings, but a closing parenthesis directly
// followed by a double quote would end the text early.
constexpr const char* kUpdateHardwareHelp =
    R"(Usage: vx418ctl update-hardware FILE --mac MAC --ip ADDRESS [--yes] [--skip-same]

Programs the card's CPLD from a byte-code file (.jbc, 1 to 65536 bytes). Shows
the card's hardware version and the one the file carries (its USERCODE record,
"?" without one) and asks on the terminal; without a terminal it refuses unless
--yes is given.

  --skip-same     when the card's hardware version is the file's USERCODE
                  version, send nothing ("Already at version N") and exit 0.
)";

// Without an answer from the card, success can mean no more than that the command was sent.
constexpr const char* kResetHelp = R"(Usage: vx418ctl reset --mac MAC --ip ADDRESS

Connects and sends the card its reset command (which has no answer).
)";

// The whole area runs from 0x1A00C000 to 0x1A03FFFF (212992 = 0x34000 bytes). Without --all, an
// image that itself ends in 0xFF comes back shorter: 1000 bytes with four 0xFF at the end are
// saved as 996.
constexpr const char* kReadFirmwareHelp = R"(Usage: vx418ctl read-firmware OUT --mac MAC --ip ADDRESS [--all]

Reads the card's firmware area (from 0x1A00C000) and saves it to OUT: a copy to
go back to before an update. Without --all the copy ends at the last byte that
is not 0xFF ("as far as it is programmed"; the area is read whole to find it);
with --all it holds all 212992 bytes. OUT appears whole or not at all: the data
goes to a temporary file in the same folder, renamed when complete.
)";

// For a file of 1000 bytes the last block ends at 1024, so the 24 bytes after the file must read
// 0xFF.
constexpr const char* kVerifyFirmwareHelp = R"(Usage: vx418ctl verify-firmware FILE --mac MAC --ip ADDRESS

Reads the card's firmware area back for the length of FILE and compares it
with FILE, writing nothing to the card. Past the file's end up to the end of its
last 512-byte block the area must read 0xFF, as an update leaves it. Prints the
first differing address and exits 7 on a difference, 0 when they agree.
)";

// Here --serial selects whose ledger records are used, whereas in settings set it is the new value
// to store and in audit the value expected.
constexpr const char* kSettingsRestoreHelp =
    R"(Usage: vx418ctl settings restore --serial S --mac MAC --ip ADDRESS [--at TIME] [--yes]

Writes back a settings block the ledger kept for the card with serial number S:
without --at, the block read before its last settings change; with --at TIME
(UTC: 2027-01-04, 2027-01-04T18:30 or 2027-01-04T18:30:05), the block the card
held then, after its last record up to that moment. Shows what the card holds
and the kept block and asks on the terminal; without a terminal it refuses
unless --yes is given. The block is read back and must be the kept one byte for
byte (exit 8 when it cannot be read back, 5 when it differs). Exit 6 when the
ledger keeps no such block.
)";

// With three cards of which one differs, that card's own code is 7 and the run's is 9; a script
// has to tell the two levels apart.
constexpr const char* kAuditHelp =
    R"(Usage: vx418ctl audit --cards FILE [--firmware IMAGE] [--hardware FILE.jbc] [--deep]
       vx418ctl audit --mac MAC --ip ADDRESS [--serial S] [...]

Reads every card (identity and settings) and changes nothing. Each card is
compared with what was asked: the firmware version and date of IMAGE's footer,
the hardware version of FILE.jbc's USERCODE, and the serial number of its row
in the cards file (or --serial). With --deep the card's firmware area is also
read back and compared with IMAGE, as verify-firmware does. Each card's JSON
object lists its differences ("differences": what, found, asked). A card that
differs ends with code 7; a run over cards exits 0 when every card is as asked
and 9 otherwise (each card's own code in the table and the JSON).
)";

// Fields are set by position: entry, summary, help, prepare, render. Swapped summary and help
// would still compile, as both are plain text pointers. Every entry must be non-null because
// FindCommand reads through it. Both updates share PrepareUpdate but render separately, and reset
// has neither step. Row order is what users see in the program's help.
const CommandSpec kCommands[] = {
    {CommandEntryOf(CardCommand::Info), "identity (S/N, bootloader, firmware, hardware) and settings",
     kInfoHelp, nullptr, RenderInfo},
    {CommandEntryOf(CardCommand::SettingsGet), "the stored settings: serial number, MAC, IP address, mask",
     kSettingsGetHelp, nullptr, RenderSettingsGet},
    {CommandEntryOf(CardCommand::SettingsSet), "store some settings, every other byte as it was read",
     kSettingsSetHelp, nullptr, RenderSettingsSet},
    {CommandEntryOf(CardCommand::SettingsRestore), "write back a settings block the ledger kept",
     kSettingsRestoreHelp, PrepareRestore, RenderRestore},
    {CommandEntryOf(CardCommand::UpdateFirmware), "program a firmware image (.bin) after confirmation",
     kUpdateFirmwareHelp, PrepareUpdate, RenderFirmwareUpdate},
    {CommandEntryOf(CardCommand::UpdateHardware),
     "program the CPLD from a byte-code file (.jbc) after confirmation", kUpdateHardwareHelp, PrepareUpdate,
     RenderHardwareUpdate},
    {CommandEntryOf(CardCommand::Reset), "reset the card", kResetHelp, nullptr, nullptr},
    {CommandEntryOf(CardCommand::ReadFirmware), "save the card's firmware area to a file", kReadFirmwareHelp,
     PrepareReadFirmware, RenderReadFirmware},
    {CommandEntryOf(CardCommand::VerifyFirmware),
     "compare the card's firmware area with a file; writes nothing", kVerifyFirmwareHelp, PrepareVerify,
     RenderVerify},
    {CommandEntryOf(CardCommand::Audit),
     "compare every card with an image, a byte code, its serial; writes nothing", kAuditHelp, PrepareAudit,
     RenderAudit},
};

} // namespace

std::span<const CommandSpec> Commands() {
    // The span takes its length from the array, so a new row is included without a count to
    // update. It only views the table and copies nothing.
    return kCommands;
}

// Returns a pointer into the table, which the caller must not free, or nullptr when no row carries
// the command. CliCommand::None has no row of its own, so a command line without a command needs
// the null check.
const CommandSpec* FindCommand(CliCommand command) {
    // CliCommand is an alias of CardCommand, so the values compare directly. The search goes from
    // the top and stops at the first match; a second row for the same command would be listed in
    // the help but not found here.
    const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [&](const CommandSpec& spec) { return spec.entry->command == command; });
    // The end pointer lies one past the last row and must not be read, so it is turned into
    // nullptr.
    return found != std::end(kCommands) ? found : nullptr;
}
