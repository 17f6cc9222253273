#!/usr/bin/env bash
# System calls of bench_launch_syscalls over every thread (workers included),
# for the calls a steady state must not make. Counted by perf's system-call
# tracepoints where perf may read them; else by strace, which slows every
# call and so changes how often a waiting thread makes one.
#   bench/launch_syscalls.sh <build dir> [launches, default 20000]
set -euo pipefail
program=$1/bench/bench_launch_syscalls
launches=${2:-20000}
calls=(mmap munmap mprotect madvise sched_yield futex nanosleep clone3)
report=$(mktemp)
trap 'rm -f "$report"' EXIT
"$program" "$launches"
if perf stat -e syscalls:sys_enter_futex true >/dev/null 2>&1; then
    events=$(printf 'syscalls:sys_enter_%s,' "${calls[@]}")raw_syscalls:sys_enter
    perf stat -x, -o "$report" -e "$events" "$program" "$launches"
    echo "system calls over $launches launches (warm-up and set-up included), by perf:"
    awk -F, -v n="$launches" '$3 ~ /sys_enter/ {
        name = $3; sub(/.*sys_enter_?/, "", name); if (name == "") name = "all"
        printf "  %s: %d (%.2f a launch)\n", name, $1, $1 / n }' "$report"
else
    strace -f -c -o "$report" "$program" "$launches" >/dev/null
    echo "system calls over $launches launches (warm-up and set-up included), by strace:"
    pattern=$(IFS='|'; echo "${calls[*]}")
    grep -E " ($pattern)$" "$report" | awk '{ print "  " $NF ": " $4 }' || true
    grep -E '^100|total' "$report" | tail -1
fi
