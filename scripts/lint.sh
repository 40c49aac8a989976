#!/usr/bin/env bash
# Checks the habits of the tree that a compiler does not: every shell script
# passes shellcheck, and the C++ sources are formatted as .clang-format says
# (Debian's clang-format-16; `clang-format-16 -i FILE` formats one). Run by
# the test command; quick on its own:
#
#   bash scripts/lint.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t shell_scripts < <(git ls-files -- 'scripts/*.sh' 'scripts/**/*.sh' .ci/run)
shellcheck --external-sources "${shell_scripts[@]}"
echo "lint: ${#shell_scripts[@]} shell scripts pass shellcheck"

mapfile -t sources < <(git ls-files -- '*.cc' '*.h')
clang-format-16 --dry-run --Werror "${sources[@]}"
echo "lint: ${#sources[@]} C++ files are formatted"
