#!/bin/bash
# Builds the Debian package from a build directory and checks it: the manual pages render without
# warnings, the package holds exactly the installed tree and depends on what the programs need,
# and, installed with dpkg inside the appliance sandbox (a throwaway copy of this machine), it
# gives a working `updater -h`, checksum tool and update-directory tool, and removes cleanly.
#
# Usage: scripts/package.sh [BUILD_DIR]   (default: build; configured as Release when it is new)
# Prints the path of the package on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

# The files the package must hold, below /usr; anything else (a test binary, a private header) is
# a fault.
expected_files() {
    cat <<'EOF'
./usr/bin/make-update-dir
./usr/bin/updater-status
./usr/bin/velacksum
./usr/include/vlib/vlib_error.h
./usr/include/vlib/vlib_file.h
./usr/include/vlib/vlib_guarded.h
./usr/include/vlib/vlib_ha.h
./usr/include/vlib/vlib_identity.h
./usr/include/vlib/vlib_lock.h
./usr/include/vlib/vlib_log.h
./usr/include/vlib/vlib_platform.h
./usr/include/vlib/vlib_proc.h
./usr/include/vlib/vlib_programs.h
./usr/include/vlib/vlib_scoped.h
./usr/include/vlib/vlib_servicecfg.h
./usr/include/vlib/vlib_string.h
./usr/include/vlib/vlib_szhash.h
./usr/include/vlib/vlib_szlist.h
./usr/lib/libvlib.a
./usr/lib/pkgconfig/vlib.pc
./usr/sbin/texts/enu/strings
./usr/sbin/updater
./usr/share/man/man1/make-update-dir.1
./usr/share/man/man1/updater-status.1
./usr/share/man/man1/velacksum.1
./usr/share/man/man8/updater.8
EOF
}

check_manual_pages() {
    local page warnings
    for page in man/*.[0-9]; do
        warnings=$(groff -ww -z -man "$page" 2>&1)
        [ -z "$warnings" ] || fail "$page: $warnings"
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$page: $warnings"
    done
}

check_contents() {
    local deb=$1 files depends
    files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
    if [ "$files" != "$(expected_files)" ]; then
        diff <(expected_files) <(echo "$files") >&2 || true
        fail "$deb does not hold the expected files (- expected, + found)"
    fi
    depends=$(dpkg-deb --field "$deb" Depends)
    for needed in libjson-c libicu libsodium xz-utils coreutils; do
        grep -q "$needed" <<<"$depends" || fail "$deb does not depend on $needed: $depends"
    done
}

# Run inside the sandbox: install, use, remove.
check_installed() {
    local deb=$1 work help expected
    dpkg --install "$deb" >/dev/null || fail "dpkg --install $deb failed"
    work=$(mktemp -d)

    help=$(/usr/sbin/updater -h) || fail "updater -h exited $?"
    expected=$'updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]
 -g: for group update
 -v: specify an avaible volume for upgrade task.
 -x: decompress hda1.tgz to VelaUpgrade.tar, default to mv hda1.tgz to VelaUpgrade.tar.gz
 -d: specify an upd@ter path and check version of system on disk.
 -a: check the recover patch is available or not.
 -k: execute pre/post hook
 -f: update factory partition.
 -b: update bios.'
    [ "$(tail -n +2 <<<"$help")" = "$expected" ] || fail "updater -h printed: $help"
    head -n 1 <<<"$help" | grep -qE '(^|[^0-9])[0-9]{4}([^0-9]|$)' ||
        fail "updater -h banner has no year: $help"

    mkdir "$work/dir"
    head -c 100000 /dev/urandom >"$work/dir/zImage"
    echo 'buildnumber="25600"' >"$work/dir/VERSION"
    ln -s zImage "$work/dir/link"
    /usr/bin/velacksum write --trailer "$work/dir" >/dev/null || fail "velacksum write failed"
    [ "$(wc -l <"$work/dir/checksum.vela")" = 4 ] || fail "velacksum wrote: $(cat "$work/dir/checksum.vela")"
    /usr/bin/velacksum verify "$work/dir" | grep -q ': verified$' || fail "velacksum verify failed"
    echo x >>"$work/dir/zImage"
    if /usr/bin/velacksum verify "$work/dir" >/dev/null; then
        fail "velacksum verified a changed file"
    fi

    /usr/bin/make-update-dir --no-archive --updater /usr/sbin/updater "$work/update" >/dev/null ||
        fail "make-update-dir failed"
    if [ ! -x "$work/update/updater" ] || [ ! -f "$work/update/texts/enu/strings" ]; then
        fail "make-update-dir did not copy the updater with its texts"
    fi
    for name in zImage rd.gz VERSION bios.ROM vendor; do
        grep -q " $name " "$work/update/checksum.vela" || fail "make-update-dir did not list $name"
    done

    # Another appliance program builds against the installed platform library.
    {
        for header in /usr/include/vlib/vlib_*.h; do
            echo "#include <${header##*/}>"
        done
        cat <<'EOF'
#include <cstring>
int main(int argc, char **argv) {
    char value[64] = "";
    return argc == 2 && VLIBCFileGetKeyValue(argv[1], "buildnumber", value, sizeof(value), 0) > 0 &&
                   strcmp(value, "25600") == 0
               ? 0
               : 1;
}
EOF
    } >"$work/client.cpp"
    # shellcheck disable=SC2046
    g++ -std=c++20 -o "$work/client" "$work/client.cpp" $(pkg-config --cflags --libs vlib) ||
        fail "a program cannot be built against the installed vlib"
    "$work/client" "$work/dir/VERSION" || fail "the program built against vlib does not work"

    for page in updater.8 updater-status.1 velacksum.1 make-update-dir.1; do
        MANWIDTH=80 man --warnings -l "/usr/share/man/man${page##*.}/$page" 2>&1 >/dev/null |
            grep . && fail "installed $page renders with warnings"
    done

    rm -rf "$work"
    dpkg --remove "$(dpkg-deb --field "$deb" Package)" >/dev/null || fail "dpkg --remove failed"
    if [ -e /usr/sbin/updater ] || [ -e /usr/sbin/texts ]; then
        fail "dpkg --remove left files"
    fi
}

if [ "${1:-}" = --check-installed ]; then
    check_installed "$2"
    exit 0
fi

build=${1:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target updater updater-status velacksum vlib appliance_sandbox >/dev/null
check_manual_pages

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || fail "cpack failed (run cpack -G DEB in $build)"
deb=$(realpath "$build"/*.deb)
check_contents "$deb"
"$build/tests/sandbox/appliance-run" -- bash "$PWD/scripts/package.sh" --check-installed "$deb" ||
    fail "the package does not install and work in the sandbox"
echo "$deb"
