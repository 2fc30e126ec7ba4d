#!/usr/bin/env bash
# fxhost play in a real window under Xvfb: frames run, S and F12 save a picture under a name of
# its own each time, Q and Esc quit, and --watch reloads a rebuilt module once it is whole (last,
# unload, load, first) and keeps the running one when the rebuild is broken or its shaders do not
# build, and reads an edited --params timeline again. The clock, read from the title: the time
# runs at real speed and the step follows it, the seek keys move it, [ and ] and --loop repeat a
# section, and a paused window waits instead of drawing; the window's picture, taken with import,
# moves, stands still while paused and follows the seeks; R resets the particles for the next step
# and O switches the overlay, in the title and the picture. Up and Down move do.todnak by 10 and
# keep it within its range, D switches debug, F11 goes fullscreen and back and F5 reloads the
# module; a key for a parameter the timeline drives is refused. The panel shows over the picture
# where it stands and F1 hides it; a click on its checkbox changes the parameter, title and
# picture, a control's tooltip shows beside it, and what it copies as a timeline is one; a value
# it gives a driven parameter holds until the timeline keys it again. A timeline's marker shows
# on the strip's ruler at its pixel, and a click or a loop's end beside it lands on it. Its strip
# takes each mouse action on the timeline's keys, each checked in the file Ctrl+S saves: a right
# click's menu sets
# how a key is reached, a double click adds a key, a drag moves one, snapped to the beat unless
# Shift is held, and a click selects one for Delete; zoomed with "=", a key's field takes a
# typed value, a box selects keys of two rows, a drag moves them by a beat, and Ctrl+C and
# Ctrl+V copy and paste them. A track's first key recorded keeps the
# frames before it as a render without it gives them, and a slider dragged while recording is
# thinned into one edit. Unsaved edits are marked in the title and Q or Esc asks once before it
# quits; Ctrl+S saves again to the timeline.txt the window made; a far seek draws its bar with the
# panel taking clicks; a --watch timeline that cannot be read and a missing editor show in red;
# paused with --sync, a click on the strip is taken with no motion after it. With --shaders, a .glsl file saved again
# rebuilds its program in place, and a broken one is said with its file and line, in the window
# too, while the program that built last draws on.
# Usage: play_test.sh FXHOST MODULE BADSHADER_MODULE
set -u
fxhost=$1
module=$2
badshader=$3
source "$(dirname "$0")/scratch.sh"
scratch window
dir=$scratch
failures=0
checks=0
source "$(dirname "$0")/window.sh"

holds() { [[ $(grep -c -- "$2" "$1" 2>/dev/null) -ge ${3:-1} ]]; } # holds FILE TEXT [COUNT]
waitfor() { poll holds "$@"; } # waitfor FILE TEXT [COUNT]: until FILE holds TEXT COUNT times

below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# readtitle: the window's title into `now` (effect seconds), `step`, `paused` (1 or empty),
# `loop` ("loop off", "loop 00:01.00 to 00:02.00", ...) and `rate` (steps a second)
readtitle() {
    local re='^fxhost - ([0-9]+:[0-9.]+) step ([0-9]+)( \(paused\))? - (loop .*) - [0-9.]+ fps, '
    re+='([0-9.]+) steps/s'
    [[ $(xdotool getwindowname "$(window)" 2>/dev/null) =~ $re ]] || return 1
    now=$(seconds "${BASH_REMATCH[1]}")
    step=${BASH_REMATCH[2]}
    paused=${BASH_REMATCH[3]:+1}
    loop=${BASH_REMATCH[4]}
    rate=${BASH_REMATCH[5]}
}

attime() { # attime T: the title shows effect time T (to its hundredths)
    readtitle && within "$now" "$(calc "$1 - 0.015")" "$(calc "$1 + 0.015")"
}

# atstepof T: paused, the title shows the step that holds effect time T (at 60 steps a second,
# give or take the pixel a click at T lands on), at that step's own time
atstepof() {
    readtitle && [[ -n $paused ]] &&
        within "$now" "$(calc "$step / 60 - 0.005")" "$(calc "$step / 60 + 0.005")" &&
        within "$now" "$(calc "$1 - 1 / 60 - 0.015")" "$(calc "$1 + 0.015")"
}

stepfollows() { # the title's step is the one at its time, at 60 steps a second
    local at
    at=$(calc "int($now * 60)")
    within "$step" $((at - 1)) $((at + 1))
}

since() { readtitle && ! below "$now" "$1"; } # since T: the title shows T s or later

onward() { # onward S: until the title shows a time S s past the one read last (while it runs)
    local from=$now
    poll since "$(calc "$from + $1")"
}

stepsafter() { readtitle && ((step > $1)); } # stepsafter STEP: the title shows a later step

ispaused() { readtitle && [[ $paused ]]; }

isrunning() { readtitle && [[ -z $paused ]]; }

looped() { readtitle && [[ $loop =~ $1 ]]; } # looped PATTERN: the title's loop matches it

# shows KEY VALUE: the title shows VALUE for the parameter KEY; the next title that shows the
# values, where a window fallen far behind its clock on a loaded machine says its seek instead
shows() {
    local title
    poll valuestitle && [[ $title =~ " - $1 "(-?[0-9]+)( |$) ]] && [[ ${BASH_REMATCH[1]} == "$2" ]]
}
valuestitle() { title=$(xdotool getwindowname "$(window)" 2>/dev/null) && [[ $title =~ \ step\  ]]; }

titled() { [[ $(xdotool getwindowname "$(window)" 2>/dev/null) =~ $1 ]]; } # titled PATTERN

cputicks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; } # user and system time of PID

region() { # region NAME GEOMETRY: the part GEOMETRY of shot NAME, as NAME-GEOMETRY.png
    convert "$dir/$1.png" -crop "$2" +repage "$dir/$1-$2.png"
}

partlooks() { # partlooks NAME FROM GEOMETRY -gt|-eq: a shot NAME, its part GEOMETRY against FROM's
    shot "$1" && region "$1" "$3" && region "$2" "$3" &&
        test "$(changed "$2-$3" "$1-$3")" "$4" 0
}

# rounds FIRST LO HI: the title's time read every 0.2 s until it wrapped back twice (60 s at
# most), into `wraps` and `outside`, the times read outside LO to HI (before the first wrap,
# outside FIRST to HI)
rounds() {
    local end=$((SECONDS + 60)) last=$1
    wraps=0 outside=""
    while ((wraps < 2 && SECONDS < end)); do
        sleep 0.2
        readtitle || continue
        within "$now" "$(((wraps > 0)) && echo "$2" || echo "$1")" "$3" || outside+=" $now"
        below "$now" "$last" && wraps=$((wraps + 1))
        last=$now
    done
}

# a fixed number of frames, then it ends by itself
"$fxhost" play --frames 30 --size 160x90 2> "$dir/frames.log"
check "play runs its frames and ends" test $? -eq 0

# a key the effect never reads is said after the first step; --strict ends the run there
"$fxhost" play --frames 5 --size 160x90 --set do.todank=5 2> "$dir/unread.log"
check "play runs with a key the effect never reads" test $? -eq 0
check "play says it, with the key meant" grep -q "do.todank: the effect never read it; did you mean do.todnak?" "$dir/unread.log"
"$fxhost" play --frames 5 --size 160x90 --set do.todank=5 --strict --debug 2> "$dir/strict.log"
check "play --strict ends with 2 on it" test $? -eq 2
check "and closes the effect as any run does" grep -q "fxhost: unloaded the module" "$dir/strict.log"

# keys: S and F12 save the current frame, Q quits
mkdir "$dir/shots"
"$fxhost" play --size 160x90 --shots "$dir/shots" 2> "$dir/keys.log" &
pid=$!
check "the run for S starts drawing" poll titled '^fxhost - [0-9]'
press s
check "S saves a PNG" waitfor "$dir/keys.log" "saved $dir/shots/fxhost-"
press s
check "S again saves another" waitfor "$dir/keys.log" "saved $dir/shots/fxhost-" 2
press F12
check "F12 saves one too" waitfor "$dir/keys.log" "saved $dir/shots/fxhost-" 3
quit q
check "Q quits cleanly" test $? -eq 0
shots=$(ls "$dir/shots")
check "three pictures, named for the time they were saved ($(echo $shots))" test "$(grep -cE \
    '^fxhost-[0-9]{8}-[0-9]{6}\.[0-9]{3}-t[0-9]{4,}\.[0-9]{2}(-[0-9]+)?\.png$' <<< "$shots")" -eq 3
check "the pictures are PNGs" bash -c "file $dir/shots/*.png | grep -c 'PNG image data, 160 x 90' | grep -qx 3"
check "the pictures pass a strict reader" pngcheck -q "$dir"/shots/*.png

# the clock: real speed, seeking, loops, and waiting while paused
start=3
"$fxhost" play --size 160x90 --start $start 2> "$dir/clock.log" &
pid=$!
poll since $((start + 2))
times=() rates=() walls=()
for i in 1 2 3 4; do
    if ((i == 1)); then readtitle; else onward 1; fi
    times+=("$now") rates+=("$rate") walls+=("$(date +%s.%N)")
    check "running: step $step is the one at $now s" stepfollows
done
wall=$(calc "${walls[3]} - ${walls[0]}")
check "running: the time follows the wall clock (${times[0]} s to ${times[3]} s in $wall s)" \
    within "$(calc "${times[3]} - ${times[0]}")" "$(calc "$wall - 1.2")" "$(calc "$wall + 1.2")"
check "running: about 60 steps a second (${rates[*]})" \
    within "$(calc "(${rates[0]} + ${rates[1]} + ${rates[2]} + ${rates[3]}) / 4")" 45 75
shot running1
check "running: the picture moves" poll looks running2 running1 -gt

press space
check "Space pauses" poll ispaused
settled paused1
readtitle
paused_at=$now
ticks=$(cputicks $pid)
sleep 2
ticks=$(($(cputicks $pid) - ticks))
shot paused2
check "paused: the time stands still" attime "$paused_at"
check "paused: the picture stands still" test "$(changed paused1 paused2)" -eq 0
check "paused: waits for events ($ticks ticks in 2 s)" test $ticks -lt "$(getconf CLK_TCK)"

# paused, each key moves the time by its amount, the step and the picture along with it; Left
# after Shift+Right seeks back, from the checkpoint before, and the keys end where they began,
# on the same picture
last=paused2
for case in "Right 1" "shift+Right 10" "Left -1" "shift+Left -10"; do
    read -r key delta <<< "$case"
    readtitle
    want=$(calc "$now + $delta")
    press "$key"
    check "$key moves the time by $delta s to $want s" poll attime "$want"
    check "$key: step $step is the one at $now s" stepfollows
    shot "$key"
    check "$key: the window shows the new step" test "$(changed $last "$key")" -gt 0
    last=$key
done
check "back where it paused, the same picture" test "$(changed paused2 $last)" -eq 0

# paused, R and O show at once, in the step shown: R empties the particles' store before it
# and O draws the overlay, in the picture's middle (beside the panel's showdis checkbox); Right
# runs on from there, Left goes back. The reset is for that one step alone, and O again takes
# the overlay away: Right then shows what it showed before.
middle=60x50+50+15
region Right $middle
on=$(calc "$paused_at + 1")
for case in "r 0" "o 1"; do
    read -r key overlay <<< "$case"
    press "$key"
    check "$key, paused: the step shown changes at once" \
        poll partlooks "$key-paused" $last $middle -gt
    check "$key, paused: still at $paused_at s" attime "$paused_at"
    press Right
    check "$key, Right: at $on s" poll attime "$on"
    check "$key: showdis $overlay" shows showdis "$overlay"
    shot "$key"
    region "$key" $middle
    check "$key: the picture is not the one of Right alone" \
        test "$(changed Right-$middle "$key-$middle")" -gt 0
    press Left
    check "$key: back at $paused_at s" poll attime "$paused_at"
done
press o
check "O again: showdis 0" poll shows showdis 0
press Right
check "Right once more: at $on s" poll attime "$on"
shot undone
check "and the picture of Right alone" test "$(changed Right undone)" -eq 0
press Home
check "Home goes back to --start" poll attime $start
check "Home: step $step is the one at $now s" stepfollows

# a loop set with [ and ]: the time wraps back to its start; [ again clears it
press space
check "Space runs again" poll isrunning
press bracketleft
check "[ sets the loop's start" poll looped '^loop [0-9:.]+ to - \(off\)$'
onward 1.5
press bracketright
check "] sets its end" poll looped '^loop [0-9:.]+ to [0-9:.]+$'
read -r a b <<< "$(sed -E 's/loop (.*) to (.*)/\1 \2/' <<< "$loop")"
a=$(seconds "$a") b=$(seconds "$b")
rounds "$(calc "$a - 0.01")" "$(calc "$a - 0.01")" "$(calc "$b + 0.01")"
check "the time stays within the loop $a to $b s (outside:${outside:- none})" test -z "$outside"
check "the time wraps back to the loop's start ($wraps times)" test $wraps -gt 0
press bracketleft
check "[ again clears the loop's start" poll looped '^loop - to [0-9:.]+ \(off\)$'
check "the time then runs past the loop's end" poll since "$(calc "$b + 1")"
quit q
check "the clock's run quits cleanly" test $? -eq 0

# a far --start is reached in slices of the fast-forward: the title says where the seek goes and
# where it is, and Q quits at once, long before it would arrive
"$fxhost" play --size 160x90 --start 36000 2> "$dir/far.log" &
pid=$!
check "far: the title says where the seek goes" poll titled '^fxhost - seeking to 600:00\.00, at '
quit q
check "far: Q quits in the middle of the seek" test $? -eq 0

# --loop from the command line loops from the start
"$fxhost" play --size 160x90 --loop 1:2 2> "$dir/loop.log" &
pid=$!
check "--loop shows the loop" poll looped '^loop 00:01.00 to 00:02.00$'
rounds 0 1 2
check "--loop 1:2: the time stays up to 2 s, from 1 s once wrapped (outside:${outside:- none})" \
    test -z "$outside"
check "--loop 1:2: the time wraps back ($wraps times)" test $wraps -gt 0
quit q
check "the loop's run quits cleanly" test $? -eq 0

# hot reload
cp "$module" "$dir/mod.so"
"$fxhost" play --module "$dir/mod.so" --watch --debug --size 160x90 2> "$dir/reload.log" &
pid=$!
check "the module starts" waitfor "$dir/reload.log" "fxhost: first"
check "and its window runs, watching the file" poll titled '^fxhost - [0-9]'
# rebuilt in place, in pieces a twentieth of a second apart, as a linker writes it, by one
# process: each pause must stay below the 200 ms the watch waits for, on a loaded machine too,
# which a process started for each piece would not keep
python3 - "$module" "$dir/mod.so" <<'WRITE'
import sys, time
data = open(sys.argv[1], "rb").read()
pieces = 5
piece = -(-len(data) // pieces)
with open(sys.argv[2], "wb", buffering=0) as f:
    for i in range(pieces):
        f.write(data[i * piece:(i + 1) * piece])
        time.sleep(0.05)
WRITE
check "a rebuilt module is reloaded" waitfor "$dir/reload.log" "reloaded"
check "once, when it was whole: nothing was read half written" \
    test "$(grep -c 'reloaded\|kept the running module' "$dir/reload.log")" -eq 1
cp "$badshader" "$dir/new.so" && mv "$dir/new.so" "$dir/mod.so"
check "a rebuild whose shader does not build is refused" waitfor "$dir/reload.log" \
    "$dir/mod.so: kept the running module: a shader program of the new one did not build"
check "and not reported as reloaded" test "$(grep -c 'reloaded' "$dir/reload.log")" -eq 1
readtitle
before=$step
shot kept1
check "the module that ran runs on, past step $before" poll stepsafter "$before"
check "and draws: the picture moves" poll looks kept2 kept1 -gt
echo "not a shared object" > "$dir/bad.so" && mv "$dir/bad.so" "$dir/mod.so"
check "a broken replacement is reported" waitfor "$dir/reload.log" "; kept the running module"
check "the window is still there" poll titled '^fxhost - [0-9]'
quit q
check "it kept running and quits cleanly" test $? -eq 0
# the order of one reload, and the module's objects destroyed in reverse order of construction:
# the programs were made m_shader2, m_shader3, m_shader, m_shader1 (ascending numbers a, b, c,
# d), so they go b, a, d, c, and then the registry's texture
order=$(grep -E "fxhost: (last|unloaded|loaded|first|destroyed)" "$dir/reload.log" |
    sed -n '/fxhost: last/,/fxhost: first/p' | sed '/fxhost: first/q' |
    sed -E 's/fxhost: destroyed shader_t of program ([0-9]+)/shader \1/')
echo "$order"
read -r a b c d <<< "$(echo "$order" | awk '/^shader/ {print $2}' | sort -n | tr '\n' ' ')"
want=$(printf '%s\n' "fxhost: last" "shader $b" "shader $a" "shader $d" "shader $c" \
    "fxhost: destroyed texture_t" "fxhost: unloaded the module" "fxhost: loaded the module" \
    "fxhost: destroyed texture_t" "fxhost: first")
check "last, destructors in reverse order, unload, load, first" test "$order" = "$want"

# --watch reads the --params timeline again: a good edit is taken, a bad one reported once
printf '0 showdis 0\n' > "$dir/t.txt"
"$fxhost" play --module "$module" --watch --debug --params "$dir/t.txt" --size 160x90 \
    2> "$dir/params.log" &
pid=$!
check "the timeline's effect starts" waitfor "$dir/params.log" "fxhost: first"
check "and its window runs, watching the timeline" poll titled '^fxhost - [0-9]'
printf '0 showdis 1\n1b showdis 0\n' > "$dir/t.new" && mv "$dir/t.new" "$dir/t.txt"
check "a bad timeline edit is reported" waitfor "$dir/params.log" "keeping the timeline before"
printf '0 showdis 1\n' > "$dir/t.new" && mv "$dir/t.new" "$dir/t.txt"
check "a good timeline edit is read" waitfor "$dir/params.log" "read $dir/t.txt again"
quit q
check "it quits cleanly after the edits" test $? -eq 0
check "each edit was read once" test "$(grep -c 'timeline before\|again$' "$dir/params.log")" -eq 2

# Up and Down move do.todnak by 10, from 200, within -1 (every idle event slot arms) and 254
# (none does); the same run for D, F11 and F5, and Esc to end it
"$fxhost" play --module "$module" --size 160x90 2> "$dir/todnak.log" &
pid=$!
check "the run for Up and Down starts" poll shows do.todnak 200
for case in "Up 1 210" "Down 1 200" "Up 10 254" "Down 30 -1"; do
    read -r key presses want <<< "$case"
    for _ in $(seq 1 "$presses"); do press "$key"; done
    check "$presses times $key: do.todnak goes to $want" poll shows do.todnak "$want"
    readtitle && onward 0.5 # a title update or more
    check "$key: and stays at $want" shows do.todnak "$want"
done
for want in on off; do
    press d
    check "D: debug $want" poll titled " - debug $want( |$)"
done
# F11 makes the window as big as the screen, and F11 again gives it its size and place back
geometry() { xdotool getwindowgeometry "$(window)" 2>/dev/null | awk '/Geometry:/ { print $2 }'; }
place() { xdotool getwindowgeometry "$(window)" 2>/dev/null | awk '/Position:/ { print $2 }'; }
sized() { [[ $(geometry) == "$1" ]]; }
restored() { [[ $(geometry) == 160x90 && $(place) == "$1" ]]; } # restored X,Y
screen=$(xdotool getdisplaygeometry | tr ' ' x)
before=$(place)
press F11
check "F11: fullscreen, $screen" poll sized "$screen"
press F11
check "F11 again: 160x90 where it stood, at $before" poll restored "$before"
press F5
check "F5 reloads the module" waitfor "$dir/todnak.log" "fxhost: reloaded $module"
check "and the values the keys set stay" poll shows do.todnak -1
quit Escape
check "Esc ends the run for Up and Down cleanly" test $? -eq 0

# a key for a parameter the timeline drives is refused, in one line, and the title says which
# values the timeline drives
printf '0 do.todnak 100\n0 partic.reset 0\n' > "$dir/keyed.txt"
"$fxhost" play --size 160x90 --params "$dir/keyed.txt" 2> "$dir/keyed.log" &
pid=$!
check "the title marks do.todnak and partic.reset as keyed, as the panel does" \
    poll titled ' - keyed: partic\.reset, do\.todnak$'
for case in "Up do.todnak" "r partic.reset"; do
    read -r key name <<< "$case"
    press "$key"
    check "$key is refused" waitfor "$dir/keyed.log" "fxhost: $name is driven by the timeline; key ignored (Ctrl+R records keys)"
done
check "do.todnak stays the timeline's" shows do.todnak 100
press o
check "O switches showdis, which no track drives" poll shows showdis 1
check "one line for each refused key, none for O" \
    test "$(grep -c 'driven by the timeline' "$dir/keyed.log")" -eq 2
quit q
check "the keyed run quits cleanly" test $? -eq 0

# the panel: drawn over the picture where it stands (F1 hides it), its showdis checkbox switches
# the overlay (title and picture), a control's tooltip shows beside the panel and not over the
# control under it, and "Copy as timeline" prints lines that render reads as a timeline; a click
# on its strip seeks and a drag sets the loop. Its widgets stand at fixed offsets from its corner
# (fxhost/panel/panel.h), where the mouse's positions are counted from.
origin=10
panelarea=340x370+0+0 beside=290x400+350+0 # the panel's part of a 640x480 window, the rest
# above the strip; in the window, the do.todnak slider's row under the showdis checkbox, and the room beside the
# panel level with the checkbox
sliderrow=322x20+14+82 besidecheckbox=280x30+350+60
"$fxhost" play --size 640x480 > "$dir/panel.out" 2> "$dir/panel.log" &
pid=$!
check "the panel's run starts" poll shows showdis 0
press space
check "the panel's run pauses" poll ispaused
settled withpanel
press F1
poll looks hidden withpanel -gt
settled hidden
for name in withpanel hidden; do region $name $panelarea; region $name $beside; done
check "the panel shows where it stands" test "$(changed withpanel-$panelarea hidden-$panelarea)" -gt 1000
check "and nothing beside it" test "$(changed withpanel-$beside hidden-$beside)" -eq 0
press F1
poll looks before hidden -gt
settled before
click 17 60 # the showdis checkbox, the second row
check "a click on the showdis checkbox switches it" poll shows showdis 1
pointer 500 400 # off the panel: no tooltip
settled after
region before $beside
region after $beside
check "and the picture beside the panel with it" test "$(changed before-$beside after-$beside)" -gt 0
pointer 17 60
check "over the checkbox, its tooltip shows beside the panel" \
    poll partlooks tip after $besidecheckbox -gt
check "and leaves the slider under the checkbox uncovered" partlooks tip after $sliderrow -eq
click 60 105 # "Copy as timeline", under the parameters
check "Copy as timeline prints the values" waitfor "$dir/panel.out" " showdis 1$"
# the strip along the window's bottom spans the whole take, 10 s while no track runs longer,
# over 604 pixels from 8 in, less the column of its rows' labels when it has rows (`column`): a
# click on its ruler, the 17 pixels over its bottom 22 (its scroll bar and the strip window's
# edge), seeks, a drag sets the loop, and the time goes to its start
stripy=430
column=0
# stripat T [FROM SPAN]: the strip's pixel for T s, in the view from FROM (0) over SPAN s (10)
stripat() { calc "int(8 + $column + (604 - $column) * ($1 - ${2:-0}) / ${3:-10})"; }
click "$(stripat 5)" $stripy
check "a click on the strip seeks there" poll attime 5.00
drag "$(stripat 2)" "$(stripat 4)" $stripy
check "a drag on the strip sets a loop" poll looped '^loop 00:0[12]\.[0-9]+ to 00:0[34]\.[0-9]+$'
read -r a b <<< "$(sed -E 's/loop (.*) to (.*)/\1 \2/' <<< "$loop")"
dragged() { within "$(seconds "$a")" 1.9 2.1 && within "$(seconds "$b")" 3.9 4.1; }
check "from where it began to where it ended ($loop)" dragged
check "and the time past its end goes to its start" attime "$(seconds "$a")"
# a key pressed while the button is held on the panel, as at the end of a drag, is play's
playing() { readtitle && [[ ! $paused ]]; }
pointer "$(stripat 5)" $stripy
xdotool mousedown 1
press space
check "Space with the button held on the strip plays" poll playing
xdotool mouseup 1
quit q
check "the panel's run quits cleanly" test $? -eq 0
cp "$dir/panel.out" "$dir/copied.txt"
"$fxhost" render --params "$dir/copied.txt" --size 64x36 --frames 2 -o null --quiet \
    2> "$dir/copied.log"
check "render reads the copied lines as a timeline" test $? -eq 0
check "one line for each parameter fxhost does not set" \
    test "$(grep -cE '^[0-9.]+ (partic\.reset 0|showdis 1|do\.todnak 200)$' "$dir/copied.txt")" -eq 3

# a marker of the timeline on the strip's ruler, whose line of marker names it then has over its
# seconds (34 pixels over the strip's bottom 22): a tick down the ruler at the marker's pixel and
# its name beside it, in the markers' colour and none of it elsewhere on the strip; a click a few
# pixels off the tick seeks to the marker, and a loop dragged from there starts at it
markercolour='rgb(255,90,200)' # must match fxhost/panel/strip.cpp
rulertop=404 nameline=412
printf '#marker 2 drop\n' > "$dir/marker.txt"
"$fxhost" play --size 640x480 --params "$dir/marker.txt" 2> "$dir/marker.log" &
pid=$!
check "the marker's run starts" poll titled '^fxhost - [0-9]'
press space
check "the marker's run pauses" poll ispaused
click "$(stripat 5)" $nameline
check "a click on the ruler away from the marker seeks where it is" poll attime 5.00
settled marker
tickx=$((origin + $(stripat 2))) stripband=$((origin + rulertop))
check "the marker's tick runs down the ruler at its pixel"     test "$(pixels marker "1x34+$tickx+$stripband" "$markercolour")" -eq 34
check "its name beside it" test "$(pixels marker "36x17+$((tickx + 2))+$stripband" "$markercolour")" -gt 0
check "and nothing of its colour elsewhere on the strip" test \
    "$(($(pixels marker "$((tickx - 2))x76+0+$stripband" "$markercolour") + \
    $(pixels marker "$((640 - tickx - 40))x76+$((tickx + 40))+$stripband" "$markercolour")))" -eq 0
click $(($(stripat 2) + 3)) $nameline
check "a click a few pixels off the marker's tick seeks to it" poll attime 2.00
drag $(($(stripat 2) + 3)) "$(stripat 4)" $nameline
check "a loop dragged from beside it starts at it" poll looped '^loop 00:02\.00 to 00:0[34]\.[0-9]+$'
quit q
check "the marker's run quits cleanly" test $? -eq 0

# the timeline edited live: Ctrl+R records the keys as keys of their tracks at the step shown,
# Ctrl+Z and Ctrl+Shift+Z undo and redo; in the strip a key dragged moves, its time snapped to
# the beats of --bpm, Ctrl+S writes the timeline back into its file; a right click on a key opens
# the menu of its interpolation, a double click adds a key, Shift keeps a drag off the beat, and
# Delete removes the key a click selected
printf '0 do.todnak 200\n' > "$dir/edit.txt"
"$fxhost" play --size 640x480 --params "$dir/edit.txt" --bpm 120 2> "$dir/edit.log" &
pid=$!
check "the edit run starts" poll shows do.todnak 200
press space
check "the edit run pauses" poll ispaused
press Home
press ctrl+r
check "Ctrl+R: recording" poll titled ' - recording( - |$)'
press Right
check "recording: at 1 s" poll attime 1
press Up
check "Up records do.todnak 210 at 1 s" poll shows do.todnak 210
press Right
check "which holds at 2 s" poll attime 2
check "210 there" shows do.todnak 210
press Left
press Left
check "and 200 before it" poll shows do.todnak 200
press ctrl+r
check "Ctrl+R again: recording off" poll titled ' - debug off - keyed'
press Right
check "at 1 s again" poll attime 1
press ctrl+z
check "Ctrl+Z undoes the key" poll shows do.todnak 200
press ctrl+shift+z
check "Ctrl+Shift+Z does it again" poll shows do.todnak 210
# do.todnak's row, 28 pixels over the strip's bottom (22 over the window's), under the ruler of
# seconds and bars, left of it the column of its label, "do.todnak" (9 characters of 7 pixels,
# 12.5 pixels about them): its scale from -1 to 254 over the 16 pixels up from 6 over its bottom,
# where its keys of 200 and 210 stand 13 up
column=75.5
keyrow=419
shot undragged
drag "$(stripat 1)" "$(stripat 3)" $keyrow
# a key that comes in one batch of events with the button's release is judged by the panel as it
# was before it: still dragging, which takes the keys. The key drawn where it was let go first.
poll looks dragged undragged -gt
settled dragged
press Left
check "the key dragged to 3 s: 200 at 0 s" poll shows do.todnak 200
check "Left: at 0 s" attime 0
press Right
press Right
check "at 2 s" poll attime 2
check "200 still" shows do.todnak 200
press Right
check "at 3 s, on the beat" poll attime 3
check "210 from the key dragged there" poll shows do.todnak 210
press ctrl+s
check "Ctrl+S saves the timeline" waitfor "$dir/edit.log" "saved the timeline to $dir/edit.txt"
check "into its file, its first line as it was and the key added" \
    test "$(cat "$dir/edit.txt")" = "$(printf '0 do.todnak 200\n3 do.todnak 210')"
savecount=1 # Ctrl+S pressed so far in this run
# saves PATTERN...: Ctrl+S saves the timeline, and its file then has a line for each PATTERN (an
# extended regular expression of the whole line), in that order
saves() {
    local lines
    lines=$(printf '%s\n' "$@")
    savecount=$((savecount + 1))
    press ctrl+s
    waitfor "$dir/edit.log" "saved the timeline to $dir/edit.txt" $savecount &&
        [[ $(cat "$dir/edit.txt") =~ ^${lines}$ ]]
}
# keyshows X Y: the strip shows a key at X, Y from the panel's corner, selected
selectedcolour='rgb(120,220,255)' # must match fxhost/panel/strip.cpp
keyshows() { shot keys && (($(pixels keys "5x5+$((origin + $1 - 2))+$((origin + $2 - 2))" \
    "$selectedcolour") > 0)); }
# a right click on the key opens the menu of how the value reaches it, to the pointer's right and
# pushed up to fit over the window's bottom, where a click on "linear", its second line, moves
# the value from the key before: 206 at 2 s
click "$(stripat 3)" $keyrow 3
# in the window, where the menu's first line shows its words, over the pointer and to its right,
# over the strip's ruler (the playhead at 3 s left of it)
firstline=150x12+$((origin + $(stripat 3) + 9))+$((origin + 379))
menushows() { shot menu && (($(pixels menu "$firstline" 'rgb(255,255,255)') > 20)); }
check "a right click on a key opens its menu" poll menushows
press Escape
check "Esc closes the menu" poll not menushows
check "and neither quits nor asks to" test "$(grep -c 'unsaved edits' "$dir/edit.log")" -eq 0
check "the menu's run runs on" not ended "$pid"
click "$(stripat 3)" $keyrow 3
check "a right click opens it again" poll menushows
click $(($(stripat 3) + 30)) 402
press Left
check "linear: at 2 s" poll attime 2
check "linear: 206 there, on the way from 200 to 210" poll shows do.todnak 206
check "Ctrl+S writes the key's word" saves '0 do.todnak 200' '3 do.todnak 210 linear'
# a double click in the track's row where no key is adds one there, its time snapped to the
# beat, with the value the track has there: 210 at 5 s for 5.1 s. A click seeks there first, so
# that the double click's first click seeks nowhere and the second comes soon after it; on a
# loaded machine the two can still come in one frame, so it is clicked again until the key shows.
midrow=424 # the middle of do.todnak's row, off its keys
click "$(stripat 5.1)" $midrow
check "a click in the row seeks there" poll atstepof 5.1
added() { click "$(stripat 5.1)" $midrow 1 2 && keyshows "$(stripat 5)" $keyrow; }
check "a double click in the row adds a key, selected" poll added
check "Ctrl+S writes it, on the beat" \
    saves '0 do.todnak 200' '3 do.todnak 210 linear' '5 do.todnak 210'
# with Shift held a key dragged goes where it is let go, off the beat: the one at 5 s to 6.08 s.
# Shift stays down until the panel has taken the release in.
shot unshifted
xdotool windowfocus --sync "$(window)" 2>/dev/null
xdotool keydown shift
drag "$(stripat 5)" "$(stripat 6.1)" $keyrow
poll looks shifted unshifted -gt
settled shifted
xdotool keyup shift
check "Shift held: the key dragged off the beat" \
    saves '0 do.todnak 200' '3 do.todnak 210 linear' '6\.0[5-9][0-9]* do\.todnak 210'
# a click on a key selects it and seeks nowhere: Delete then removes the key at 3 s, not the one
# dragged last, and the value moves as it left the key before, linearly, to the next: 208 at
# 5.1 s, from 200 at 0 s to 210 at 6.08 s
readtitle
at=$now
click "$(stripat 3)" $keyrow
check "a click on a key selects it" poll keyshows "$(stripat 3)" $keyrow
press Delete
check "Delete removes it" poll shows do.todnak 208
check "and the click did not seek: still at $at s" attime "$at"
check "Ctrl+S writes the timeline without it" \
    saves '0 do.todnak 200' '6\.0[5-9][0-9]* do\.todnak 210 linear'
rm "$dir/edit.txt"
check "Ctrl+S with the file deleted saves it again, as text under its own name" \
    saves '0 do.todnak 200' '6\.0[5-9][0-9]* do\.todnak 210 linear'
check "and no export's track files" test -z "$(ls "$dir" | grep '\.track$')"
# the key at 0 s stands right of the label's column, its dot whole: a click on it selects it and
# shows the whole of it, 4.5 pixels about its middle (some 50 pixels of its colour; half of it,
# cut off at the strip's edge, some 25)
click "$(stripat 0)" $keyrow
check "a click on the key at 0 s selects it" poll keyshows "$(stripat 0)" $keyrow
dotbox=11x11+$((origin + $(stripat 0) - 5))+$((origin + keyrow - 5))
dotpixels=$(pixels keys "$dotbox" "$selectedcolour")
check "its dot shows whole, right of the labels ($dotpixels pixels)" test "$dotpixels" -ge 40
# a Ctrl+click on the selected key takes it out of the selection, and seeks nowhere
readtitle
clickedat=$now
xdotool keydown ctrl
click "$(stripat 0)" $keyrow
xdotool keyup ctrl
check "a Ctrl+click on a selected key unselects it" poll not keyshows "$(stripat 0)" $keyrow
check "and does not seek" attime "$clickedat"
# dragged up 10 pixels with Ctrl held from the press on, the key moves a tenth as far: a pixel,
# 255 / 16 of do.todnak's values, to 216 (without Ctrl, 359: 254, its highest)
shot unfine
xdotool windowfocus --sync "$(window)" 2>/dev/null
pointer "$(stripat 0)" $keyrow
sleep 0.1
xdotool keydown ctrl
xdotool mousedown 1
for y in $(seq $((keyrow - 1)) -1 $((keyrow - 10))); do
    sleep 0.05
    pointer "$(stripat 0)" "$y"
done
xdotool mouseup 1
poll looks fine unfine -gt
settled fine
xdotool keyup ctrl
check "Ctrl held: the key dragged a tenth as far in value" \
    saves '0 do.todnak 21[5-7]' '6\.0[5-9][0-9]* do\.todnak 210 linear'
quit q
check "the edit run quits cleanly" test $? -eq 0

# recording a track's first key keys at 0 the value it had before, so a render of the saved
# timeline gives the frames before the key byte for byte as one without it; a slider dragged
# while recording is thinned when it is let go, one edit
printf '0 do.todnak 200\n' > "$dir/first.txt"
cp "$dir/first.txt" "$dir/first-none.txt"
"$fxhost" play --size 640x480 --params "$dir/first.txt" --start 4 2> "$dir/first.log" &
pid=$!
check "the first-key run starts" poll shows showdis 0
press space
check "the first-key run pauses" poll ispaused
press Home
check "at 4 s" poll attime 4
press ctrl+r
check "recording, for the first key" poll titled ' - recording( - |$)'
press o
check "O records showdis 1 at 4 s" poll shows showdis 1
press ctrl+s
check "Ctrl+S saves the first key" waitfor "$dir/first.log" "saved the timeline to $dir/first.txt"
check "and the value before it, at 0" \
    test "$(cat "$dir/first.txt")" = "$(printf '0 do.todnak 200\n0 showdis 0\n4 showdis 1')"
cp "$dir/first.txt" "$dir/first-o.txt"
# the do.todnak slider dragged a pixel at a time while it plays
slide() { # slide X1 X2 Y: the left button held from X1 to X2 along Y, a pixel at a time
    local win x
    win=$(window)
    xdotool mousemove --window "$win" $((origin + $1)) $((origin + $3))
    sleep 0.1
    xdotool mousedown 1
    for x in $(seq "$1" "$2"); do
        xdotool mousemove --window "$win" $((origin + x)) $((origin + $3))
        sleep 0.01
    done
    xdotool mouseup 1
}
press space
check "the first-key run plays" poll playing
slide 30 130 82
check "the stroke is thinned when let go" waitfor "$dir/first.log" "recorded do.todnak: .* thinned to"
press space
check "paused after the stroke" poll ispaused
read -r recorded thinned <<< "$(sed -nE 's/.*recorded do\.todnak: ([0-9]+) keys of the stroke thinned to ([0-9]+)/\1 \2/p' "$dir/first.log")"
# how few keys the curve needs depends on the frames the window drew during the drag: on a
# slow machine each frame saw a step of several pixels, which no fewer keys play back; how
# strokes are thinned is tested on tables of keys (test_thin.cpp)
check "to no more keys than it recorded ($recorded to $thinned)" \
    test "$recorded" -ge 1 -a "$thinned" -ge 1 -a "$thinned" -le "$recorded"
press ctrl+s
check "Ctrl+S saves the stroke" waitfor "$dir/first.log" "saved the timeline to $dir/first.txt" 2
stroke=$(grep -c 'do.todnak' "$dir/first.txt")
check "its keys in the file ($((stroke - 1)) and the key at 0)" test "$stroke" -eq $((thinned + 1))
onstep() { awk '$2 == "do.todnak" { s = $1 * 60; if (s - int(s + 0.5) > 1e-9 || int(s + 0.5) - s > 1e-9) bad = 1 } END { exit bad }' "$dir/first.txt"; }
check "each at a step's time" onstep
press ctrl+z
press ctrl+s
check "Ctrl+S saves after Ctrl+Z" waitfor "$dir/first.log" "saved the timeline to $dir/first.txt" 3
check "one Ctrl+Z undid the whole stroke" cmp -s "$dir/first.txt" "$dir/first-o.txt"
quit q
check "the first-key run quits cleanly" test $? -eq 0
# the first stroke on a track with no keys: its first key marks the slider "(keyed)", and the
# drag goes on as one stroke all the same
"$fxhost" play --size 640x480 --start 4 2> "$dir/firststroke.log" &
pid=$!
check "the first-stroke run starts" poll shows do.todnak 200
press ctrl+r
check "recording, for the first stroke" poll titled ' - recording( - |$)'
slide 30 130 82
check "the first stroke on a track with no keys is one stroke, thinned when let go" \
    waitfor "$dir/firststroke.log" "recorded do.todnak: .* thinned to"
check "and leaves edits unsaved" poll titled ' - \* unsaved'
press q
check "Q asks before it quits them" poll titled 'Q or Esc again quits without them'
quit q
check "the first-stroke run quits cleanly" test $? -eq 0
for t in o none; do
    "$fxhost" render --params "$dir/first-$t.txt" --size 64x36 --fps 10 --frames 41 \
        -o "$dir/frames-$t/" --quiet 2> "$dir/render-$t.log"
done
samebefore() {
    local f
    for f in $(seq -f 'frame_%05g.png' 0 39); do
        cmp -s "$dir/frames-o/$f" "$dir/frames-none/$f" || return 1
    done
}
check "the frames before the recorded key are those of a render without it" samebefore
check "and the one at it is not" \
    test "$(changed frames-o/frame_00040 frames-none/frame_00040)" -gt 0
# the strip zoomed and its keys edited as a group: "=" with the pointer over the strip halves
# its view about its middle, where a double click on a key opens the field of its time and value
# and Enter sets what was typed; F fits the take again, a box drawn across two rows selects the
# three keys in it, a drag of one moves them all by a beat, Ctrl+C prints them as timeline lines
# and Ctrl+V pastes them at the playhead, each checked in the file Ctrl+S saves
printf '0 do.todnak 200\n1 do.todnak 200\n3 do.todnak 210\n1 showdis 0\n2 showdis 1\n' \
    > "$dir/group.txt"
"$fxhost" play --size 640x480 --params "$dir/group.txt" --bpm 120 --start 6 \
    > "$dir/group.out" 2> "$dir/group.log" &
pid=$!
check "the group run starts" poll shows do.todnak 210
press space
check "the group run pauses" poll ispaused
# two rows of 28 pixels over the strip's bottom: do.todnak's, its scale from -1 to 254 over 388
# to 404, its keys 13 up from its bottom, then showdis's, 0 and 1; left of them the labels'
# column, as wide as "do.todnak" and its room
todnaktop=388 todnakbottom=404 todnakkeys=391 showdistop=416 showdisbottom=432
savedlines() { # savedlines LINE...: Ctrl+S saves, and the file holds these lines and no others
    local saved
    saved=$(grep -c "saved the timeline to $dir/group.txt" "$dir/group.log")
    press ctrl+s
    waitfor "$dir/group.log" "saved the timeline to $dir/group.txt" $((saved + 1)) &&
        [[ $(sort "$dir/group.txt") == $(printf '%s\n' "$@" | sort) ]]
}
zoomedat() { stripat "$1" 2.5 5; } # zoomedat T: T s's pixel in 2.5 to 7.5 s
shot unzoomed
pointer 300 $todnaktop
press equal
check "= zooms the strip" poll looks zoomed unzoomed -gt
settled zoomed
click "$(zoomedat 3)" $todnakkeys 1 2
check "a double click on the key at 3 s, zoomed, opens its field" poll looks field zoomed -gt
settled field # the field drawn, and taking the keys
xdotool type --window "$(window)" 207
press Return
poll looks entered field -gt # the field closed: the keys are play's again
settled entered
check "the value typed is set" poll savedlines '0 do.todnak 200' '1 do.todnak 200' '3 do.todnak 207' \
    '1 showdis 0' '2 showdis 1'
shot fitting
pointer 300 $todnaktop
press f
check "F fits the take again" poll looks fitted fitting -gt
settled fitted
drag "$(stripat 0.5)" "$(stripat 2.5)" $((todnaktop - 4)) $((showdisbottom + 4))
poll looks boxed fitted -gt
settled boxed
drag "$(stripat 1)" "$(stripat 1.5)" $todnakkeys
poll looks moved boxed -gt
settled moved
check "three keys boxed and dragged move together by a beat" poll savedlines '0 do.todnak 200' \
    '1.5 do.todnak 200' '3 do.todnak 207' '1.5 showdis 0' '2.5 showdis 1'
pointer 500 200 # over the picture: Ctrl+C and Ctrl+V are the strip's wherever the pointer is
press ctrl+c
printed() { [[ $(cat "$dir/group.out") == "$(printf '%s\n' "$@")" ]]; } # printed LINE...
check "Ctrl+C, the pointer off the strip, prints the selected keys as timeline lines" \
    poll printed '1.5 do.todnak 200' '1.5 showdis 0' '2.5 showdis 1'
press Home
check "Home: at 6 s" poll attime 6
pointer 500 200
press ctrl+v
check "Ctrl+V, the pointer off the strip, pastes them at the playhead" poll savedlines '0 do.todnak 200' \
    '1.5 do.todnak 200' '3 do.todnak 207' '6 do.todnak 200' '1.5 showdis 0' '2.5 showdis 1' \
    '6 showdis 0' '7 showdis 1'
press ctrl+z
check "Ctrl+Z takes the paste back in one step" poll savedlines '0 do.todnak 200' \
    '1.5 do.todnak 200' '3 do.todnak 207' '1.5 showdis 0' '2.5 showdis 1'
# a notch of the wheel over the key at 3 s zooms in about it, to 8 s from 0.6 s: a click where the
# key at 1.5 s then stands (20 pixels left of where it stood) selects it
click "$(stripat 5)" $todnakkeys # a click in the row off the keys drops the selection
check "a click off the keys seeks" poll atstepof 5
shot unwheeled
pointer "$(stripat 3)" $todnakkeys
xdotool click 4
check "the wheel zooms the strip" poll looks wheeled unwheeled -gt
settled wheeled
click "$(stripat 1.5 0.6 8)" $todnakkeys
check "zoomed about the pointer, a click on a key where it now stands selects it" \
    poll keyshows "$(stripat 1.5 0.6 8)" $todnakkeys
quit q
check "the group run quits cleanly" test $? -eq 0

# a parameter the timeline drives: the value the panel gives it holds until the track's next key
printf '0 showdis 0\n3 showdis 0\n' > "$dir/held.txt"
"$fxhost" play --size 640x480 --params "$dir/held.txt" --start 1 2> "$dir/held.log" &
pid=$!
check "the held run marks showdis as keyed" poll titled ' - keyed: showdis$'
press space
check "the held run pauses" poll ispaused
press Home
check "at 1 s" poll attime 1
click 17 60
check "the checkbox gives the driven showdis 1" poll shows showdis 1
press Right
check "which holds at 2 s" poll attime 2
check "still 1 there" shows showdis 1
press Right
check "until the timeline's next key at 3 s" poll attime 3
check "which gives 0 again" poll shows showdis 0
quit q
check "the held run quits cleanly" test $? -eq 0

# --shaders: copies of render/*.glsl give the programs their sources, rebuilt when one is saved,
# without a restart; paused at 2 s with the panel hidden, an edit changes the picture at once;
# a broken edit is said with its file and line, on stderr and over the picture, while the program
# that built last draws on; mended, the message goes
mkdir "$dir/glsl"
cp render/*.glsl "$dir/glsl/"
frag=$dir/glsl/particle.frag.glsl
sed 's/FragColor = vec4(c, alpha);/FragColor = vec4(c.bgr, alpha);/' "$frag" > "$dir/look.glsl"
line=$(grep -n 'FragColor = vec4(c.bgr, alpha);' "$dir/look.glsl" | cut -d: -f1)
sed 's/FragColor = vec4(c.bgr, alpha);/FragColor = vec4(nothere, alpha);/' "$dir/look.glsl" \
    > "$dir/broken.glsl"
save() { cp "$1" "$dir/glsl.new" && mv "$dir/glsl.new" "$frag"; } # save FILE: as the fragment stage
"$fxhost" play --size 640x480 --start 2 --shaders "$dir/glsl" 2> "$dir/shaders.log" &
pid=$!
check "--shaders: the run starts" poll titled '^fxhost - [0-9]'
check "--shaders: it says it took the folder's files" grep -q \
    "took copy.frag.glsl, .*particle.vert.glsl from the folder" "$dir/shaders.log"
press F1
press space
check "--shaders: paused" poll ispaused
press Home
check "--shaders: at 2 s" poll attime 2
shot glsl-before
save "$dir/look.glsl"
check "--shaders: an edit rebuilds the program" waitfor "$dir/shaders.log" "$frag: rebuilt 1 program"
check "--shaders: the picture of the step shown changes" poll looks glsl-look glsl-before -gt
check "--shaders: still at 2 s" attime 2
press space
check "--shaders: the effect runs on" poll since 3
save "$dir/broken.glsl"
check "--shaders: a broken edit is said with its file and line" \
    waitfor "$dir/shaders.log" "fxhost: $frag:$line: \`nothere' undeclared"
readtitle
check "--shaders: broken, the effect runs on" poll since "$(calc "$now + 1")"
press space
check "--shaders: paused again" poll ispaused
press Home
check "--shaders: at 2 s again" poll attime 2
check "--shaders: the message shows over the picture" poll looks glsl-broken glsl-look -gt
region glsl-look $beside
region glsl-broken $beside
check "--shaders: beside it, the program that built draws on" \
    test "$(changed glsl-look-$beside glsl-broken-$beside)" -eq 0
save "$dir/look.glsl"
check "--shaders: mended, it is rebuilt" waitfor "$dir/shaders.log" "$frag: rebuilt 1 program" 2
check "--shaders: and the message goes" poll looks glsl-mended glsl-look -eq
check "--shaders: no reload, no restart" test "$(grep -c 'reloaded\|loaded the module' \
    "$dir/shaders.log")" -eq 0
quit q
check "--shaders: it quits cleanly" test $? -eq 0

# what the window tells: unsaved edits marked in the title (and so the panel); Q or Esc with them
# asks once, on stderr and in the title, and a second quits; Ctrl+S saves, again and again to the
# timeline.txt the window made, and Q then quits at once
mkdir -p "$dir/made"
(cd "$dir/made" && exec "$fxhost" play --size 640x480) 2> "$dir/made.log" &
pid=$!
check "the unsaved run starts" poll shows showdis 0
press space
check "the unsaved run pauses" poll ispaused
press Home
check "the unsaved run at 0 s" poll attime 0
press ctrl+r
press o
check "an edit marks the title unsaved" poll titled ' - \* unsaved$'
press ctrl+s
check "Ctrl+S makes timeline.txt" waitfor "$dir/made.log" "saved the timeline to timeline.txt"
check "and the mark goes" poll titled ' - recording - keyed: showdis$'
press Right
check "the unsaved run at 1 s" poll attime 1
press o
check "another edit marks it again" poll titled ' - keyed: showdis - \* unsaved$'
press q
check "Q with unsaved edits asks" waitfor "$dir/made.log" "unsaved edits: Q or Esc again quits"
check "in the title too" poll titled ' - \* unsaved edits: Q or Esc again quits'
alive() { ! ended "$pid"; }
check "and does not quit" alive
press ctrl+s
check "Ctrl+S saves again into the timeline.txt it made" \
    waitfor "$dir/made.log" "saved the timeline to timeline.txt" 2
check "with both edits" test "$(cat "$dir/made/timeline.txt")" = "$(printf '0 showdis 1\n1 showdis 0')"
quit q
check "then Q quits at once" test $? -eq 0
check "the question was asked once" test "$(grep -c 'again quits' "$dir/made.log")" -eq 1
"$fxhost" play --size 640x480 --params "$dir/made/timeline.txt" 2> "$dir/esc.log" &
pid=$!
check "the Esc run starts" poll shows showdis 1
press space
check "the Esc run pauses" poll ispaused
press ctrl+r
press o
check "the Esc run's edit marks it" poll titled ' - \* unsaved$'
press Escape
check "Esc asks" waitfor "$dir/esc.log" "unsaved edits: Q or Esc again quits"
escagain() { press Escape; sleep 0.2; ended "$pid"; }
check "a second Esc quits" poll escagain
wait "$pid"
check "cleanly, unsaved" test $? -eq 0 -a "$(cat "$dir/made/timeline.txt")" = "$(printf '0 showdis 1\n1 showdis 0')"

# a far seek draws its bar over the picture before (black at the start), with the panel, which
# takes clicks meanwhile; Q quits it
"$fxhost" play --size 640x480 --start 1200 > "$dir/far.out" 2> "$dir/far.log" &
pid=$!
check "a far seek says where it goes" poll titled '^fxhost - seeking to 20:00.00, at [0-9:.]+ - Q quits$'
seekbar=360x40+140+220 barcolour='rgb(230,179,0)' # the bar's box in the window's middle, ImGui's
barshows() { shot far && (($(pixels far $seekbar $barcolour) > 0)); }
check "and shows its bar in the window" poll barshows
check "still seeking" titled 'seeking to 20:00.00'
click 60 105 # "Copy as timeline"
check "the panel takes a click meanwhile" waitfor "$dir/far.out" " showdis 0$"
quit q
check "Q quits the seek" test $? -eq 0

# --watch: a timeline that cannot be read is said in the window, in red, until it is mended; the
# title's keyed list names partic.reset too
printf '1 partic.reset 1 once\n' > "$dir/watched.txt"
"$fxhost" play --size 640x480 --params "$dir/watched.txt" --watch 2> "$dir/watched.log" &
pid=$!
check "partic.reset keyed is in the title's list" poll titled ' - keyed: partic.reset$'
press space
check "the watched run pauses" poll ispaused
press F1
errorcolour='rgb(255,89,89)' # must match fxhost/panel/panel.cpp
reds() { shot "$1" && pixels "$1" 340x480+0+0 $errorcolour; } # reds NAME: in the panel's part
nored() { (($(reds watched) == 0)); }
check "with the panel hidden, no error shows" poll nored
printf '1 partic.reset oops\n' > "$dir/watched.txt"
check "a bad timeline is said" waitfor "$dir/watched.log" "keeping the timeline before"
red() { (($(reds watched) > 0)); }
check "and shown in red over the picture" poll red
printf '1 partic.reset 1 once\n2 partic.reset 1 once\n' > "$dir/watched.txt"
check "mended, it is read again" waitfor "$dir/watched.log" "read $dir/watched.txt again"
check "and the message goes" poll nored
quit q
check "the watched run quits cleanly" test $? -eq 0

# --sync without an editor: the panel says so in red; paused, a click on the strip is taken at
# once, as the pointer comes from the picture and with no motion after it
column=0 # no rows
"$fxhost" play --size 640x480 --sync 127.0.0.1:1 2> "$dir/nosync.log" &
pid=$!
check "the sync run starts" poll shows showdis 0
press space
check "the sync run pauses" poll ispaused
check "the panel says the editor is not there" poll red
pointer 500 400
xdotool mousemove --window "$(window)" $((origin + $(stripat 3))) $((origin + stripy)) click 1
check "paused, a click on the strip as the pointer comes from the picture seeks" poll atstepof 3
press Right
check "Right to 4 s" poll atstepof 4
xdotool click 1
check "and a click with no motion before or after seeks too" poll atstepof 3
quit q
check "the sync run quits cleanly" test $? -eq 0

ending "$dir"
