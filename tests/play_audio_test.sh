#!/usr/bin/env bash
# fxhost play --audio under Xvfb, heard through SDL's disk driver, which writes what would be
# played into a file. The soundtrack is a ramp whose every sample holds its own position: 1000 +
# the milliseconds from the file's start, so the file written shows which part of the track was
# played when. The driver writes a block, then sleeps; SDL_DISKAUDIODELAY makes it sleep twice a
# block's length, so the music plays at about half speed, and the effect's time must follow it
# and not the wall clock. Pause, the seek keys, Home and --loop must move the music; the panel's
# strip shows the music's waveform where the music is, a click on it seeks and a drag sets the
# loop, and the music's end pauses; at another speed than 1x the music is silent, and back at
# 1x goes on where the clock stands; no audio device falls back on the wall clock in one line; a
# file ffmpeg cannot decode is bad input.
# Usage: play_audio_test.sh FXHOST
set -u
fxhost=$1
source "$(dirname "$0")/scratch.sh"
scratch audio
dir=$scratch
failures=0
checks=0
source "$(dirname "$0")/window.sh"
rate=48000
slowdelay=42 # ms the disk driver sleeps after each block of 1024 frames: twice its 21 ms
slack=40     # ms a position may be off: a block taken ahead, the title's hundredths

near() { within "$1" "$(calc "$2 - $slack")" "$(calc "$2 + $slack")"; } # near MS MS

# readtitle: the window's title into `now` (effect seconds) and `paused` (1 or empty)
readtitle() {
    local re='^fxhost - ([0-9]+:[0-9.]+) step [0-9]+( \(paused\))? - '
    [[ $(xdotool getwindowname "$(window)" 2>/dev/null) =~ $re ]] || return 1
    now=$(seconds "${BASH_REMATCH[1]}")
    paused=${BASH_REMATCH[2]:+1}
}

ispaused() { readtitle && [[ $paused ]]; }

isrunning() { readtitle && [[ -z $paused ]]; }

since() { readtitle && awk -v a="$now" -v b="$1" 'BEGIN { exit !(a >= b) }'; } # since T

# runs FILE: what the disk driver wrote, as runs of sound and of silence, one a line: "sound
# FROM TO" (track positions in ms) or "silence FRAMES". A sound run ends where the next sample
# is not the same position or the one a millisecond on: a seek, a wrap or a dropped block.
runs() {
    od -An -v -t d2 -w4 "$1" 2>/dev/null | awk '
        function flush() {
            if (kind == "sound") print "sound", from, last
            else if (kind == "silence") print "silence", count
        }
        {
            v = $1
            if (v == 0) {
                if (kind != "silence") { flush(); kind = "silence"; count = 0 }
                count++
                next
            }
            p = v - 1000
            if (kind != "sound" || (p != last && p != last + 1)) { flush(); kind = "sound"; from = p }
            last = p
        }
        END { flush() }'
}

# the runs so far into runs.txt, the silence before the music starts left out
heard() { runs "$dir/heard.raw" | sed '1{/^silence/d}' > "$dir/runs.txt"; }

soundruns() { heard && grep -c '^sound' "$dir/runs.txt"; }

morethan() { (($(soundruns) > $1)); } # morethan N: more than N sound runs so far

lastrun() { tail -1 "$dir/runs.txt"; }

# the last run a silence of a quarter of a second or more: the driver writes it while paused
silentlong() { heard && [[ $(lastrun) =~ ^silence\ ([0-9]+)$ ]] && ((BASH_REMATCH[1] > rate / 4)); }

soundsince() { heard && [[ $(lastrun) =~ ^sound\ ([0-9]+)\ ([0-9]+)$ ]]; } # the last run is sound

# playedfor MS: the last run is sound, MS of the track or more
playedfor() { soundsince && ((BASH_REMATCH[2] - BASH_REMATCH[1] >= $1)); }

# the ramp: 30 s, each sample 1000 + its position in ms (a full scale sample is 32768)
ffmpeg -v error -f lavfi -i "aevalsrc=(1000+1000*t)/32768:s=$rate:d=30:c=stereo" \
    -c:a pcm_s16le "$dir/ramp.wav"
check "the ramp is made" test -s "$dir/ramp.wav"

disk=(env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/heard.raw" SDL_DISKAUDIODELAY=$slowdelay)

# the clock is the music's: at half speed from --start 5, whatever the wall clock says
start=5
"${disk[@]}" "$fxhost" play --size 160x90 --audio "$dir/ramp.wav" --start $start \
    2> "$dir/play.log" &
pid=$!
check "it plays" poll since $((start + 1))
readtitle
t0=$now w0=$(date +%s.%N)
poll since "$(calc "$t0 + 3")" # 3 s of music, about 6 s of the wall clock's
t1=$now w1=$(date +%s.%N)
speed=$(calc "($t1 - $t0) / ($w1 - $w0)")
check "the effect's time runs at the music's half speed ($speed of the wall clock's)" \
    within "$speed" 0.25 0.75
heard
read -r _ from _ < "$dir/runs.txt"
check "the music starts at --start ($from ms)" near "$from" $((start * 1000))
check "the music plays on from there without a gap: $(tr '\n' ' ' < "$dir/runs.txt")" \
    test "$(wc -l < "$dir/runs.txt")" -eq 1

# paused: the time and the music stand still where the title says
press space
check "Space pauses" poll ispaused
pausedat=$(calc "$now * 1000")
check "paused: silence is written" poll silentlong
ended=$(sed -n '$!p' "$dir/runs.txt" | tail -1 | awk '{ print $3 }')
check "paused: the music stopped where the time stands (${ended} ms, at $pausedat ms)" \
    near "$ended" "$pausedat"

# Right while paused moves the time and the music on; played again, the music goes on from there
press Right
check "Right moves the time on by 1 s" poll since "$(calc "($pausedat + 1000) / 1000 - 0.005")"
press space
check "Space plays again" poll isrunning
check "the music is heard again" poll soundsince
read -r _ from _ <<< "$(lastrun)"
check "it goes on 1 s after where it paused ($from ms, paused at $pausedat ms)" \
    near "$from" "$(calc "$pausedat + 1000")"

# Left while running moves the music back by 1 s from where it plays
poll playedfor 1000
before=$(soundruns)
press Left
check "Left: the music jumps" poll morethan "$before"
read -r _ from _ <<< "$(lastrun)"
playedto=$(tail -2 "$dir/runs.txt" | head -1 | awk '{ print $3 }')
check "Left: on from 1 s before where it played ($from ms after $playedto ms)" \
    near "$from" "$(calc "$playedto - 1000")"

# Home goes back to --start, the music with it
poll playedfor 500
before=$(soundruns)
press Home
check "Home: the music jumps" poll morethan "$before"
read -r _ from _ <<< "$(lastrun)"
check "Home: the music goes back to --start ($from ms)" near "$from" $((start * 1000))

# at another speed the music is silent while the clock runs on; back at 1x (paused, so that the
# title says where) it goes on from where the clock stands
press minus
check "0.5x: the title says it" poll titled ' - speed 0.5x - '
check "0.5x: the music is silent" poll silentlong
readtitle
check "0.5x: the clock runs on" poll since "$(calc "$now + 0.5")"
press space
check "0.5x: paused" poll ispaused
press equal
check "1x again: no speed in the title" poll bash -c "! xdotool getwindowname $(window) | grep -q speed"
readtitle
at=$(calc "$now * 1000")
press space
check "1x again: it plays" poll isrunning
check "1x again: the music is heard" poll soundsince
read -r _ from _ <<< "$(lastrun)"
check "1x again: the music goes on where the clock stood ($from ms, at $at ms)" near "$from" "$at"
quit q
check "it quits cleanly" test $? -eq 0
check "nothing said on the way (the disk driver's own lines silenced): $(cat "$dir/play.log")" \
    test ! -s "$dir/play.log"

# --loop: the music plays the section over and over, each round from its start to its end (or
# a frame and a block past it, when the frame sees the time past the end)
rm -f "$dir/heard.raw"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/heard.raw" "$fxhost" play --size 160x90 \
    --audio "$dir/ramp.wav" --loop 2:3 2> "$dir/loop.log" &
pid=$!
check "--loop 2:3: the music runs round three times" poll morethan 3
quit q
check "--loop: quits cleanly" test $? -eq 0
heard
outside=$(grep '^sound' "$dir/runs.txt" | sed '$d' |
    awk '$2 < 1999 || $2 > 2001 || $3 < 2999 || $3 > 3100 { print $2 "-" $3 }' | tr '\n' ' ')
check "--loop 2:3: each round of the music from 2 s to 3 s (outside: ${outside:-none})" \
    test -z "$outside"

# the strip along the window's bottom: the music's row under the tracks (none here) spans the
# whole take, 10 s for 6 s of music, over 604 pixels from 18, 408 to 448 from the window's top
# (under the ruler, over the scroll bar), with the bar and beat lines of --bpm. Paused at 0, the
# waveform of 6 s of music shows where the music is, which a run without --audio does not have
# there, and past its end only the lines; a click on the row seeks, and played into its end the
# music pauses there, then plays on past it; paused there, a drag on the row sets a loop before
# it, and the time goes into it
musicend=6
ffmpeg -v error -f lavfi -i "aevalsrc=0.8*sin(2*PI*440*t):s=$rate:d=$musicend:c=stereo" \
    -c:a pcm_s16le "$dir/music.wav"
rowx() { calc "int(18 + 604 * $1 / 10)"; } # rowx T: the row's pixel for T s
rowy=428
span() { echo $(($(rowx "$2") - $(rowx "$1")))x30+$(rowx "$1")+413; } # span T1 T2: 30 pixels high
inmusic=$(span 0.5 5.5) pastend=$(span 7 9.8)
wavecolour='rgb(90,200,140)' rowback='rgb(12,12,18)' # must match fxhost/panel/waveform.cpp
area() { echo $((${1%%x*} * 30)); } # area GEOMETRY: its pixels
# the sine at 0.8 of full scale: most of the middle 30 pixels of each column
waveshows() { shot music && (($(pixels music "$inmusic" "$wavecolour") > $(area "$inmusic") / 2)); }
atzero() { readtitle && [[ $paused && $now == 0 ]]; }
pauseatzero() { # pauseatzero: Space, then Home, until the title says so
    check "$1: it plays" poll isrunning
    press space
    press Home
    check "$1: paused at 0" poll atzero
}
"$fxhost" play --size 640x480 2> "$dir/nomusic.log" &
pid=$!
pauseatzero "without --audio"
shot nomusic
quit q
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/music.raw" "$fxhost" play --size 640x480 \
    --audio "$dir/music.wav" --bpm 60 2> "$dir/music.log" &
pid=$!
pauseatzero "with --audio"
check "the waveform shows where the music is" poll waveshows
check "where a run without --audio has none" test "$(pixels nomusic "$inmusic" "$wavecolour")" -eq 0
check "past the music's end no waveform" test "$(pixels music "$pastend" "$wavecolour")" -eq 0
check "but the bar and beat lines" \
    test "$(pixels music "$pastend" "$rowback")" -lt "$(area "$pastend")"
click "$(rowx 5)" $rowy
seeked() { readtitle && near "$(calc "$now * 1000")" 5000; }
check "a click on the row seeks there" poll seeked
press space
check "it plays from there" poll isrunning
endpaused() { ispaused && near "$(calc "$now * 1000")" $((musicend * 1000)); }
check "at the music's end the title says paused" poll endpaused
press space
check "Space plays on past the end" poll since $((musicend + 1))
# paused, each frame is quick, and the panel sees the drag's press before the pointer moves on
press space
check "paused past the end" poll ispaused
drag "$(rowx 1)" "$(rowx 3)" $rowy
# looptimes: the title's loop into `loop`, and its ends in seconds into `a` and `b`
looptimes() {
    local re=' - (loop ([0-9:.]+) to ([0-9:.]+)) - '
    [[ $(xdotool getwindowname "$(window)" 2>/dev/null) =~ $re ]] || return 1
    loop=${BASH_REMATCH[1]} a=$(seconds "${BASH_REMATCH[2]}") b=$(seconds "${BASH_REMATCH[3]}")
}
check "a drag on the row sets a loop" poll looptimes
dragged() { within "$a" 0.9 1.1 && within "$b" 2.9 3.1; }
check "from where it began to where it ended, 1 to 3 s ($loop)" dragged
inloop() { readtitle && within "$now" 0.9 3.1; }
check "and the time past its end goes into it" poll inloop
quit q
check "the music's run quits cleanly" test $? -eq 0

# no audio device: one line, and the wall clock
SDL_AUDIODRIVER=nosuchdriver "$fxhost" play --size 160x90 --audio "$dir/ramp.wav" \
    --frames 30 2> "$dir/nodevice.log"
check "no device: it still plays" test $? -eq 0
check "no device: one line says so: $(cat "$dir/nodevice.log")" \
    test "$(grep -c 'no audio device.*playing on the wall clock' "$dir/nodevice.log")" -eq 1 -a \
    "$(wc -l < "$dir/nodevice.log")" -eq 1

# a file ffmpeg cannot decode: one line, exit 2, and no window
echo "not music" > "$dir/bad.mp3"
"$fxhost" play --size 160x90 --audio "$dir/bad.mp3" --frames 30 2> "$dir/bad.log"
check "an undecodable file is bad input" test $? -eq 2
check "one line names it: $(cat "$dir/bad.log")" \
    test "$(grep -c "bad.mp3: ffmpeg cannot decode it" "$dir/bad.log")" -eq 1 -a \
    "$(wc -l < "$dir/bad.log")" -eq 1

ending "$dir"
