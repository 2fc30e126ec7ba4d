# Sourced by the suite's shell tests: `scratch NAME` makes a fresh folder for the test in the
# suite's own folder in TMPDIR (the one the GoogleTest suites use), puts its path in $scratch,
# and removes it when the test exits 0; a failed test keeps it and says where.
scratchroot="${TMPDIR:-/tmp}/fxhost-tests"

scratch() {
    mkdir -p -m 700 "$scratchroot"
    scratch=$(mktemp -d "$scratchroot/$1-XXXXXX")
    trap 'scratchend $?' EXIT
}

scratchend() {
    if [[ $1 -eq 0 ]]; then
        rm -rf "$scratch"
        rmdir "$scratchroot" 2>/dev/null || true
    else
        echo "scratch kept: $scratch" >&2
    fi
}
