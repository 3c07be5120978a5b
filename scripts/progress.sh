# What the project's scripts show while they work, sourced by them: a heading per phase and the
# build's progress.

# A phase's heading, in bold on a terminal.
phase() {
    if [ -t 1 ]; then
        printf '\033[1m== %s\033[0m\n' "$*"
    else
        printf '== %s\n' "$*"
    fi
}

# Make's "[ NN%] ..." lines, read on standard input, as one line redrawn in place on a terminal,
# else a line each.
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

# Builds the targets after the build directory $1 with $2 jobs, showing the progress; the whole
# output is kept in $1/build.log, whose end is shown when the build fails.
build_with_progress() {
    local dir=$1 jobs=$2
    shift 2
    if ! cmake --build "$dir" -j"$jobs" --target "$@" 2>&1 | tee "$dir/build.log" |
        show_build_progress; then
        echo "the build failed (whole output in $dir/build.log):" >&2
        tail -n 20 "$dir/build.log" >&2
        return 1
    fi
}
