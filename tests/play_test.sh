#!/usr/bin/env bash
# fxhost play in a real window under Xvfb: frames run, S saves a picture, Q quits, and --watch
# reloads a replaced module (last, unload, load, first) and keeps running when the
# replacement is broken.
# Usage: play_test.sh FXHOST MODULE
set -u
fxhost=$1
module=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
checks=0

check() { # check DESCRIPTION COMMAND...
    checks=$((checks + 1))
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

waitfor() { # waitfor FILE TEXT [COUNT]: until FILE holds TEXT COUNT times, 20 s at most
    for _ in $(seq 1 200); do
        [[ $(grep -c -- "$2" "$1" 2>/dev/null) -ge ${3:-1} ]] && return 0
        sleep 0.1
    done
    return 1
}

window() { xdotool search --name '^fxhost' 2>/dev/null | head -1; }

press() { # press KEY: to the fxhost window
    local win
    win=$(window)
    xdotool windowfocus --sync "$win" 2>/dev/null
    xdotool key --window "$win" "$1"
}

# a fixed number of frames, then it ends by itself
"$fxhost" play --frames 30 --size 160x90 2> "$dir/frames.log"
check "play runs its frames and ends" test $? -eq 0

# keys: S saves the current frame, Q quits
mkdir "$dir/shots"
"$fxhost" play --size 160x90 --shots "$dir/shots" 2> "$dir/keys.log" &
pid=$!
for _ in $(seq 1 100); do [[ -n $(window) ]] && break; sleep 0.1; done
sleep 0.5
press s
check "S saves a PNG" waitfor "$dir/keys.log" "saved $dir/shots/fxhost-"
press q
wait $pid
check "Q quits cleanly" test $? -eq 0
check "the picture is a PNG" bash -c "file $dir/shots/*.png | grep -q 'PNG image data, 160 x 90'"

# hot reload
cp "$module" "$dir/mod.so"
"$fxhost" play --module "$dir/mod.so" --watch --debug --size 160x90 2> "$dir/reload.log" &
pid=$!
check "the module starts" waitfor "$dir/reload.log" "fxhost: first"
sleep 0.5
cp "$module" "$dir/new.so" && touch "$dir/new.so" && mv "$dir/new.so" "$dir/mod.so"
check "a replaced module is reloaded" waitfor "$dir/reload.log" "reloaded"
echo "not a shared object" > "$dir/bad.so" && mv "$dir/bad.so" "$dir/mod.so"
check "a broken replacement is reported" waitfor "$dir/reload.log" "keeping the module that ran before"
sleep 0.5
for _ in $(seq 1 100); do [[ -n $(window) ]] && break; sleep 0.1; done
press q
wait $pid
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

echo "$((checks - failures)) passed, $failures failed"
exit $((failures > 0))
