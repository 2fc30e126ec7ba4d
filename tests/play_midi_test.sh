#!/usr/bin/env bash
# play --midi in a real window under Xvfb, through a JACK server of the test's own (the dummy
# driver: no sound card), fed by midisend: --midi list lists its port; a port not there is one
# line and exit 2; a control change mapped in --midi-map moves do.todnak, a note toggles showdis,
# both seen in the title; with an empty map, "learn" beside do.todnak maps the next control change
# to it, saved at once and setting nothing itself, and the one after moves it. Skipped (77) where
# jackd cannot start.
# Usage: play_midi_test.sh FXHOST MIDISEND
set -u
fxhost=$1
midisend=$2
source "$(dirname "$0")/scratch.sh"
scratch midi
dir=$scratch
failures=0
checks=0
source "$(dirname "$0")/window.sh"

export JACK_DEFAULT_SERVER=fxtest-midi-$$ JACK_NO_START_SERVER=1
jackd --no-realtime -d dummy > "$dir/jackd.out" 2>&1 &
jackd=$!
sender=
stopall() {
    exec 3>&- 2>/dev/null
    [[ -n $sender ]] && kill "$sender" 2>/dev/null && wait "$sender" 2>/dev/null
    kill "$jackd" 2>/dev/null && wait "$jackd" 2>/dev/null
}
trap 'code=$?; stopall; scratchend $code' EXIT
jack_wait --wait --timeout 10 > /dev/null 2>&1 || { echo "jackd did not start: skipped"; exit 77; }

mkfifo "$dir/send"
"$midisend" knobs < "$dir/send" > "$dir/sender.out" 2> "$dir/sender.log" &
sender=$!
exec 3> "$dir/send"
poll holds "$dir/sender.out" ready || { echo "no JACK MIDI port: skipped"; exit 77; }

"$fxhost" play --midi list > "$dir/list.out" 2> "$dir/list.log"
check "--midi list exits 0" test $? -eq 0
check "--midi list lists the test's port" grep -q '^[0-9]* fxtest:knobs$' "$dir/list.out"
"$fxhost" play --midi 'no such port' > /dev/null 2> "$dir/noport.log"
check "--midi PORT not there: exit 2" test $? -eq 2
check "--midi PORT not there: one line, naming the ports" \
    bash -c "[[ \$(wc -l < '$dir/noport.log') -eq 1 ]] && grep -q 'fxtest:knobs' '$dir/noport.log'"

printf '# the test controller\ncc 1 74 do.todnak\nnote 10 36 showdis\n' > "$dir/map.txt"
"$fxhost" play --size 320x180 --midi knobs --midi-map "$dir/map.txt" \
    > "$dir/window.out" 2> "$dir/window.log" &
pid=$!
check "the port opened is named" waitfor "$dir/window.log" 'MIDI: listening to fxtest:knobs, 2 mappings'
check "the window starts at do.todnak 200" poll titled 'do\.todnak 200'
echo "B0 4A 7F" >&3
check "cc 1 74 at 127: do.todnak 254" poll titled 'do\.todnak 254'
echo "B0 4A 00" >&3
check "cc 1 74 at 0: do.todnak -1" poll titled 'do\.todnak -1'
echo "99 24 64" >&3
check "note 10 36: showdis toggled on" poll titled 'showdis 1'
echo "99 24 64" >&3
check "note 10 36 again: showdis toggled off" poll titled 'showdis 0'
quit Escape
check "the window ends with 0" test $? -eq 0

retitled() { [[ $(title) != "$1" ]]; } # retitled TITLE: the window's title is not TITLE now
# frames N: until the title changed N times, N frames drawn (it shows the time, which moves)
frames() {
    for ((i = 0; i < $1; ++i)); do poll retitled "$(title)" || return 1; done
}

# "learn" beside do.todnak, the third of the panel's MIDI rows: X Y from the panel's corner in a
# 640x480 window (fxhost/panel/panel.h), where the mouse's positions are counted from; once
# clicked, the row's text past "do.todnak: -" reads "move a control", in the panel's white
origin=10
asking=150x12+$((origin + 160))+$((origin + 152))
asks() { shot asking && (($(pixels asking "$asking" 'rgb(255,255,255)') > 0)); }
: > "$dir/learn.txt"
"$fxhost" play --size 640x480 --midi knobs --midi-map "$dir/learn.txt" \
    > "$dir/learn.out" 2> "$dir/learn.log" &
pid=$!
check "an empty map maps nothing" waitfor "$dir/learn.log" 'MIDI: listening to fxtest:knobs, 0 mappings'
check "the learning window starts at do.todnak 200" poll titled 'do\.todnak 200'
check "before the click, the panel asks for no control" not asks
click 28 158
check "a click on learn: the panel asks for a control" poll asks
echo "B0 4A 7F" >&3
check "the control learnt is saved at once" waitfor "$dir/learn.log" 'MIDI: learnt, 1 mappings saved to'
check "the map file holds it" grep -qx 'cc 1 74 do\.todnak' "$dir/learn.txt"
# three frames drawn after the save, which had shown a value that message set
check "the learning message itself set nothing: do.todnak 200" \
    eval "frames 3 && titled 'do\.todnak 200 '"
echo "B0 4A 00" >&3
check "the control learnt then moves do.todnak: -1" poll titled 'do\.todnak -1'
quit Escape
check "the learning window ends with 0" test $? -eq 0

ending "$dir"
