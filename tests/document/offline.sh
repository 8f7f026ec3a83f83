#!/bin/sh
# Runs the document tests, which load every sample and every fixture they make (some naming
# URLs on loopback and on host names), in a process that must not reach the network, and fails
# on any attempt to connect to, send to or look up anything but a local socket.
#   offline.sh TEST_PROGRAM NETWORK_GUARD_LIBRARY
# Three layers, each used where the machine allows: a network namespace of its own (unshare -n:
# nothing can leave, whatever is tried), the preloaded guard (records and refuses each attempt
# through the C library), and strace (sees every connect and send the kernel is asked for).
set -u
program=$1
guard=$2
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
  trace="strace -f -qq -e trace=connect,sendto,sendmsg -o $work/strace.log"
  # LeakSanitizer cannot run under a tracer; the plain run of the same tests looks for leaks.
  leaks=":detect_leaks=0"
else
  echo "offline: no strace here; the guard watches alone"
fi

NETWORK_GUARD_LOG="$work/guard.log" LD_PRELOAD="$guard${LD_PRELOAD:+:$LD_PRELOAD}" \
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0$leaks" \
  $isolate $trace "$program" --gtest_brief=1
status=$?

found=0
if [ -s "$work/guard.log" ]; then
  echo "offline: the network was asked for:"
  sort -u "$work/guard.log"
  found=1
fi
if [ -f "$work/strace.log" ] && grep -E 'sa_family=AF_INET6?[,}]' "$work/strace.log" >"$work/inet.log"; then
  echo "offline: the kernel was asked to reach the network:"
  head -20 "$work/inet.log"
  found=1
fi
[ "$status" -eq 0 ] || { echo "offline: the tests failed"; exit "$status"; }
[ "$found" -eq 0 ] || exit 1
echo "offline: no attempt to reach the network"
