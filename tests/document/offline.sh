#!/bin/sh
# Runs the document tests, which load every sample and every fixture they make (some naming
# URLs on loopback and on host names), in a process that must not reach the network, and fails
# on any attempt to connect to, send to or look up anything but a local socket; and, under
# strace, on any file of the folder that tst_offline.cpp watches (orvada-watched-opens) opened
# otherwise than without blocking, to read only, and checked at once (fstat) on what was opened.
#   offline.sh TEST_PROGRAM NETWORK_GUARD_LIBRARY [SHARDS]
# Three layers, each used where the machine allows: a network namespace of its own (unshare -n:
# nothing can leave, whatever is tried), the preloaded guard (records and refuses each attempt
# through the C library), and strace (sees every connect and send the kernel is asked for).
# The tests run in SHARDS processes at once (default 4), each with every layer, so that every
# test runs once, watched as closely, in a fraction of the time; where strace can, it stops the
# tests only at the calls it watches (--seccomp-bpf), not at every call.
set -u
program=$1
guard=$2
shards=${3:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

isolate=""
if unshare -n true 2>/dev/null; then
  isolate="unshare -n"
else
  echo "offline: no network namespace here; the guard and strace watch alone"
fi
trace=""
leaks=""
if command -v strace >/dev/null 2>&1; then
  # One file a thread, so that each open is followed by what that thread did next.
  filter=""
  if strace -f --seccomp-bpf -qq -e trace=openat -o /dev/null true 2>/dev/null; then
    filter="--seccomp-bpf"
  fi
  trace="strace -ff -qq $filter -e trace=connect,sendto,sendmsg,open,openat,fstat,newfstatat"
  # LeakSanitizer cannot run under a tracer; the plain run of the same tests looks for leaks.
  leaks=":detect_leaks=0"
else
  echo "offline: no strace here; the guard watches alone"
fi

pids=""
shard=0
while [ "$shard" -lt "$shards" ]; do
  output=""
  [ -n "$trace" ] && output="-o $work/trace.$shard"
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard NETWORK_GUARD_LOG="$work/guard.$shard.log" \
  LD_PRELOAD="$guard${LD_PRELOAD:+:$LD_PRELOAD}" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0$leaks" \
    $isolate $trace $output "$program" --gtest_brief=1 >"$work/shard.$shard.out" 2>&1 &
  pids="$pids $!"
  shard=$((shard + 1))
done
status=0
shard=0
for pid in $pids; do
  wait "$pid" || status=$?
  echo "offline: shard $shard of $shards:"
  cat "$work/shard.$shard.out"
  shard=$((shard + 1))
done
cat "$work"/guard.*.log >"$work/guard.log" 2>/dev/null

found=0
if [ -s "$work/guard.log" ]; then
  echo "offline: the network was asked for:"
  sort -u "$work/guard.log"
  found=1
fi
if [ -n "$trace" ]; then
  if cat "$work"/trace.* | grep -E 'sa_family=AF_INET6?[,}]' >"$work/inet.log"; then
    echo "offline: the kernel was asked to reach the network:"
    head -20 "$work/inet.log"
    found=1
  fi
  # Every open of a file in the watched folder (folders listed aside): O_NONBLOCK, no flag that
  # writes, and where it gave a descriptor, the thread's next call an fstat of it.
  opens=0
  for log in "$work"/trace.*; do
    awk -v file="$log" '
      pending != "" {
        if ($0 !~ "^(fstat|newfstatat)\\(" pending "[,)]") { print file ": not checked at once: " opened; bad = 1 }
        pending = ""
      }
      /^open(at)?\(/ && /orvada-watched-opens\// && !/O_DIRECTORY/ {
        ++count
        if ($0 !~ /O_NONBLOCK/ || $0 ~ /O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND/) { print file ": " $0; bad = 1 }
        if (match($0, /= [0-9]+$/)) { pending = substr($0, RSTART + 2); opened = $0 }
      }
      END { print count + 0 > "/dev/stderr"; exit bad }
    ' "$log" 2>>"$work/opens.count" >>"$work/opens.log" || found=1
  done
  opens=$(awk '{ n += $1 } END { print n + 0 }' "$work/opens.count")
  if [ -s "$work/opens.log" ]; then
    echo "offline: files of the watched folder opened otherwise than guarded:"
    head -20 "$work/opens.log"
  elif [ "$status" -eq 0 ] && [ "$opens" -eq 0 ]; then
    echo "offline: no open of the watched folder was seen"
    found=1
  else
    echo "offline: $opens opens of the watched folder, each without blocking, to read, checked"
  fi
fi
[ "$status" -eq 0 ] || { echo "offline: the tests failed"; exit "$status"; }
[ "$found" -eq 0 ] || exit 1
echo "offline: no attempt to reach the network"
