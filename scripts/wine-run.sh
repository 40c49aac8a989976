#!/usr/bin/env bash
# Runs a Windows program of the Windows build tree under Wine:
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
# in a Wine prefix of our own, $WINEPREFIX, by default build-windows/wine
# beside the programs (made with wineboot on first use; the first start of
# a new prefix takes several seconds), with Wine's own diagnostics silenced
# unless WINEDEBUG says otherwise. The exit status is the program's.
# `scripts/wine-run.sh --prefix` only makes the prefix and prints its path.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

wine=$(command -v wine64 || true)
if [[ -z $wine && -x /usr/lib/wine/wine64 ]]; then
  wine=/usr/lib/wine/wine64  # Debian 12's wine64 package puts it here
fi
if [[ -z $wine ]]; then
  echo "wine-run: no wine64: apt-get install wine64" >&2
  exit 127
fi

export WINEPREFIX=${WINEPREFIX:-$root/build-windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No desktop integration, no Mono or Gecko installers, no dialogs.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml,winemenubuilder.exe=d"}

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  # Tests start in parallel: one of them makes the prefix, the others wait.
  (
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      "$wine" wineboot -i >/dev/null 2>&1
      "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi

if [[ ${1:-} == --prefix ]]; then
  echo "$WINEPREFIX"
  exit 0
fi
exec "$wine" "$@"
