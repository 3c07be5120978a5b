#!/bin/bash
# The sandbox launcher's command line, as a person meets it: --help explains it, a wrong option
# says what was wrong and points to --help, and a script kept under this machine's /tmp (hidden
# by the sandbox's own /tmp) is seen with --bind of its directory, while /tmp itself is refused.
# Runs on the machine.
set -uo pipefail
launcher=$1
scratch=$(mktemp -d /tmp/appliance-command-line.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "command-line-check: $*" >&2; exit 1; }

help=$("$launcher" --help) || fail "--help exited $?"
grep -q '^Usage: appliance-run \[--profile NAME|DIR\]' <<<"$help" || fail "--help printed: $help"
grep -q -- '--bind' <<<"$help" && grep -q '/tmp' <<<"$help" || fail "--help does not tell of --bind"

said=$("$launcher" --frob -- true 2>&1)
[ $? -eq 125 ] || fail "an unknown option is not refused"
[ "$said" = "appliance-run: unknown option --frob (see --help)" ] || fail "it said: $said"

printf 'echo seen\n' >"$scratch/try.sh"
said=$("$launcher" -- bash "$scratch/try.sh" 2>&1)
[ $? -ne 0 ] || fail "a script under /tmp was seen without --bind: $said"
said=$("$launcher" --bind "$scratch" -- bash "$scratch/try.sh" 2>&1)
[ "$said" = seen ] || fail "a script under /tmp is not seen with --bind of its directory: $said"
said=$("$launcher" --bind /tmp -- true 2>&1)
[ $? -eq 125 ] || fail "--bind /tmp is not refused"
grep -q "would hide the sandbox's own /tmp" <<<"$said" || fail "--bind /tmp said: $said"
echo "command-line-check: 4 passed, 0 failed"
