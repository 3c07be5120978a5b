#!/bin/bash
# Builds the Debian packages with Debian's hardening flags and checks them: the manual pages render
# without warnings; lintian reports no error and no warning, and finds the hardening in the
# programs; each package holds exactly its part of the installed tree (nothing but programs under
# /usr/bin and /usr/sbin) and depends on what its programs need; and, installed with dpkg inside
# the appliance sandbox (a throwaway copy of this machine), they give a working `updater -h`,
# checksum tool (with the appliance's cksum and with this host's), update-directory tool, signing
# tool (with a key made by minisign) and platform library, and remove cleanly.
#
#   vela-updater        the updater, its texts (/usr/share/vela-updater/texts), updater(8)
#   vela-updater-dev    the platform library vlib: headers, libvlib.a, vlib.pc
#   vela-updater-tools  velacksum, make-update-dir and sign-update-dir with their manual pages
#
# It also installs the same build without packages (cmake --install into a staging root) and
# checks that this gives exactly the packages' tree, and that an install from a build that lacks
# a program refuses before installing anything.
#
# Usage: scripts/package.sh [BUILD_DIR]   (default: build-package, configured on every run as a
#                                          Release build for /usr with dpkg-buildflags' flags)
# Prints a line per phase as it goes, and the paths of the three packages on its last lines.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/progress.sh
. scripts/progress.sh

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# The files each package must hold; anything else (a test binary, a private header) is a fault.
expected_files() {
    case $1 in
        vela-updater)
            cat <<'EOF'
./usr/bin/updater-status
./usr/sbin/updater
./usr/share/doc/vela-updater/changelog.gz
./usr/share/doc/vela-updater/copyright
./usr/share/man/man1/updater-status.1.gz
./usr/share/man/man8/updater.8.gz
./usr/share/vela-updater/texts/enu/strings
EOF
            ;;
        vela-updater-tools)
            cat <<'EOF'
./usr/bin/make-update-dir
./usr/bin/sign-update-dir
./usr/bin/velacksum
./usr/share/doc/vela-updater-tools/changelog.gz
./usr/share/doc/vela-updater-tools/copyright
./usr/share/man/man1/make-update-dir.1.gz
./usr/share/man/man1/sign-update-dir.1.gz
./usr/share/man/man1/velacksum.1.gz
EOF
            ;;
        vela-updater-dev)
            cat <<'EOF'
./usr/include/vlib/vlib_error.h
./usr/include/vlib/vlib_file.h
./usr/include/vlib/vlib_file_replace.h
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
EOF
            echo "./usr/lib/$multiarch/libvlib.a"
            echo "./usr/lib/$multiarch/pkgconfig/vlib.pc"
            cat <<'EOF'
./usr/share/doc/vela-updater-dev/changelog.gz
./usr/share/doc/vela-updater-dev/copyright
EOF
            ;;
        *) fail "no package $1 expected" ;;
    esac
}

# What each package must depend on, one relation a line.
expected_depends() {
    case $1 in
        vela-updater) printf '%s\n' libjson-c libicu libsodium libssl3 xz-utils ;;
        vela-updater-tools) printf '%s\n' "vela-updater (= $2)" xz-utils libssl3 ;;
        vela-updater-dev) printf '%s\n' libjson-c-dev libicu-dev libsodium-dev ;;
    esac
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
    local deb=$1 package version files depends needed
    package=$(dpkg-deb --field "$deb" Package)
    version=$(dpkg-deb --field "$deb" Version)
    files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
    if [ "$files" != "$(expected_files "$package" | sort)" ]; then
        diff <(expected_files "$package" | sort) <(echo "$files") >&2 || true
        fail "$deb does not hold the expected files (- expected, + found)"
    fi
    # Under /usr/bin and /usr/sbin there are programs only.
    dpkg-deb --contents "$deb" |
        awk '$6 ~ /^\.\/usr\/s?bin\/./ && $1 !~ /^d/ && $1 !~ /^-..x/ { print $6 }' | grep . &&
        fail "$deb has files under /usr/bin or /usr/sbin that are not programs"
    depends=$(dpkg-deb --field "$deb" Depends)
    while read -r needed; do
        grep -qF "$needed" <<<"$depends" || fail "$deb does not depend on $needed: $depends"
    done < <(expected_depends "$package" "$version")
}

# No error and no warning; the programs are built with the hardening flags.
check_lintian() {
    local report problems
    report=$(lintian --fail-on none --display-info "$@" 2>&1) || fail "lintian did not run: $report"
    problems=$(grep -E '^[EW]: |^I: [^ ]+ hardening-no-' <<<"$report" || true)
    [ -z "$problems" ] || fail "lintian:"$'\n'"$problems"
}

# Writes and verifies a small directory (with a name that looks like an option) with the installed
# checksum tool; a changed file fails verification.
check_velacksum() {
    local dir=$1
    mkdir "$dir"
    head -c 100000 /dev/urandom >"$dir/zImage"
    echo 'buildnumber="25600"' >"$dir/VERSION"
    echo 'a name like an option' >"$dir/-x"
    ln -s zImage "$dir/link"
    /usr/bin/velacksum write --trailer "$dir" >/dev/null || fail "velacksum write failed"
    [ "$(wc -l <"$dir/checksum.vela")" = 5 ] || fail "velacksum wrote: $(cat "$dir/checksum.vela")"
    grep -q '^[0-9]* 22 -x ' "$dir/checksum.vela" ||
        fail "velacksum wrote: $(cat "$dir/checksum.vela")"
    /usr/bin/velacksum verify "$dir" | grep -q ': verified$' || fail "velacksum verify failed"
    echo x >>"$dir/zImage"
    if /usr/bin/velacksum verify "$dir" >/dev/null; then
        fail "velacksum verified a changed file"
    fi
}

# Run inside the sandbox: install, use, remove.
check_installed() {
    local work help expected package
    dpkg --install "$@" >/dev/null || fail "dpkg --install $* failed"
    echo "  installed with dpkg"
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
    echo "  updater -h prints its nine lines"

    # The texts are kept for the release tools, not beside the installed program.
    [ -f /usr/share/vela-updater/texts/enu/strings ] || fail "no texts in /usr/share/vela-updater"
    [ ! -e /usr/sbin/texts ] || fail "texts installed beside the program"

    # With the appliance's cksum (the sandbox's stand-in), then with this host's own (coreutils,
    # which refuses "-o 3"), put over it in the sandbox's throwaway root.
    check_velacksum "$work/dir"
    cp /usr/lib/appliance/cksum-posix /usr/bin/cksum
    check_velacksum "$work/host-dir"
    echo "  velacksum writes and verifies, with the appliance's cksum and with this host's"

    /usr/bin/make-update-dir --no-archive --updater /usr/sbin/updater "$work/update" >/dev/null ||
        fail "make-update-dir failed"
    if [ ! -x "$work/update/updater" ] ||
        ! cmp -s "$work/update/texts/enu/strings" /usr/share/vela-updater/texts/enu/strings; then
        fail "make-update-dir did not copy the updater with its installed texts"
    fi
    for name in zImage rd.gz VERSION bios.ROM vendor; do
        grep -q " $name " "$work/update/checksum.vela" || fail "make-update-dir did not list $name"
    done
    echo "  make-update-dir builds an update directory with the installed updater and texts"
    # A signed update, with a key made by minisign, verifies with minisign and sha256sum.
    minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null ||
        fail "minisign cannot make a key"
    /usr/bin/make-update-dir --no-archive --sign "$work/release.key" "$work/signed" >/dev/null ||
        fail "make-update-dir --sign failed"
    minisign -Vq -p "$work/release.pub" -m "$work/signed/SHA256SUMS" ||
        fail "the installed sign-update-dir's signature does not verify with minisign"
    (cd "$work/signed" && sha256sum --quiet -c SHA256SUMS) ||
        fail "the installed sign-update-dir's SHA256SUMS does not verify with sha256sum"
    echo "  make-update-dir --sign signs with a minisign key: minisign -V and sha256sum -c accept it"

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
    echo "  a program builds against the installed vlib (pkg-config vlib) and works"

    for page in man8/updater.8.gz man1/updater-status.1.gz man1/velacksum.1.gz \
        man1/make-update-dir.1.gz man1/sign-update-dir.1.gz; do
        MANWIDTH=80 man --warnings -l "/usr/share/man/$page" 2>&1 >/dev/null |
            grep . && fail "installed $page renders with warnings"
    done

    rm -rf "$work"
    for package in vela-updater-tools vela-updater-dev vela-updater; do
        dpkg --purge "$package" >/dev/null || fail "dpkg --purge $package failed"
    done
    for path in /usr/sbin/updater /usr/share/vela-updater /usr/bin/velacksum \
        /usr/bin/make-update-dir /usr/bin/sign-update-dir /usr/include/vlib \
        "/usr/lib/$multiarch/libvlib.a" \
        /usr/share/doc/vela-updater; do
        [ ! -e "$path" ] || fail "dpkg --purge left $path"
    done
    echo "  removed with dpkg --purge, nothing left"
}

# The files of a tree, or of the packages, as "./path" lines (no directories), sorted.
tree_files() { (cd "$1" && find . ! -type d | sort); }
package_files() {
    local deb
    for deb in "$@"; do
        dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }'
    done | sort
}

# `cmake --install` of the build into a staging root gives exactly the packages' files; with a
# program of the build missing it refuses and installs nothing.
check_install_without_packages() {
    local build=$1 staging
    shift
    staging=$(mktemp -d)
    DESTDIR=$staging/root cmake --install "$build" --prefix /usr >"$staging/log" 2>&1 ||
        fail "cmake --install failed: $(cat "$staging/log")"
    if [ "$(tree_files "$staging/root")" != "$(package_files "$@")" ]; then
        diff <(package_files "$@") <(tree_files "$staging/root") >&2 || true
        fail "cmake --install does not give the packages' files (- packages, + installed)"
    fi
    echo "  cmake --install --prefix /usr gives the packages' $(tree_files "$staging/root" | wc -l) files"
    mv "$build/tools/velacksum" "$staging/velacksum"
    local refused=0
    DESTDIR=$staging/half cmake --install "$build" --prefix /usr >"$staging/log" 2>&1 || refused=1
    mv "$staging/velacksum" "$build/tools/velacksum"
    [ "$refused" = 1 ] || fail "cmake --install went on without velacksum"
    grep -q 'Not built yet' "$staging/log" || fail "cmake --install said: $(cat "$staging/log")"
    [ ! -e "$staging/half" ] || fail "cmake --install without velacksum installed some files"
    echo "  without a built program it refuses before installing anything"
    rm -rf "$staging"
}

if [ "${1:-}" = --check-installed ]; then
    shift
    check_installed "$@"
    exit 0
fi

# Debian's build flags with its hardening (fortify, stack protector, relro, bindnow, PIE); warnings
# stay errors. The updater's banner shows its build date, so the warning about __DATE__ of the
# reproducibility flags is left out.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-timeless"
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
build=${1:-build-package}
phase "Configure: $build, a Release build for /usr with Debian's hardening flags"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELA_SANITIZE=OFF -DVELA_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
# What the packages hold (installing builds nothing itself), and the sandbox to try them in.
installed_targets=(updater updater-status velacksum sign-update-dir vlib)
phase "Build: updater, updater-status, velacksum, sign-update-dir, the library and the appliance sandbox (minutes)"
build_with_progress "$build" "$(nproc)" "${installed_targets[@]}" appliance_sandbox ||
    fail "the build failed"
phase "Manual pages: rendered by groff and man without a warning"
check_manual_pages

phase "Packages: cpack -G DEB, then each package's files and dependencies"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || fail "cpack failed (run cpack -G DEB in $build)"
debs=()
for package in vela-updater vela-updater-dev vela-updater-tools; do
    deb=$(realpath "$build/${package}_"*.deb) || fail "cpack made no package $package"
    check_contents "$deb"
    echo "  $(basename "$deb"): $(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/' | wc -l) files, as expected"
    debs+=("$deb")
done
[ "$(find "$build" -maxdepth 1 -name '*.deb' | wc -l)" = 3 ] ||
    fail "cpack made other packages: $(ls "$build"/*.deb)"
phase "lintian: no error, no warning, the hardening found in the programs (some seconds)"
check_lintian "${debs[@]}"
echo "  clean"
phase "Install without packages: cmake --install into a staging root"
check_install_without_packages "$build" "${debs[@]}"
phase "Sandbox: the packages installed with dpkg, tried and removed"
"$build/tests/sandbox/appliance-run" -- \
    bash "$PWD/scripts/package.sh" --check-installed "${debs[@]}" ||
    fail "the packages do not install and work in the sandbox"
printf '%s\n' "${debs[@]}"
