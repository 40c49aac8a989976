#!/usr/bin/env bash
# Checks that Windows programs import only DLLs that every Windows 10 and
# later has: the system's own libraries, never a C++ runtime, a thread
# library or an OpenSSL of their own (those are linked in statically).
#   scripts/windows-imports.sh PROGRAM.exe...
# Reads each import table with x86_64-w64-mingw32-objdump -p, prints the
# DLLs and fails on any DLL outside the list below.
set -euo pipefail

objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "windows-imports: $objdump is missing (binutils-mingw-w64-x86-64)" >&2; exit 2; }
(($# > 0)) || { echo "usage: windows-imports.sh PROGRAM.exe..." >&2; exit 2; }

# Part of every Windows 10 and later (names compared in lower case).
allowed=(
  advapi32.dll bcrypt.dll crypt32.dll dbghelp.dll gdi32.dll iphlpapi.dll kernel32.dll
  msvcrt.dll ntdll.dll ole32.dll rpcrt4.dll secur32.dll shell32.dll shlwapi.dll user32.dll
  userenv.dll version.dll ws2_32.dll
)

failed=0
for program in "$@"; do
  mapfile -t dlls < <("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
  if ((${#dlls[@]} == 0)); then
    echo "windows-imports: $program: no import table found" >&2
    failed=1
    continue
  fi
  echo "$(basename "$program") imports: ${dlls[*]}"
  for dll in "${dlls[@]}"; do
    ok=0
    for a in "${allowed[@]}"; do [[ $dll == "$a" ]] && ok=1 && break; done
    # The API sets Windows resolves itself (api-ms-win-*.dll).
    [[ $dll == api-ms-win-* ]] && ok=1
    if ((!ok)); then
      echo "windows-imports: $program imports $dll, which is not a Windows system DLL" >&2
      failed=1
    fi
  done
done
exit $failed
