#!/bin/bash
# Installs every Debian package that the build, the tests, the fuzzers, the benchmarks and the
# demo need. Idempotent: does nothing when all are present.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libjson-c-dev libicu-dev libsodium-dev libssl-dev
    clang libclang-rt-dev clang-format
    util-linux mount e2fsprogs dosfstools xz-utils coreutils passwd procps time
    libfuse3-dev
    rsync
    minisign
    dpkg-dev groff-base man-db lintian
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
