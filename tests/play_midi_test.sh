#!/usr/bin/env bash
# play --midi in a real window under Xvfb, through a JACK server of the test's own (the dummy
# driver: no sound card), fed by midisend: --midi list lists its port; a port not there is one
# line and exit 2; a control change mapped in --midi-map moves do.todnak, a note toggles showdis,
# both seen in the title. Skipped (77) where jackd cannot start.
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

ending "$dir"
