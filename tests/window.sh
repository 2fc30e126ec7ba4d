# What the window tests share: checks counted into `checks` and `failures`, waits that poll,
# keys pressed into the fxhost window, its pictures, and numbers from its title. Sourced by the
# test scripts, which set `dir`.

check() { # check DESCRIPTION COMMAND...
    checks=$((checks + 1))
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

poll() { # poll COMMAND...: until it succeeds, 60 s at most (a slow machine, a sanitizer build)
    for _ in $(seq 1 600); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# what readtitle reads, set before its first read, so that a title not read yet fails a check
# instead of stopping the script
now=-1 step=-1 paused='' loop='' rate=0

window() { xdotool search --name '^fxhost' 2>/dev/null | head -1; }

press() { # press KEY: to the fxhost window
    local win
    win=$(window)
    xdotool windowfocus --sync "$win" 2>/dev/null
    xdotool key --window "$win" "$1"
    # a key that closes the window before xdotool's release would stay down in the X server,
    # held for the next window from its start
    xdotool keyup "$1"
}

shot() { # shot NAME: the window's picture (none without a window: import would wait for a click)
    local win
    win=$(window)
    [[ -n $win ]] && import -window "$win" "$dir/$1.png"
}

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
