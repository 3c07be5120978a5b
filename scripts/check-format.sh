#!/bin/bash
# Fails when a tracked C++ source is not formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
[ ${#sources[@]} -eq 0 ] || clang-format --dry-run -Werror "${sources[@]}"
