# What the farm tests share: the scripts docs/render-farm.md prints, taken from it as it prints
# them, in a repository folder of the test's own, and the check that the joined take holds the
# frames of one process, byte for byte. Sourced by slurm_farm.sh and parallel_farm.sh, which set
# `fxhost` and `doc` and define `say`.

# docscript NAME: the doc's script NAME: the indented block that opens with a shebang and
# "# NAME "
docscript() {
    awk -v name="$1" '
        /^    #!/ { shebang = $0; opening = 1; next }
        opening { opening = 0; if (index($0, "    # " name " ") == 1) { on = 1; print substr(shebang, 5) } }
        on && /^$/ { exit }
        on { print substr($0, 5) }' "$doc"
}

# docline WORD: the doc's first indented command line that starts with WORD
docline() {
    awk -v word="$1" 'index($0, "    " word " ") == 1 { print substr($0, 5); exit }' "$doc"
}

# farmrepo DIR NAME...: DIR made the repository folder as the doc has it, build/ and data/ of
# this one, with the doc's scripts NAME...; fails, said, where the doc prints one not
farmrepo() {
    local repo=$1 name
    shift
    mkdir -p "$repo"
    ln -s "$(cd "$(dirname "$fxhost")" && pwd)" "$repo/build"
    ln -s "$(cd "$(dirname "$doc")/../data" && pwd)" "$repo/data"
    for name in "$@"; do
        docscript "$name" > "$repo/$name"
        if ! head -1 "$repo/$name" | grep -q '^#!/bin/'; then
            say "FAIL: $doc prints no $name"
            return 1
        fi
    done
}

# onetake: in the repository folder, out/take.mp4 holds the take's TAKE_SECONDS * TAKE_FPS
# frames, those of one process's lossless render of it (--crf 0), decoded; fails, said, if not
onetake() {
    local want=$((TAKE_SECONDS * TAKE_FPS))
    "$fxhost" render --params data/demo-timeline.txt --size "$TAKE_SIZE" --fps "$TAKE_FPS" \
        --start 0 --seconds "$TAKE_SECONDS" --crf 0 --quiet -o whole.mp4 || return 1
    frames() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt yuv420p - | sha256sum; }
    count() { ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
    if [[ $(count out/take.mp4) != "$want" ]]; then
        say "FAIL: out/take.mp4 holds $(count out/take.mp4) frames, not $want"
        return 1
    fi
    if [[ $(frames out/take.mp4) != $(frames whole.mp4) ]]; then
        say "FAIL: out/take.mp4 does not hold the frames of one process"
        return 1
    fi
}
