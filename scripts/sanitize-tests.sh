#!/bin/bash
# Runs the sanitizer build's suite (not the soak) in build folder $1 with $2 jobs.
#
# LeakSanitizer checks for leaks at exit from a tracer thread that stops every other thread,
# and now and then that tracer crashes itself ("Tracer caught signal 11") while llvmpipe's
# worker threads are alive, after the test has passed. Such a case says nothing about our
# code, so a run whose only failures are that crash runs those cases once more. Any other
# failure, and any sanitizer report, fails the run as it is.
set -u
cd "$1" || exit 1
jobs=$2
export UBSAN_OPTIONS=print_stacktrace=1

ctest --output-on-failure -j "$jobs" -LE soak && exit 0

# The output of every failed case, one block per case, from CTest's log of the run.
log=Testing/Temporary/LastTest.log
failed=$(awk '/^[0-9]+\/[0-9]+ Testing: /{block=""} {block=block $0 "\n"}
              /^Test Failed\./{printf "%s", block}' "$log")
cases=$(grep -c '^[0-9]*/[0-9]* Testing: ' <<<"$failed")
crashes=$(grep -c '^Tracer caught signal' <<<"$failed")
if [ "$cases" -eq 0 ] || [ "$crashes" -ne "$cases" ] ||
    grep -Eq 'ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error:' <<<"$failed"; then
    exit 1
fi
echo "sanitize: $cases case(s) failed only by LeakSanitizer's tracer crashing at exit;" \
    "running them once more"
ctest --output-on-failure --rerun-failed
