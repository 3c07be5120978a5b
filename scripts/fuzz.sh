#!/bin/bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (FUZZ_SECONDS, 30 by
# default) inside the appliance sandbox, starting from its seed corpus in fuzz/corpus/NAME/.
# New inputs go to a scratch copy of the corpus; the repository is not written.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
shopt -s nullglob
targets=(fuzz/*_fuzz.cpp)
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz.sh: no fuzz targets"
    exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"
# The sandbox's launcher and tools come from the normal build.
launcher=build/tests/sandbox/appliance-run
[ -x "$launcher" ] || { cmake -S . -B build >/dev/null && cmake --build build -j"$(nproc)" --target appliance_sandbox; }
status=0
for source in "${targets[@]}"; do
    name=$(basename "$source" .cpp)
    echo "fuzz.sh: $name for ${seconds}s"
    "$launcher" --bind "$PWD/build-fuzz" -- /bin/sh -c '
        scratch=$(mktemp -d)
        [ -d "$2" ] && cp -r "$2/." "$scratch/"
        exec "$1" -max_total_time="$3" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$scratch"
    ' fuzz "$PWD/build-fuzz/fuzz/$name" "$PWD/fuzz/corpus/$name" "$seconds" || status=1
done
exit $status
