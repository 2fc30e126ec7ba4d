# What the window tests share: checks counted into `checks` and `failures`, waits that poll,
# keys pressed and the mouse clicked and dragged in the window of the fxhost run started last
# (`pid`), its pictures, and numbers from its title. Sourced by the test scripts, which set `dir`.

check() { # check DESCRIPTION COMMAND...
    checks=$((checks + 1))
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

# poll COMMAND...: until it succeeds, 60 s at most by the clock, not by the tries, which a loaded
# machine or a sanitizer build makes slow
poll() {
    local end=$((SECONDS + 60))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}

not() { ! "$@"; } # not COMMAND...: succeeds where COMMAND fails, for poll

# what readtitle reads, set before its first read, so that a title not read yet fails a check
# instead of stopping the script
now=-1 step=-1 paused='' loop='' rate=0

# fxhost's window, found by its process: not one a run before left on its way out
window() { xdotool search --pid "$pid" --name '^fxhost' 2>/dev/null | head -1; }

press() { # press KEY: to the fxhost window
    local win
    win=$(window)
    xdotool windowfocus --sync "$win" 2>/dev/null
    xdotool key --window "$win" "$1"
    # a key that closes the window before xdotool's release would stay down in the X server,
    # held for the next window from its start
    xdotool keyup "$1"
}

# the mouse: positions in pixels across and down from the window's point (origin, origin), its
# top left corner unless a test moves it
origin=0

pointer() { xdotool mousemove --window "$(window)" $((origin + $1)) $((origin + $2)); } # X Y

# click X Y [BUTTON [TIMES]]: a click of BUTTON there (1, the left, unless given; 3 the right),
# TIMES times in a row (2: a double click, its clicks closer than ImGui's 0.3 s)
click() {
    local win
    win=$(window)
    xdotool windowfocus --sync "$win" 2>/dev/null
    xdotool mousemove --window "$win" $((origin + $1)) $((origin + $2)) \
        click --repeat "${4:-1}" --delay 120 "${3:-1}"
}

# drag X1 X2 Y [Y2]: the left button held from X1 to X2 along Y, and let go at Y2 (at Y unless
# given)
drag() {
    local win
    win=$(window)
    # the pointer there a moment before the press, so the panel sees what is under it
    xdotool mousemove --window "$win" $((origin + $1)) $((origin + $3))
    sleep 0.1
    xdotool mousedown 1
    for x in $(seq "$1" 10 "$2") "$2"; do
        sleep 0.05
        xdotool mousemove --window "$win" $((origin + x)) $((origin + $3))
    done
    xdotool mousemove --window "$win" $((origin + $2)) $((origin + ${4:-$3}))
    xdotool mouseup 1
}

ended() { [[ ! -e /proc/$1 || $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) == Z ]]; } # PID
quit() { # quit KEY: the key ends fxhost ($pid), within 60 s or it is killed; returns its status
    press "$1"
    poll ended "$pid" || kill "$pid"
    wait "$pid"
}

shot() { # shot NAME: the window's picture (none without a window: import would wait for a click)
    local win
    win=$(window)
    [[ -n $win ]] && import -window "$win" "$dir/$1.png"
}

changed() { compare -metric AE "$dir/$1.png" "$dir/$2.png" null: 2>&1; } # pixels that differ

looks() { shot "$1" && test "$(changed "$2" "$1")" "$3" 0; } # looks NAME FROM -gt|-eq: against FROM

# settled NAME: shots NAME until two in a row are the same, the picture drawn to its end (for a
# window that waits, once its title or a picture shows that what it waits for was drawn)
settled() {
    rm -f "$dir/$1.png" "$dir/$1-before.png"
    poll unchanged "$1"
}
unchanged() { # unchanged NAME: the shot NAME kept as NAME-before, and a new one the same as it
    [[ -e $dir/$1.png ]] && mv "$dir/$1.png" "$dir/$1-before.png"
    shot "$1" && [[ -e $dir/$1-before.png ]] && test "$(changed "$1-before" "$1")" -eq 0
}

pixels() { # pixels NAME GEOMETRY COLOUR: how many of that part of shot NAME are COLOUR, nearly
    convert "$dir/$1.png" -crop "$2" +repage -alpha off -fuzz 2% -fill black +opaque "$3" \
        -fill white -opaque "$3" -format '%[fx:int(mean * w * h + 0.5)]' info:
}

holds() { [[ $(grep -c -- "$2" "$1" 2>/dev/null) -ge ${3:-1} ]]; } # holds FILE TEXT [COUNT]
waitfor() { poll holds "$@"; } # waitfor FILE TEXT [COUNT]: until FILE holds TEXT COUNT times

titled() { [[ $(xdotool getwindowname "$(window)" 2>/dev/null) =~ $1 ]]; } # titled PATTERN

# the title's step, time and pause: "fxhost - 00:02.03 step 122 (paused) - loop off ..."
title() { xdotool getwindowname "$(window)" 2>/dev/null; }
atstep() { [[ $(title) =~ \ step\ ([0-9]+)\ \(paused\) ]] && ((BASH_REMATCH[1] == $1)); } # STEP
playing() { titled '^fxhost - [0-9:.]+ step [0-9]+ - '; }

calc() { awk "BEGIN { print $1 }"; }

within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }

seconds() { awk -F: '{ print $1 * 60 + $2 }' <<< "$1"; } # "mm:ss.ff" to seconds

ending() { # ending DIR: the count of checks, and what the runs said when any failed; the status
    echo "$((checks - failures)) passed, $failures failed"
    if ((failures > 0)); then
        for log in "$1"/*.log; do
            [[ -s $log ]] && { echo "--- the end of $(basename "$log"):"; tail -n 15 "$log"; }
        done
    fi
    return $((failures > 0))
}
