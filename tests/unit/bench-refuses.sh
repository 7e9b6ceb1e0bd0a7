#!/bin/sh
# The benchmark refuses a flag it does not know, or fewer than one round,
# with its usage and status 2, before anything is measured.
#   bench-refuses.sh BENCH ARGUMENT...
bench=$1
shift
out=$("$bench" --probe x --exec-only x --floor x --least-libc x --return0 x "$@" 2>&1)
status=$?
[ "$status" -eq 2 ] || { echo "FAILED: $*: status $status, not 2: $out"; exit 1; }
echo "$out" | grep -q "^usage: forkcheck-bench" || { echo "FAILED: $*: no usage: $out"; exit 1; }
echo "ok: $*: refused with the usage"
