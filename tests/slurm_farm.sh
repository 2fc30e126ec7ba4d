#!/usr/bin/env bash
# The farm of docs/render-farm.md on a real Slurm: a cluster of one node on 127.0.0.1 (munged,
# slurmctld and slurmd of Debian, with a key, a socket, ports, state and logs of the test's own,
# no cgroups), which runs the doc's take.sbatch, chunk.sh and join.sh, taken from the doc as it
# prints them, for a short small take; `fxhost join` must make the frames of one process, byte
# for byte (lossless, --crf 0, decoded). Skipped (77) where Slurm cannot start: not root, or its
# packages missing. Every daemon is stopped at the end, pass or fail.
# Usage: slurm_farm.sh FXHOST DOC
set -u
fxhost=$1
doc=$2
skip=77
bound=120 # seconds a daemon may take to answer or to stop
jobbound=600 # seconds the chunks and the join may take, on two loaded cores under the sanitizers
node=fxnode

say() { echo "slurm_farm: $*" >&2; }
source "$(dirname "$0")/farmdoc.sh"

if [[ $(id -u) -ne 0 ]]; then
    say "SKIP: slurmd runs jobs as their user only as root"
    exit $skip
fi
for program in munged mungekey slurmctld slurmd sbatch scontrol sinfo python3 ffmpeg; do
    if ! command -v "$program" > /dev/null; then
        say "SKIP: no $program (the packages munge, slurmctld, slurmd and slurm-client)"
        exit $skip
    fi
done

dir=$(mktemp -d)
pids=()
stop() {
    local pid
    scancel --quiet --user=root 2> /dev/null
    gone() { [[ -z $(squeue -h -o %i 2> /dev/null) ]]; }
    for ((i = 0; i < bound * 10; i++)); do
        gone && break
        sleep 0.1
    done
    for pid in $(printf '%s\n' "${pids[@]}" | tac); do # slurmd, slurmctld, munged
        kill "$pid" 2> /dev/null
    done
    for pid in "${pids[@]}"; do
        for ((i = 0; i < bound * 10; i++)); do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2> /dev/null
    done
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP # stop runs on the way out

# waitfor WHAT SECONDS COMMAND...: until COMMAND succeeds, at most SECONDS; else the logs, exit 1
waitfor() {
    local what=$1 most=$2
    shift 2
    local end=$((SECONDS + most))
    until "$@"; do
        if ((SECONDS > end)); then
            say "FAIL: no $what after $most s"
            tail -n 20 "$dir"/*.log >&2
            exit 1
        fi
        sleep 0.2
    done
}

# munge, with a key of its own and its own socket
mungekey -c -k "$dir/munge.key" || exit 1
chmod 400 "$dir/munge.key"
munged -F -f -S "$dir/munge.socket" --key-file="$dir/munge.key" --pid-file="$dir/munged.pid" \
    --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" > "$dir/munged.out" 2>&1 &
pids+=($!)
waitfor "munge socket" $bound test -S "$dir/munge.socket"

# two free ports on 127.0.0.1, for slurmctld and slurmd
read -r ctldport slurmdport < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

# the cluster: one node of the cores a chunk asks for, three times over
mkdir -p "$dir/state" "$dir/spool"
export SLURM_CONF=$dir/slurm.conf
cat > "$SLURM_CONF" << EOF
ClusterName=fxtest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctldport
SlurmdPort=$slurmdport
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$node NodeAddr=127.0.0.1 CPUs=24 RealMemory=8192 State=UNKNOWN
PartitionName=farm Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -D -i > "$dir/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N "$node" > "$dir/slurmd.out" 2>&1 &
pids+=($!)
up() { scontrol ping 2> /dev/null | grep -q ' is UP'; }
waitfor "slurmctld answering" $bound up
idle() { [[ $(sinfo -h -n "$node" -o %t 2> /dev/null) == idle ]]; }
waitfor "idle node" $bound idle

repo=$dir/repo
farmrepo "$repo" chunk.sh take.sbatch join.sh || exit 1

# a take of 3 s in chunks of 1 s, each task in the array as the doc submits it; lossless, so
# that the frames compare byte for byte
cd "$repo" || exit 1
export TAKE_SECONDS=3 CHUNK_SECONDS=1 TAKE_SIZE=160x90 TAKE_FPS=10
id=$(sbatch --parsable --array=0-2 take.sbatch --crf 0) || exit 1
joinid=$(sbatch --parsable --dependency=afterok:"$id" --wrap 'sh join.sh') || exit 1
state() { scontrol show job -o "$joinid" 2> /dev/null | grep -o 'JobState=[A-Z_]*\|Reason=[A-Za-z]*'; }
ended() { ! state | grep -q 'JobState=\(PENDING\|RUNNING\|CONFIGURING\|COMPLETING\)' ||
    state | grep -q 'Reason=DependencyNeverSatisfied'; }
waitfor "end of the join job" $jobbound ended
if ! state | grep -q JobState=COMPLETED; then
    say "FAIL: the join job: $(state | tr '\n' ' ')"
    tail -n 20 take-*.log slurm-*.out >&2
    exit 1
fi

onetake || exit 1
say "the take of three Slurm tasks joined holds the frames of one process"
