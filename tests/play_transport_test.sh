#!/usr/bin/env bash
# fxhost play's transport in a real window under Xvfb, each key checked by the step the title
# shows: `,` and `.` step a frame (pausing first), Ctrl+Left and Ctrl+Right a beat and PageUp
# and PageDown a bar of --bpm, each landing on the beat's step, Ctrl+, and Ctrl+. jump to the
# markers; `-` and `=` change the speed, which the title says, the clock running slower. M drops
# a marker named in the panel's field (Enter adds it, Esc drops it), saved with Ctrl+S. E prints
# the render command line of the span between the markers (or of the loop): run, it renders the
# frames the window showed, its first byte for byte the picture S saved there. `play --states`
# writes the states `render --states` starts from, and a second run starts from them too. M's
# field leaves the panel where it stands.
# Usage: play_transport_test.sh FXHOST
set -u
fxhost=$1
source "$(dirname "$0")/scratch.sh"
scratch transport
dir=$scratch
failures=0
checks=0
source "$(dirname "$0")/window.sh"

# the title's time
timeis() { [[ $(title) =~ ^fxhost\ -\ ([0-9]+:[0-9.]+)\ step ]] && seconds "${BASH_REMATCH[1]}"; }

# the clock runs slower than the wall clock: over 2 s of wall time, less than 0.8 of it (a
# loaded machine holds the clock during seeks, so only the upper bound is sure), more than none
slower() {
    local from to wall=$SECONDS
    from=$(timeis) || return 1
    poll test $((SECONDS - wall)) -ge 2
    to=$(timeis) || return 1
    awk -v a="$from" -v b="$to" -v w=$((SECONDS - wall)) 'BEGIN { exit !(b > a && b - a < 0.8 * w) }'
}

printf '#marker 1 intro\n#marker 3 drop\n0 do.todnak 200\n' > "$dir/marks.txt"
"$fxhost" play --size 320x180 --bpm 120 --start 2 --params "$dir/marks.txt" --shots "$dir/shots" \
    > "$dir/transport.out" 2> "$dir/transport.log" &
pid=$!
check "the run starts" poll titled '^fxhost - [0-9]'
press space
press Home
check "paused at 2 s" poll atstep 120

# frames, beats (0.5 s, 30 steps) and bars (2 s), each from the step shown
for case in "period 121" "period 122" "comma 121" "ctrl+Right 150" "ctrl+Left 120" \
    "ctrl+Left 90" "Next 120" "Next 240" "Prior 120" "Prior 0" "comma 0" "ctrl+Left 0"; do
    read -r key want <<< "$case"
    press "$key"
    check "$key lands on step $want" poll atstep "$want"
done
press space
check "playing again" poll playing
press period
check "a frame step pauses first" poll titled ' \(paused\) - '

# the speeds: the title says one other than 1x, and the clock follows it
press space
press minus
check "- slows to 0.5x" poll titled ' - loop off - speed 0.5x - '
check "the clock runs slower" slower
press minus
press minus
check "down to 0.25x at the least" poll titled ' - speed 0.25x - '
for i in 1 2 3 4 5; do press equal; done
check "up to 2x at the most" poll titled ' - speed 2x - '
press minus
press minus
check "1x again: no speed in the title" poll playing
check "1x again: no speed in the title" bash -c "! xdotool getwindowname $(window) | grep -q speed"

# markers: M at the step shown named in the field, Enter adds it; Esc drops one being named and
# does not quit; Ctrl+, and Ctrl+. jump from marker to marker
press space
press Home
check "paused at 2 s for the markers" poll atstep 120
press period
check "at step 121 for the marker" poll atstep 121
press m
settled naming
xdotool type --window "$(window)" --delay 50 "the drop"
press Return
press ctrl+s
check "Ctrl+S saves the new marker" waitfor "$dir/transport.log" "saved the timeline to $dir/marks.txt"
check "at the step shown, named as typed" grep -qx '#marker 2.0166666666666666 the drop' "$dir/marks.txt"
press m
settled naming2
xdotool type --window "$(window)" --delay 50 "not"
press Escape
press ctrl+s
check "Ctrl+S saves again" waitfor "$dir/transport.log" "saved the timeline to $dir/marks.txt" 2
check "Esc dropped the marker being named, and the run goes on" \
    test "$(grep -c '^#marker' "$dir/marks.txt")" -eq 3
for case in "ctrl+period 180" "ctrl+comma 121" "ctrl+comma 60" "ctrl+comma 60" "ctrl+period 121"; do
    read -r key want <<< "$case"
    press "$key"
    check "$key jumps to step $want" poll atstep "$want"
done

# E: the render command line of the span between the markers around the step shown, 2.02 s to
# 3 s, with the overlay O switched on as --set; run, its first frame is the picture S saves
press ctrl+comma
check "back at the first marker" poll atstep 60
press ctrl+period
check "at the dropped one" poll atstep 121
press o
press s
check "S saves the picture" waitfor "$dir/transport.log" "saved $dir/shots/fxhost-"
press e
check "E prints the command line" waitfor "$dir/transport.out" " render "
check "and says it is on the clipboard" \
    waitfor "$dir/transport.log" "the render command line of 00:02.02 to 00:03.00 is on the clipboard"
command=$(grep ' render ' "$dir/transport.out" | tail -1)
check "of steps 121 to 180, the overlay set ($command)" \
    bash -c "grep -q -- '--set showdis=1 ' <<< \"\$1\" && grep -q -- '--start 2.0166666666666666 --frames 59 --fps 60$' <<< \"\$1\"" _ "$command"
check "the same on the clipboard" test "$(xclip -o -selection clipboard 2>/dev/null)" = "$command"
eval "$command -o $dir/span/ --quiet" 2> "$dir/render.log"
check "the command line renders" test $? -eq 0
check "its frames, one a step" test "$(ls "$dir/span" | wc -l)" -eq 59
picture=$(ls "$dir"/shots/*.png | head -1)
first=$(ls "$dir/span" | head -1)
check "its first frame ($first) is the picture S saved" \
    test "$(compare -metric AE "$picture" "$dir/span/$first" null: 2>&1)" = 0
# a loop, set with [ and ]: its span instead
press bracketleft
press period
press period
press bracketright
press e
check "E with a loop: its span" waitfor "$dir/transport.out" ' --start 2.0166666666666666 --frames 2 --fps 60$'
quit q
check "the run quits cleanly" test $? -eq 0

# M's field in a window the whole panel fits in: the panel's rows above the field, at its left
# edge, as they were before it (a field wider than the panel scrolled them sideways)
"$fxhost" play --size 800x700 --params "$dir/marks.txt" 2> "$dir/field.log" &
pid=$!
check "field: the run starts" poll titled '^fxhost - [0-9]'
press space
check "field: paused" poll titled ' \(paused\) - '
settled nofield
press m
check "field: M shows it" poll looks withfield nofield -gt
settled withfield
edge() { convert "$dir/$1.png" -crop 60x90+10+30 +repage "$dir/$1-edge.png"; }
edge nofield
edge withfield
check "field: the panel's left edge stays put" test "$(changed nofield-edge withfield-edge)" -eq 0
press Escape
check "field: Esc drops it, the panel as before" poll looks dropped nofield -eq
quit q
check "field: the run quits cleanly" test $? -eq 0

# --states: the first run writes states as it goes to 25 s; render --states starts from them,
# and so does a second run
"$fxhost" play --size 160x90 --start 25 --states "$dir/states" 2> "$dir/states1.log" &
pid=$!
check "--states: the first run reaches 25 s" poll titled '^fxhost - 00:2[5-9]'
states=$(ls "$dir/states" 2>/dev/null | grep -c '^fxstate-')
check "--states: it wrote the states at 10 s and 20 s ($states)" test "$states" -ge 2
quit q
check "--states: the first run quits cleanly" test $? -eq 0
"$fxhost" render --size 160x90 --start 25 --frames 1 --states "$dir/states" -o null \
    2> "$dir/states-render.log"
check "--states: render starts from the state the window wrote" \
    grep -q "starting from the state of step 1200 (20.00 s)" "$dir/states-render.log"
"$fxhost" play --size 160x90 --start 25 --states "$dir/states" 2> "$dir/states2.log" &
pid=$!
check "--states: the second run reaches 25 s" poll titled '^fxhost - 00:2[5-9]'
check "--states: from the state at 20 s" \
    grep -q "going on from the state of step 1200 (20.00 s)" "$dir/states2.log"
quit q
check "--states: the second run quits cleanly" test $? -eq 0

# --states after a live edit: the states written past it are those of the timeline edited, which
# a render of the saved timeline takes (and gives the frame it gives without them), and one of
# the timeline before does not
printf '0 do.todnak 200\n' > "$dir/edited.txt"
cp "$dir/edited.txt" "$dir/before.txt"
"$fxhost" play --size 160x90 --start 5 --params "$dir/edited.txt" --states "$dir/edits" \
    2> "$dir/edits.log" &
pid=$!
check "--states edited: the run starts" poll titled '^fxhost - [0-9]'
press space
press Home
check "--states edited: paused at 5 s" poll atstep 300
press ctrl+r
press Up
press ctrl+s
check "--states edited: the key recorded at 5 s is saved" \
    waitfor "$dir/edits.log" "saved the timeline to $dir/edited.txt"
press shift+Right
check "--states edited: on at 15 s" poll atstep 900
press shift+Right
check "--states edited: on at 25 s" poll atstep 1500
quit q
check "--states edited: the run quits cleanly" test $? -eq 0
for t in edited before; do
    "$fxhost" render --size 160x90 --start 25 --frames 1 --params "$dir/$t.txt" \
        --states "$dir/edits" -o "$dir/edits-$t/" 2> "$dir/edits-$t.log"
done
"$fxhost" render --size 160x90 --start 25 --frames 1 --params "$dir/edited.txt" \
    -o "$dir/edits-none/" --quiet
check "--states edited: a render of the saved timeline starts from the state at 20 s" \
    grep -q "starting from the state of step 1200" "$dir/edits-edited.log"
check "--states edited: and gives the frame it gives without states" \
    cmp -s "$dir/edits-edited/frame_01500.png" "$dir/edits-none/frame_01500.png"
check "--states edited: a render of the timeline before takes none" \
    bash -c "! grep -q 'starting from' '$dir/edits-before.log'"

ending "$dir"
