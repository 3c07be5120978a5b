#!/bin/bash
# Shows a whole update on a simulated appliance, from a fresh machine: installs what the build
# needs, builds the updater and its tools, and runs the appliance part (scripts/demo-appliance.sh,
# on the appliance that scripts/appliance-setup.sh prepares) inside the appliance sandbox, where
# the real updater installs a realistic update while a progress bar follows it. Nothing on this
# machine is changed outside the build directory.
#
# Usage (as root): bash scripts/demo.sh [--fail | --interrupt] [--fast]
#   --fail       the new kernel's checksum line is wrong: verification fails five times and the
#                update is rolled back (the boot partition keeps its old files)
#   --interrupt  the update is killed (SIGKILL) in the middle of the install, leaving the boot
#                partition mixed (new kernel, old RAM disk); "updater --recover" then puts the
#                old release back, verified
#   --fast       the updater's fixed pauses (5 s before each fresh mount) return at once
set -euo pipefail
cd "$(dirname "$0")/.."

fast=0
args=()
for arg in "$@"; do
    case $arg in
        --fail) args+=(--fail) ;;
        --interrupt) args+=(--interrupt) ;;
        --fast) fast=1 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo.sh: unknown argument $arg (see --help)" >&2; exit 2 ;;
    esac
done
[ "${#args[@]}" -le 1 ] || { echo "demo.sh: --fail and --interrupt are two demos" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "demo.sh: run as root (the sandbox needs it)" >&2; exit 2; }

# shellcheck source=scripts/progress.sh
. scripts/progress.sh

phase "Packages: the Debian packages the build and the sandbox need (scripts/setup-deps.sh)"
bash scripts/setup-deps.sh
echo "  all present"
phase "Configure: cmake in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "  done"
phase "Build: updater, updater-status, velacksum, sign-update-dir and the appliance sandbox (2 to 5 minutes from a fresh clone)"
build_with_progress build "$(nproc)" updater updater-status velacksum sign-update-dir appliance_sandbox ||
    { echo "demo.sh: the build failed" >&2; exit 1; }
echo "  done"

sandbox=(build/tests/sandbox/appliance-run)
[ "$fast" = 1 ] && sandbox+=(--fast-sleep)
phase "Starting the appliance sandbox"
exec "${sandbox[@]}" -- bash scripts/appliance-setup.sh bash scripts/demo-appliance.sh "${args[@]}"
