# What the window tests share: checks counted into `checks` and `failures`, waits that poll,
# keys pressed into the window of the fxhost run started last (`pid`), its pictures, and numbers
# from its title. Sourced by the test scripts, which set `dir`.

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

holds() { [[ $(grep -c -- "$2" "$1" 2>/dev/null) -ge ${3:-1} ]]; } # holds FILE TEXT [COUNT]
waitfor() { poll holds "$@"; } # waitfor FILE TEXT [COUNT]: until FILE holds TEXT COUNT times

titled() { [[ $(xdotool getwindowname "$(window)" 2>/dev/null) =~ $1 ]]; } # titled PATTERN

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
