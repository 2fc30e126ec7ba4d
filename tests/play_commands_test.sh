#!/usr/bin/env bash
# fxhost play steered by its command console under Xvfb, each command checked by the title, the
# log or the picture: pause and seek stop the window at a step, set changes the parameters the
# title shows (as the panel does: recorded as keys while recording) and refuses what the table
# does not take with one line naming FILE:LINE, as it does a bad line; shot saves the picture
# as S does, or at a path, never over a file, the same as render's frame of that step; wait
# holds the commands after it; quit ends the run at once, unsaved edits or not. At the file's
# end the window runs on; standard input serves as well; a file that cannot be read is exit 2.
# The same over OSC (--osc), with oscsend, and the time stream a subscriber gets, with oscdump.
# Usage: play_commands_test.sh FXHOST
set -u
fxhost=$1
source "$(dirname "$0")/scratch.sh"
scratch commands
dir=$scratch
failures=0
checks=0
source "$(dirname "$0")/window.sh"

say() { echo "$*" >&3; } # say COMMAND: a line to the window's console

# the console a FIFO the test writes lines into as it goes
mkfifo "$dir/console"
printf '0 showdis 0\n' > "$dir/timeline.txt"
"$fxhost" play --size 160x90 --commands "$dir/console" --shots "$dir/shots" \
    --params "$dir/timeline.txt" 2> "$dir/commands.log" &
pid=$!
exec 3> "$dir/console"
check "the run starts" poll titled '^fxhost - [0-9]'
say pause
say seek 2
check "pause and seek: paused at 2 s" poll atstep 120

# set: the timeline keys showdis, so the value is held from the step shown (the overlay, which
# a render's --set gives that step too)
say set showdis 1
check "set: the title shows it" poll titled ' - showdis 1 - do.todnak 200 - '
check "set: still at step 120" atstep 120

# shot: as S names it, and at a path, the picture render gives of the step
say shot
check "shot: saved as S saves" waitfor "$dir/commands.log" "saved $dir/shots/fxhost-.*-t0002.00.png"
say shot "$dir/at 2 s.png"
check "shot PATH: saved there" waitfor "$dir/commands.log" "saved $dir/at 2 s.png"
say shot "$dir/at 2 s.png"
check "shot PATH again: refused, never over a file" \
    waitfor "$dir/commands.log" "at 2 s.png: cannot write: File exists"
"$fxhost" render --size 160x90 --start 2 --frames 1 --set showdis=1 \
    -o "$dir/render/" --quiet 2> "$dir/render.log"
frame=$(ls "$dir/render" | head -1)
check "shot PATH: the picture is render's frame of the step" \
    test "$(compare -metric AE "$dir/at 2 s.png" "$dir/render/$frame" null: 2>&1)" = 0
check "shot: the same picture as S names it" test "$(compare -metric AE "$dir/at 2 s.png" \
    "$(ls "$dir"/shots/*.png | head -1)" null: 2>&1)" = 0

# set in base, and what the table does not take refused
say set do.todnak 100
check "set: do.todnak in the title" poll titled ' - showdis 1 - do.todnak 100 - '
line=7
for bad in "set do.todnak 300" "set nothere 1" "set effutime 1" "jump 3" "seek -1"; do
    say "$bad"
    line=$((line + 1))
    check "'$bad' is one line naming its line" waitfor "$dir/commands.log" "$dir/console:$line: "
done
check "the refused lines changed nothing" titled ' - showdis 1 - do.todnak 100 - '

# play runs on; wait holds the seek after it for its seconds of wall time at least
say play
check "play: running again" poll playing
check "play: past 2 s" poll titled '^fxhost - 00:0[2-9]'
say pause
from=$(date +%s.%N)
say wait 1.5
say seek 5
check "wait: the seek after it comes" poll atstep 300
check "wait: not before 1.5 s" within "$(calc "$(date +%s.%N) - $from")" 1.5 1000

# recording (Ctrl+R, the keyboard's): a set is a key at the step shown, as the panel's slider
press ctrl+r
say set do.todnak 50
check "recording: the title shows it" poll titled ' - do.todnak 50 - '
press ctrl+s
check "recording: saved" waitfor "$dir/commands.log" "saved the timeline to $dir/timeline.txt"
check "recording: a key at 5 s" grep -q '^5 do.todnak 50' "$dir/timeline.txt"
say set do.todnak 60
check "recording: an edit not saved" poll titled ' - \* unsaved'
say quit
poll ended "$pid" || kill "$pid"
wait "$pid"
check "quit: at once with unsaved edits, status 0" test $? -eq 0
check "quit: says the edits were not saved" \
    waitfor "$dir/commands.log" "console:[0-9]*: quit with the timeline's edits not saved"
exec 3>&-

# a file: at its end the window runs on, Q ends it
printf 'pause\nseek 1\n' > "$dir/one.txt"
"$fxhost" play --size 160x90 --commands "$dir/one.txt" 2> "$dir/file.log" &
pid=$!
check "file: paused at 1 s" poll atstep 60
press space
check "file: after its end, the window runs on" poll playing
quit q
check "file: Q quits" test $? -eq 0

# standard input, and a file that is not there
printf 'seek 1\nquit\n' | "$fxhost" play --size 160x90 --commands - 2> "$dir/stdin.log"
check "standard input: quit ends the run with 0" test $? -eq 0
"$fxhost" play --size 160x90 --commands "$dir/none.txt" 2> "$dir/none.log"
check "a file not there: exit 2" test $? -eq 2
check "a file not there: one line" bash -c "test \$(wc -l < '$dir/none.log') -eq 1 &&
    grep -q 'none.txt\": cannot read' '$dir/none.log'"

# OSC: the same commands as messages to the port --osc 0 took, and the time stream to a
# subscriber (oscdump at a port picked and tried again while taken)
"$fxhost" play --size 160x90 --osc 0 2> "$dir/osc.log" &
pid=$!
check "OSC: the port is said" waitfor "$dir/osc.log" "OSC at 127.0.0.1:"
port=$(sed -n 's/^fxhost: OSC at 127.0.0.1:\([0-9]*\)$/\1/p' "$dir/osc.log")
send() { oscsend 127.0.0.1 "$port" "$@"; } # send PATH [TYPES VALUES...]
check "OSC: the run starts" poll titled '^fxhost - [0-9]'
send /fxhost/pause
send /fxhost/seek f 2
check "OSC: pause and seek, at 2 s" poll atstep 120
send /fxhost/set si showdis 1
send /fxhost/set sf do.todnak 300
send /fxhost/set sf nothere 1
send /fxhost/set ss showdis 0
check "OSC: set, the title shows it" poll titled ' - showdis 1 - '
check "OSC: a value out of range, one line" waitfor "$dir/osc.log" "OSC from 127.0.0.1:[0-9]*: do.todnak takes"
check "OSC: a key not in the table, one line" waitfor "$dir/osc.log" "no parameter \"nothere\""
check "OSC: wrong types, one line" waitfor "$dir/osc.log" "/fxhost/set takes KEY VALUE (s f or s i), not ss"
send /fxhost/shot s "$dir/osc.png"
check "OSC: shot PATH saved" waitfor "$dir/osc.log" "saved $dir/osc.png"
check "OSC: the picture is render's frame of the step" \
    test "$(compare -metric AE "$dir/osc.png" "$dir/render/$frame" null: 2>&1)" = 0
listening() { holds "$dir/time.txt" '/fxhost/time fi' || ended "$dump"; }
for try in 1 2 3 4 5; do
    back=$((20000 + RANDOM % 20000))
    oscdump -L "$back" > "$dir/time.txt" 2> /dev/null &
    dump=$!
    send /fxhost/subscribe i "$back"
    send /fxhost/play
    poll listening
    ended "$dump" || break
done
check "OSC: the time stream comes" waitfor "$dir/time.txt" '/fxhost/time fi' 10
check "OSC: its times and steps run on from 2 s, step 120" awk '
    $2 == "/fxhost/time" { n++; if ($4 < 2 || $5 < 120 || $4 < t || $5 < s) bad = 1; t = $4; s = $5 }
    END { exit !(n >= 10 && !bad && s > 120) }' "$dir/time.txt"
kill "$dump"
send /fxhost/quit
poll ended "$pid" || kill "$pid"
wait "$pid"
check "OSC: quit, status 0" test $? -eq 0

ending "$dir"
