#!/usr/bin/env bash
# The README's workflows, run with its own commands as it writes them: running the demo gateway and
# the plugin by hand, multiplexed calls, debugging outside the host (the standalone server under
# gdb, the host simulator as the host), profiling with go tool pprof, and tracing into the
# receiver. The commands are read from README.md's indented blocks, each block found by a text it
# holds, and run from a scratch folder whose build/ links to the built programs. With user and
# network namespaces at hand the run gets a loopback of its own, so the README's fixed ports meet
# nobody else's.
#
#   tests/e2e/readme_workflows.sh README BUILD_DIR
set -euo pipefail

readme=$(realpath "$1")
build=$(realpath "$2")

if [ -z "${VONTRA_README_NETNS:-}" ] && command -v ip >/dev/null && unshare -rn true 2>/dev/null; then
  VONTRA_README_NETNS=1 exec unshare -rn bash "$0" "$@"
fi
[ -z "${VONTRA_README_NETNS:-}" ] || ip link set lo up

work=$(mktemp -d "${TMPDIR:-/tmp}/vontra-readme-XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "readme_workflows: $*" >&2
  for log in "$work"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log")" >&2
    tail -n 40 "$log" >&2
  done
  exit 1
}

# The commands of the indented block that holds TEXT, one per line, continuation lines joined.
block() {
  awk -v want="$1" '
    function flush() { if (index(text, want) > 0) printf "%s", cmds; text = ""; cmds = ""; cmd = "" }
    /^    / {
      line = substr($0, 5); text = text line "\n"
      if (line ~ /\\$/) { cmd = cmd substr(line, 1, length(line) - 1); next }
      cmds = cmds cmd line "\n"; cmd = ""; next
    }
    { flush() }
    END { flush() }
  ' "$readme"
}

# The one command of the block that holds TEXT and itself holds PART.
command_of() {
  local found
  found=$(block "$1" | grep -F -- "$2" || true)
  [ -n "$found" ] && [ "$(printf '%s\n' "$found" | wc -l)" -eq 1 ] || fail "README: no single command with \"$2\" in the block of \"$1\""
  printf '%s\n' "$found"
}

# Runs a command in the scratch folder, in the background when it ends with "&"; its output in
# LOG. A background command's process ID is left in $last_pid.
run() {
  local log=$work/$1.log cmd=$2
  if [[ "$cmd" =~ ^(.*[^[:space:]])[[:space:]]*\&$ ]]; then
    (cd "$work/root" && exec bash -c "${BASH_REMATCH[1]}") >"$log" 2>&1 </dev/null &
    last_pid=$!
    pids+=("$last_pid")
  else
    (cd "$work/root" && bash -c "$cmd") >"$log" 2>&1 </dev/null || fail "$1 failed: $cmd"
  fi
}

# Waits up to SECONDS (default 30) for TEST to hold; gives up early when process PID has ended.
wait_for() {
  local what=$1 test=$2 seconds=${3:-30} pid=${4:-}
  for _ in $(seq $((seconds * 10))); do
    if eval "$test"; then return 0; fi
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then fail "gave up waiting for $what: it ended"; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

expect_in() {
  grep -q -- "$2" "$work/$1.log" || fail "$1: expected \"$2\""
}

# The scratch folder: build/ as the README means it.
mkdir -p "$work/root/build/app" "$work/root/build/tools"/{demo_gateway,host_simulator,otlp_receiver}
ln -s "$build/app/vontra-meridaldb-datasource" "$work/root/build/app/"
for tool in demo_gateway/vontra-demo-gateway host_simulator/vontra-host-simulator otlp_receiver/vontra-otlp-receiver; do
  ln -s "$build/tools/$tool" "$work/root/build/tools/$tool"
done
export HOME=$work/home  # where go tool pprof keeps its profiles
mkdir -p "$HOME"

echo "== By hand: the demo gateway and the host simulator"
gateway_pid=""
while IFS= read -r cmd; do
  case "$cmd" in
    *vontra-demo-gateway*)
      run gateway "$cmd"
      gateway_pid=$last_pid
      wait_for "the demo gateway" "grep -q '^gateway listening on' '$work/gateway.log'" 30 "$gateway_pid"
      ;;
    *vontra-host-simulator*) run by_hand "$cmd" ;;
    *) run setup "$cmd" ;;
  esac
done < <(block 'vontra-demo-gateway --tls-dir')
[ -n "$gateway_pid" ] || fail "README: no demo gateway command"
expect_in by_hand "CheckHealth: OK: Data source is working"
expect_in by_hand "Query A: status 200, 1 frame"
expect_in by_hand "Plugin stopped, exit status 0"

echo "== Multiplexed calls"
run multiplex "$(command_of '--multiplex' 'vontra-host-simulator')"
expect_in multiplex "Ping: SERVING"
expect_in multiplex "CheckHealth: OK"
expect_in multiplex "Query A: status 200, 1 frame"

echo "== Debugging outside the host: the standalone server under gdb, the simulator as the host"
plugin_dir=$work/root/build/plugins/vontra-meridaldb-datasource
while IFS= read -r cmd; do run plugin_folder "$cmd"; done < <(block 'mkdir -p build/plugins')
[ -f "$plugin_dir/plugin.json" ] || fail "the README's plugin folder has no plugin.json"
run standalone "$(block 'handle SIGINT SIGTERM nostop pass' | paste -sd';' -) &"
wait_for "the standalone server's files" "[ -s '$plugin_dir/standalone.txt' ] && [ -s '$plugin_dir/pid.txt' ]" 120 "$last_pid"
server_pid=$(cat "$plugin_dir/pid.txt")
run debugging "$(command_of '--plugin build/plugins/' 'vontra-host-simulator')"
expect_in debugging "handshake: 1|2|tcp|$(cat "$plugin_dir/standalone.txt")|grpc\$"
expect_in debugging "CheckHealth: OK: Data source is working"
expect_in debugging "Query A: status 200, 1 frame"
# Ctrl-C in the debugger's terminal: gdb passes it on, the server cleans up and ends.
kill -INT "$server_pid"
wait_for "the server to remove its files" "[ ! -e '$plugin_dir/standalone.txt' ] && [ ! -e '$plugin_dir/pid.txt' ]"
wait_for "gdb to end" "! kill -0 $last_pid 2>/dev/null"
expect_in standalone "received signal SIGINT"
expect_in standalone "exited normally"

echo "== Profiling outside the host with go tool pprof"
mapfile -t profiling < <(block 'VT_PLUGIN_PROFILING_ENABLED=true --env')
[ "${#profiling[@]}" -eq 2 ] || fail "README: the profiling block should hold two commands"
run workload "${profiling[0]}"
wait_for "the profiling server" "(exec 3<>/dev/tcp/127.0.0.1/6060) 2>/dev/null" 30 "$last_pid"
run pprof "${profiling[1]}"
expect_in pprof "flat%"
wait_for "the workload to end" "! kill -0 $last_pid 2>/dev/null" 60
expect_in workload "failed; latency p50"
expect_in workload "Plugin stopped, exit status 0"

echo "== Tracing into the receiver"
run receiver "$(command_of 'vontra-otlp-receiver --listen' 'vontra-otlp-receiver')"
wait_for "the receiver" "grep -q '^OTLP receiver listening on' '$work/receiver.log'" 30 "$last_pid"
run traced "$(command_of 'vontra-otlp-receiver --listen' 'vontra-host-simulator')"
expect_in traced "Plugin stopped, exit status 0"
grep -q 'Could not parse sampler param' "$work/traced.log" && fail "the README's tracing command still warns about the sampler"
wait_for "the spans" "grep -q '^    stargate.Stargate/ExecuteQuery client' '$work/receiver.log'" 15
expect_in receiver "^pluginv2.Data/QueryData server .* service=vontra-meridaldb-datasource"
expect_in receiver "^  sdk.queryData internal"

kill -TERM "$gateway_pid"
echo "readme_workflows: every workflow ran as the README writes it"
