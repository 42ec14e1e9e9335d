#!/usr/bin/env bash
# Runs benchmark programs one after another and tallies the goal lines they print
# ("goal: <what> <figure> (aim <aim>): met|missed"). A program that fails is reported and the
# others still run; the script then exits non-zero.
#
#   bench/run_all.sh BUILD-DIR PROGRAM...
set -u
dir=${1:?usage: bench/run_all.sh BUILD-DIR PROGRAM...}
shift
out=$(mktemp)
goals=$(mktemp)
trap 'rm -f "$out" "$goals"' EXIT
failed=()
for b in "$@"; do
  echo "== $b"
  "$dir/bench/$b" | tee "$out"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -ne 0 ]; then
    failed+=("$b (exit status $rc)")
  fi
  grep '^goal: ' "$out" | sed "s/^/$b: /" >>"$goals"
  echo
done
echo "== goals"
cat "$goals"
met=$(grep -c ': met$' "$goals")
total=$(wc -l <"$goals")
for f in "${failed[@]}"; do echo "FAILED: $f"; done
echo "goals met: $met of $total"
[ ${#failed[@]} -eq 0 ]
