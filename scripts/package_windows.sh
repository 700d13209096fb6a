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
The PC needs an address in the card's subnet (for the card's default 192.168.1.10,
for example 192.168.1.5 with mask 255.255.255.0).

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
TEXT
(cd "${stage}" && zip -q -X "../../${zip_name}" vx418utility.exe vx418ctl.exe README.txt)
echo "${zip_file}"
