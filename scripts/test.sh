#!/bin/bash
# The project's whole check, from a fresh machine: installs what is needed, checks formatting,
# builds and runs the suite normally, as a Release build and under AddressSanitizer +
# UndefinedBehaviorSanitizer, builds and checks the Debian packages, runs the fuzz targets for a
# bounded time, and verifies that the tests left nothing behind.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup-deps.sh
bash scripts/check-format.sh

loops_before=$(losetup -a | sort)
passed=0
failed=0
failed_names=()

# Builds into DIR with the extra CMake arguments, runs CTest there, and adds up its counts.
build_and_test() {
    local dir=$1
    shift
    if ! cmake -S . -B "$dir" "$@" >/dev/null || ! cmake --build "$dir" -j"$jobs"; then
        echo "test.sh: build in $dir failed" >&2
        failed=$((failed + 1))
        failed_names+=("$dir: build")
        return 1
    fi
    local log status=0
    log=$(mktemp)
    (cd "$dir" && ctest --output-on-failure -j"$jobs") 2>&1 | tee "$log" || status=1
    local summary
    summary=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
    rm -f "$log"
    local last="$dir/Testing/Temporary/LastTestsFailed.log"
    if [ "$status" -ne 0 ] && [ -f "$last" ]; then
        local name
        while IFS= read -r name; do failed_names+=("$dir: ${name#*:}"); done <"$last"
    fi
    if [ -n "$summary" ]; then
        local bad total
        bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
        total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    else
        failed=$((failed + 1))
    fi
    return $status
}

result=0
build_and_test build -DVELA_SANITIZE=OFF || result=1
# The Debian packages and the manual pages, built with Debian's hardening flags in build-package:
# checked with lintian, installed and tried in the sandbox.
if bash scripts/package.sh; then
    passed=$((passed + 1))
else
    result=1
    failed=$((failed + 1))
    failed_names+=("package")
fi
# A packager's build: optimised, warnings still errors.
build_and_test build-release -DCMAKE_BUILD_TYPE=Release -DVELA_SANITIZE=OFF -DVELA_BENCH=OFF ||
    result=1
build_and_test build-sanitize -DVELA_SANITIZE=ON || result=1

if [ -x scripts/fuzz.sh ]; then
    bash scripts/fuzz.sh || { result=1; failed=$((failed + 1)); failed_names+=("fuzz"); }
fi

# Loop devices detach themselves once their sandbox is gone; allow the kernel a moment.
for _ in $(seq 50); do
    [ "$(losetup -a | sort)" = "$loops_before" ] && break
    sleep 0.1
done
if [ "$(losetup -a | sort)" != "$loops_before" ]; then
    echo "test.sh: loop devices left behind:" >&2
    losetup -a >&2
    result=1
fi
if grep -qE ' /(tmp/bootmnt|tmpRoot|volume[^ ]*) ' /proc/mounts; then
    echo "test.sh: mounts left behind on the machine" >&2
    result=1
fi
for leftover in /tmp/update.progress /tmp/update.message /var/log/velaupdate.log /etc.defaults; do
    if [ -e "$leftover" ]; then
        echo "test.sh: $leftover was written outside the sandbox" >&2
        result=1
    fi
done

echo "suite: $passed passed, $failed failed"
for name in "${failed_names[@]}"; do echo "failed: $name"; done
exit $result
