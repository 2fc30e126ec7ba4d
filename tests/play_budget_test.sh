#!/usr/bin/env bash
# fxhost play --shaders under Xvfb with a memory budget: a saved shader is tried in another
# process before the window rebuilds its programs. A good edit is rebuilt; one with an array of
# 50 million floats, which llvmpipe and LLVM would grow by gigabytes to build, goes past the
# trial's budget and is refused in one line, and the window runs on with the program that built
# last. Bounded from outside too (prlimit), so that no run of this test can take the machine;
# llvmpipe keeps to two threads, whose stacks count as data.
# Usage: play_budget_test.sh FXHOST SANITIZED (ON under AddressSanitizer, which keeps no budget)
set -u
fxhost=$1
if [[ $2 == ON ]]; then
    echo "skipped: no memory budget under AddressSanitizer, whose shadow memory counts as data"
    exit 77
fi
source "$(dirname "$0")/scratch.sh"
scratch budget
dir=$scratch
failures=0
checks=0
source "$(dirname "$0")/window.sh"

readstep() { # the title's step into `step`
    [[ $(xdotool getwindowname "$(window)" 2>/dev/null) =~ ^fxhost\ -\ [0-9:.]+\ step\ ([0-9]+) ]] &&
        step=${BASH_REMATCH[1]}
}
stepsafter() { readstep && ((step > $1)); } # stepsafter STEP: the title shows a later step

mkdir "$dir/glsl"
cp render/*.glsl "$dir/glsl/"
frag=$dir/glsl/particle.frag.glsl
sed 's/FragColor = vec4(c, alpha);/FragColor = vec4(c.bgr, alpha);/' "$frag" > "$dir/look.glsl"
sed -e 's/^void main() {$/float big[50000000];\nvoid main() {\n    int at = int(gl_FragCoord.x) * 7 + int(gl_FragCoord.y) * 1031;\n    big[at % 50000000] = v_col.r;/' \
    -e 's/FragColor = vec4(c, alpha);/FragColor = vec4(c + big[(at * 13) % 50000000], alpha);/' \
    "$frag" > "$dir/hostile.glsl"
save() { cp "$1" "$dir/glsl.new" && mv "$dir/glsl.new" "$frag"; } # save FILE: as the fragment stage

LP_NUM_THREADS=2 prlimit --data=$((2 << 30)) "$fxhost" play --size 160x90 --memory 256 \
    --shaders "$dir/glsl" 2> "$dir/budget.log" &
pid=$!
check "the run starts" poll titled '^fxhost - [0-9]'
save "$dir/look.glsl"
check "a good edit is tried and rebuilt" waitfor "$dir/budget.log" "$frag: rebuilt 1 program"
save "$dir/hostile.glsl"
refused="$frag: its programs went past the memory budget of 256 MiB in a trial build (--memory MiB sets it); what ran before runs on"
check "the huge array is refused in one line" waitfor "$dir/budget.log" "fxhost: $refused"
check "that line alone" test "$(grep -vc 'took\|rebuilt 1 program' "$dir/budget.log")" -eq 1
readstep
before=$step
check "the window runs on, past step $before" poll stepsafter "$before"
shot kept1
check "and draws with the program that built: the picture moves" poll looks kept2 kept1 -gt
check "no rebuild of it" test "$(grep -c 'rebuilt' "$dir/budget.log")" -eq 1
save render/particle.frag.glsl
check "a good edit after it is rebuilt again" waitfor "$dir/budget.log" "$frag: rebuilt 1 program" 2
quit q
check "it quits cleanly" test $? -eq 0

ending "$dir"
