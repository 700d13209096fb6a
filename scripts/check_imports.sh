#!/usr/bin/env bash
# Checks that a Windows program imports only DLLs that Windows itself ships, so that the .exe
# runs without any DLL beside it. Prints the import list; fails on any other DLL.
set -euo pipefail
exe="$1"
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
mapfile -t dlls < <("${objdump}" -p "${exe}" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
if [ ${#dlls[@]} -eq 0 ]; then
    echo "no import table found in ${exe}" >&2
    exit 1
fi
system='^(kernel32|user32|gdi32|comctl32|comdlg32|ws2_32|iphlpapi|shell32|advapi32|ole32|oleaut32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|api-ms-win-core-[a-z0-9-]+|bcrypt|shlwapi|uxtheme|version)\.dll$'
status=0
for dll in "${dlls[@]}"; do
    if [[ "${dll}" =~ ${system} ]]; then
        echo "system: ${dll}"
    else
        echo "NOT A SYSTEM DLL: ${dll}"
        status=1
    fi
done
exit "${status}"
