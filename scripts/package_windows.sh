#!/usr/bin/env bash
# Builds the two Windows programs (the "windows" preset: mingw-w64, static runtime) and packs them
# with a short text for Windows users into build/vx418utility-<version>-windows.zip; prints its path.
# The cross compiler and zip come from Debian's packages (scripts/install_deps.sh as root).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc 2>/dev/null || echo 2)" --target vx418utility vx418ctl

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
stage="build/windows/package"
zip_name="vx418utility-${version}-windows.zip"
zip_file="build/${zip_name}"
rm -rf "${stage}" "${zip_file}"
mkdir -p "${stage}"
cp build/windows/app/win32/vx418utility.exe "${stage}/"
cp build/windows/cli/vx418ctl.exe "${stage}/"
# Windows users read text files with CR LF line ends.
sed -e 's/$/\r/' -e "s/@VERSION@/${version}/" > "${stage}/README.txt" <<'TEXT'
VX-418 Utility for Windows
==========================
Version @VERSION@

What is in the zip
------------------
Two programs, each one file that needs no installation and no DLL beside it:
vx418utility.exe  the service dialog (start it with a double-click)
vx418ctl.exe      the same tool for the command line and scripts
Both say their version with --version; their file properties (Details) show it too.

The dialog
----------
Start vx418utility.exe, type the card's MAC address and IP address, and press
CONNECT. The dialog then shows the card's serial number, bootloader, firmware and
hardware versions and its stored settings.
APPLY            stores changed settings in the card and reads them back.
UPDATE FIRMWARE  writes a firmware image (.bin, with the footer that names the card)
                 into the card's flash; it shows the card's and the file's versions
                 and asks before anything is sent.
UPDATE HARDWARE  has the card program its logic (CPLD) from a byte-code file (.jbc),
                 after the same question.
RESET            resets the card.
EXIT             closes the tool (so do Return in any field and Escape). When the
                 settings fields hold edits that APPLY has not stored, it asks first:
                 "The settings were changed but not applied. Close anyway?" No (the
                 default) keeps the dialog and the edits; Yes closes without storing.
After APPLY the status line at the bottom says whether the card stored the settings.
The PC needs an address in the card's subnet (for the card's default 192.168.1.10,
for example 192.168.1.5 with mask 255.255.255.0).
Tab moves from EXIT to the MAC field, the IP field and CONNECT, then on round the
dialog.

To open the dialog on a card you service often, start it from a shortcut or a
Command Prompt with that card's address:
  vx418utility.exe --mac 02:11:22:33:44:56 --ip 192.168.1.11
A malformed value is refused before the window opens (exit code 2), with a message
that names it. vx418utility.exe --help says the same.

The command line: vx418ctl.exe
------------------------------
vx418ctl.exe connects the way CONNECT does, runs one command, prints the result and
says by its exit code what happened (0 success, 3 no answer, ...). For example, in a
Command Prompt opened as administrator:
  vx418ctl.exe info --mac 02:11:22:33:44:55 --ip 192.168.1.10
  vx418ctl.exe --json settings get --mac 02:11:22:33:44:55 --ip 192.168.1.10
  vx418ctl.exe --yes update-firmware new.bin --mac 02:11:22:33:44:55 --ip 192.168.1.10
vx418ctl.exe --help lists the commands (info, settings get/set, update-firmware,
update-hardware, read-firmware, verify-firmware, reset), the options and the exit codes.

Many cards at once: a cards file, CSV with a header line (mac and ip required;
serial, set-mac, set-ip and set-mask optional, for settings set), serves a whole rack
in one run, every card at the same time, each at its own pace:
  mac,ip,serial
  02:11:22:33:44:55,192.168.1.10,VX418-000124-001
  02:11:22:33:44:56,192.168.1.11,VX418-000125-001
  vx418ctl.exe --cards cards.csv info
  vx418ctl.exe --cards cards.csv --yes update-firmware new.bin
One question (or --yes) confirms an update for all cards; at the end a table shows
each card's result and exit code. Ctrl+C stops every card at its next block.

The same rack in a window: vx418utility.exe --cards cards.csv opens the window
"VX-418 Rack" with one row per card (IP, MAC, state, serial, firmware, hardware,
a progress bar and the card's last message); vx418utility.exe --cards alone opens it
empty. Each action has a button and a key: F5 reads every card (or the selected
ones), Ctrl+A selects all, Ctrl+U and Ctrl+H update the firmware or hardware of the
selected cards after one question, Escape stops at the next block, Ctrl+S saves the
results (CSV and JSON), Insert/F2/Delete add, edit and remove a card, Ctrl+O and
Ctrl+Shift+S open and save a cards file. A failure goes to its card's row, and one
line at the bottom counts the cards that succeeded, failed and were stopped.

Exit codes of vx418ctl.exe:
  0    success
  1    other failure (another VX-418 tool is running, no socket, out of memory)
  2    usage error (unknown option or command, malformed MAC/IP/serial, missing
       argument, an update without a console and without --yes)
  3    no answer: the card did not answer in time, or the handshake failed
  4    wrong card: the device answering is not a VX-418
  5    the card refused a command, sent a bad block three times, or did not do
       what it was asked (for example, it still reports its old version)
  6    file error: missing, unreadable, not a file, or refused (footer, size, an
       empty .jbc); a --log file that cannot be opened or written
  7    verify mismatch: the firmware area differs from the file
  8    settings set: the card stored the settings, but reading them back failed
  9    --cards: some cards failed (each card's own code is in the table)
  130  stopped by Ctrl+C, Ctrl+Break or closing the console, or the update was
       declined at the question
vx418utility.exe ends with 0 when its window closes, and 2 for a malformed option.

Administrator rights
--------------------
CONNECT adds a static ARP entry that binds the typed IP address to the typed MAC
address. On most PCs changing the ARP table needs an administrator: right-click
vx418utility.exe and choose "Run as administrator" (for vx418ctl.exe, open the Command
Prompt that way). Without that right the tool shows "CreateIpNetEntry error 5" (access
denied). An entry that was already there is used as it is and never removed; the entries
the tool added are removed when it closes. The address of a gateway of the PC (the next
hop of one of its routes) is refused ("Gateway address refused"): binding it would
redirect the PC's own traffic.

Windows Firewall
----------------
The card answers from its UDP port 41825 to the PC's UDP port 41825. The first time a
program listens there, Windows Firewall may ask whether to allow it: allow it on the
network the cards are on (usually "Private"). If the answer was No, or a policy blocks
it, every CONNECT ends in a time-out (WSA Error 10060) although the card is up. Allow
vx418utility.exe and vx418ctl.exe in "Allow an app through Windows Firewall", or add an
inbound rule for UDP port 41825, best limited to the cards' subnet.

Messages you may see
--------------------
Caption                     What happened / what to do
WSA Error 10060             The card did not answer within 200 ms (time-out).
                            Check the IP and MAC, the cable, and that the card is in
                            its bootloader.
Error: "Handshake error"    The card did not complete the handshake. Usually after a
                            box that says why; a wrong MAC sends every datagram to the
                            wrong station.
ISP Error:                  The device answering is not a VX-418. Check the IP address.
 "Incorrect Part ID"
WSA Error:                  No network interface of this PC is in the card's subnet.
 "No network interface      Give the PC an address in that subnet.
  for this IP"
CreateIpNetEntry error 5    The tool may not change the ARP table: run it as
                            administrator (see above).
Card info:                  The settings block could not be read. Retry CONNECT.
 "Get settings error"
Save settings:              The card refused to store the settings, or the transfer
 "Save settings error"      failed three times. The fields are re-read from the card.
RESET:                      RESET was pressed before any CONNECT: connect first;
 "The tool does not know    RESET then resets that card.
  the card's address yet"
Gateway address refused     The IP address typed is a gateway of this PC. Check the
                            card's IP address.
WSA Error 10040             A reply larger than 1535 bytes arrived: something other
                            than a VX-418 bootloader is answering.
Error: "Handshake error"    A permanent ARP entry that the tool did not make sends
 + "An ARP entry for IP     the card's datagrams to MAC X; the tool leaves it as it
  binds it to MAC X, not    is. Type MAC X if that is the card's, or have the entry's
  the typed MAC; it is not  owner remove or correct it (arp -d IP, as administrator).
  ours to change"
VX-418 Utility:             A second dialog (or vx418ctl.exe) was started while one
 "Another VX-418 tool       holds UDP port 41825. Use or close the one that runs.
  (VX-418 Utility or
  vx418ctl) is already
  running on this computer"
VX-418 Utility:             EXIT, Return or Escape while the settings fields hold
 "The settings were         edits APPLY has not stored. No keeps them: press APPLY.
  changed but not applied.  Yes closes without storing them.
  Close anyway?"
TEXT
(cd "${stage}" && zip -q -X "../../${zip_name}" vx418utility.exe vx418ctl.exe README.txt)
echo "${zip_file}"
