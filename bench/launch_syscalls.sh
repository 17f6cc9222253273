#!/usr/bin/env bash
# System calls of bench_launch_syscalls, counted by strace over every thread
# (workers included), for the calls a steady state must not make.
#   bench/launch_syscalls.sh <build dir> [launches, default 20000]
set -euo pipefail
program=$1/bench/bench_launch_syscalls
launches=${2:-20000}
report=$(mktemp)
trap 'rm -f "$report"' EXIT
"$program" "$launches"
strace -f -c -o "$report" "$program" "$launches" >/dev/null
echo "system calls over $launches launches (warm-up and set-up included):"
grep -E ' (mmap|munmap|mprotect|madvise|sched_yield|futex|nanosleep|clone3?)$' "$report" |
    awk '{ print "  " $NF ": " $4 }' || true
grep -E '^100|total' "$report" | tail -1
