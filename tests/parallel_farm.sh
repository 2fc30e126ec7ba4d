#!/usr/bin/env bash
# The first farm of docs/render-farm.md: its GNU parallel line, chunk.sh and join.sh, taken from
# the doc as it prints them, for a short small take of the seven chunks the line's `seq 0 6`
# names; `fxhost join` must make the frames of one process, byte for byte (lossless, decoded).
# Skipped (77) without GNU parallel (Debian's package parallel).
# Usage: parallel_farm.sh FXHOST DOC
set -u
fxhost=$1
doc=$2
skip=77

say() { echo "parallel_farm: $*" >&2; }
source "$(dirname "$0")/farmdoc.sh"
source "$(dirname "$0")/scratch.sh"

if ! parallel --version 2> /dev/null | grep -q '^GNU parallel'; then
    say "SKIP: no GNU parallel (the package parallel)"
    exit $skip
fi
line=$(docline parallel)
if [[ -z $line ]]; then
    say "FAIL: $doc prints no parallel line"
    exit 1
fi
scratch farm-parallel
repo=$scratch/repo
farmrepo "$repo" chunk.sh join.sh || exit 1
# lossless, so that the frames compare byte for byte, with the line as the doc prints it: the
# build/fxhost there renders with --crf 0
rm "$repo/build"
mkdir "$repo/build"
printf '#!/bin/sh\n[ "$1" = render ] && exec %q "$@" --crf 0\nexec %q "$@"\n' \
    "$fxhost" "$fxhost" > "$repo/build/fxhost"
chmod +x "$repo/build/fxhost"

cd "$repo" || exit 1
export TAKE_SECONDS=7 CHUNK_SECONDS=1 TAKE_SIZE=160x90 TAKE_FPS=10
if ! HOME=$scratch sh -c "$line" > parallel.log 2>&1; then
    say "FAIL: $line"
    tail -n 20 parallel.log >&2
    exit 1
fi
onetake || exit 1
say "the take of seven chunks run by GNU parallel joined holds the frames of one process"
