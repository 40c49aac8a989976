#!/usr/bin/env bash
# Compiles the Windows side of the tree with the MinGW-w64 cross compiler, so
# that it cannot rot unseen on the Linux machines we build and test on (the
# whole Windows program, built and tested under Wine, is
# scripts/windows-test.sh):
#   - every *_windows.cc translation unit of the repository, and the tests
#     of the Windows layer;
#   - the portable translation units the Windows serving side builds on that
#     need no library beyond {fmt} (the multiplexer, the logger, the parent
#     watcher, the interrupt thread) and the secret files' path handling,
#     which follows the platform's path rules.
# Types and syntax only (-fsyntax-only): nothing is linked and nothing runs.
# Installs Debian's cross compiler (g++-mingw-w64-x86-64) when it is missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# The POSIX thread model: the Win32 one of this compiler version has no
# std::thread or std::mutex.
cxx=x86_64-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null; then
  echo "installing: g++-mingw-w64-x86-64"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq g++-mingw-w64-x86-64-posix >/dev/null
fi

# Only the headers of {fmt}, GoogleTest and the RPC framework (the same
# versions as the Windows build's) are taken from the build machine, through
# a folder of their own: adding /usr/include itself would put glibc's
# headers in front of the Windows ones.
include_dir=$(mktemp -d)
trap 'rm -rf "$include_dir"' EXIT
for dir in fmt gtest gmock grpc grpcpp absl google; do ln -s "/usr/include/$dir" "$include_dir/$dir"; done

mapfile -t units < <(git ls-files '*_windows.cc' '*_windows_test.cc')
units+=(
  cmd/teldrix-kafka/testdata/credential_write.cc
  sdk/serve/testdata/platform_helper.cc
  sdk/secret/files.cc
  sdk/serve/interrupt.cc
  sdk/serve/log.cc
  sdk/serve/mux_frame.cc
  sdk/serve/mux_session.cc
  sdk/serve/watch.cc
)

failed=0
for unit in "${units[@]}"; do
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wno-unused-parameter -Werror \
      -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -I"$root" -I"$include_dir" "$unit"; then
    echo "windows-check: $unit does not compile for Windows" >&2
    failed=1
  fi
done
if ((failed)); then
  exit 1
fi
echo "windows-check: ${#units[@]} translation units compile for Windows"
