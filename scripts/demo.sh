#!/bin/bash
# Shows a whole update on a simulated appliance, from a fresh machine: installs what the build
# needs, builds the updater and its tools, and runs the appliance part (scripts/demo-appliance.sh)
# inside the appliance sandbox, where the real updater installs a realistic update while a
# progress bar follows it. Nothing on this machine is changed outside the build directory.
#
# Usage (as root): bash scripts/demo.sh [--fail] [--fast]
#   --fail   the new kernel's checksum line is wrong: verification fails five times and the
#            update is rolled back (the boot partition keeps its old files)
#   --fast   the updater's fixed pauses (5 s before each fresh mount) return at once
set -euo pipefail
cd "$(dirname "$0")/.."

fast=0
args=()
for arg in "$@"; do
    case $arg in
        --fail) args+=(--fail) ;;
        --fast) fast=1 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo.sh: unknown argument $arg (see --help)" >&2; exit 2 ;;
    esac
done
[ "$(id -u)" = 0 ] || { echo "demo.sh: run as root (the sandbox needs it)" >&2; exit 2; }

phase() { printf '\033[1m== %s\033[0m\n' "$*"; }

# Make's "[ NN%] ..." lines as one line redrawn in place (a line each without a terminal).
show_build_progress() {
    local line shown=0
    while IFS= read -r line; do
        [[ $line =~ ^\[\ *[0-9]+%\] ]] || continue
        if [ -t 1 ]; then
            printf '\r  %s\033[K' "${line:0:100}"
            shown=1
        else
            echo "  $line"
        fi
    done
    [ "$shown" = 0 ] || echo
}

phase "Packages: the Debian packages the build and the sandbox need (scripts/setup-deps.sh)"
bash scripts/setup-deps.sh
echo "  all present"
phase "Configure: cmake in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "  done"
phase "Build: updater, updater-status, velacksum, sign-update-dir and the appliance sandbox (2 to 5 minutes from a fresh clone)"
if ! cmake --build build -j"$(nproc)" --target updater updater-status velacksum sign-update-dir appliance_sandbox 2>&1 |
    tee build/demo-build.log | show_build_progress; then
    echo "demo.sh: the build failed (whole output in build/demo-build.log):" >&2
    tail -n 20 build/demo-build.log >&2
    exit 1
fi
echo "  done"

sandbox=(build/tests/sandbox/appliance-run)
[ "$fast" = 1 ] && sandbox+=(--fast-sleep)
phase "Starting the appliance sandbox"
exec "${sandbox[@]}" -- bash scripts/demo-appliance.sh "${args[@]}"
