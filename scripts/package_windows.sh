#!/usr/bin/env bash
# Builds the Windows program (the "windows" preset: mingw-w64, static runtime) and packs it with
# a short text for Windows users into build/vx418utility-windows.zip.
# The cross compiler and zip come from Debian's packages (scripts/install_deps.sh as root).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc 2>/dev/null || echo 2)" --target vx418utility

stage="build/windows/package"
zip_file="build/vx418utility-windows.zip"
rm -rf "${stage}" "${zip_file}"
mkdir -p "${stage}"
cp build/windows/app/win32/vx418utility.exe "${stage}/"
cp build/windows/cli/vx418ctl.exe "${stage}/"
# Windows users read text files with CR LF line ends.
sed 's/$/\r/' > "${stage}/README.txt" <<'TEXT'
VX-418 Utility for Windows
==========================

What to run
-----------
vx418utility.exe is the whole program: one file, no installation, no DLL beside it.
vx418ctl.exe is its command-line twin for scripts (vx418ctl.exe --help).
Start it, type the card's MAC address and IP address, and press CONNECT. The dialog
then shows the card's serial number, bootloader, firmware and hardware versions and
its stored settings; APPLY stores changed settings, RESET resets the card.
The PC needs an address in the card's subnet (for the card's default 192.168.1.10,
for example 192.168.1.5 with mask 255.255.255.0).

Administrator rights
--------------------
CONNECT adds a static ARP entry that binds the typed IP address to the typed MAC
address. On most PCs changing the ARP table needs an administrator: right-click
vx418utility.exe and choose "Run as administrator". Without that right the tool shows
"CreateIpNetEntry error 5" (access denied). An entry that was already there is used as
it is and never removed; the entries the tool added are removed when it closes.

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
WSA Error 10039             RESET before any CONNECT: connect first.
WSA Error 10040             A reply larger than 1535 bytes arrived: something other
                            than a VX-418 bootloader is answering.
TEXT
(cd "${stage}" && zip -q -X "../../vx418utility-windows.zip" vx418utility.exe vx418ctl.exe README.txt)
echo "${zip_file}"
