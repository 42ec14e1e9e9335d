#!/usr/bin/env bash
# Runs every fuzz program of a build for the given number of seconds each, several at a time.
#   scripts/fuzz.sh <build dir> <seconds> <parallel runs>
# Each program's output goes to <build dir>/fuzz-logs/<name>.log; the script fails when one run does.
set -euo pipefail
build=$1 seconds=$2 jobs=$3
list="$build/fuzz_targets.txt"
[[ -f $list ]] || { echo "no $list: build first" >&2; exit 2; }
mkdir -p "$build/fuzz-logs"
rm -f "$build"/fuzz-logs/*.failed
run() {
  local name=$1; shift
  local cmd=("${@//@SECONDS@/$seconds}")
  if "${cmd[@]}" >"$build/fuzz-logs/$name.log" 2>&1; then
    echo "fuzz $name: ok ($(tail -n 1 "$build/fuzz-logs/$name.log"))"
  else
    echo "fuzz $name: FAILED, see $build/fuzz-logs/$name.log"
    touch "$build/fuzz-logs/$name.failed"
  fi
}
while read -r name rest; do
  [[ -n $name ]] || continue
  # shellcheck disable=SC2086  # the command's words are split on purpose
  run "$name" $rest &
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
done <"$list"
wait
! compgen -G "$build/fuzz-logs/*.failed" >/dev/null
