#!/usr/bin/env bash
# The demo behind `make demo`: starts the demo gateway with its sample keyspace on a free loopback
# port, launches the plugin through the host simulator as the dashboard host would, and runs a
# health check and a few queries whose frames are printed as text tables. Whatever way it ends
# (done, failed, Ctrl-C, TERM), the gateway and the plugin are stopped and reaped.
#
#   scripts/demo.sh [BUILD_DIR]     (default: build; `make demo` builds it first)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
plugin="$build/app/vontra-meridaldb-datasource"
gateway_bin="$build/tools/demo_gateway/vontra-demo-gateway"
simulator="$build/tools/host_simulator/vontra-host-simulator"
for exe in "$plugin" "$gateway_bin" "$simulator"; do
  if [ ! -x "$exe" ]; then
    echo "demo: $exe is missing; run make demo (or make build) first" >&2
    exit 1
  fi
done

work=""
gateway_pid=""
simulator_pid=""

# The gateway and the simulator run in sessions of their own, so that a Ctrl-C reaches only this
# script, which then stops them in order. Ends one process: TERM, up to 5 seconds, then KILL;
# always reaped.
stop_process() {
  local pid=$1
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  trap - EXIT INT TERM
  # The simulator first: it shuts its plugin down before it exits (and the plugin dies with it).
  stop_process "$simulator_pid"
  stop_process "$gateway_pid"
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "demo: interrupted" >&2; exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d "${TMPDIR:-/tmp}/vontra-demo-XXXXXX")

# A fresh token for this run only; the gateway accepts nothing else.
token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')

# The sample metrics cover the hour before now, so that the queries below use a dashboard's ranges.
setsid "$gateway_bin" --listen 127.0.0.1:0 --tls-dir "$work" --token "$token" --metrics-start now >"$work/gateway.out" 2>"$work/gateway.err" &
gateway_pid=$!
target=""
for _ in $(seq 100); do
  target=$(sed -n 's/^gateway listening on \([^ ]*\).*/\1/p' "$work/gateway.out")
  [ -n "$target" ] && break
  if ! kill -0 "$gateway_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$target" ]; then
  echo "demo: the demo gateway did not start:" >&2
  cat "$work/gateway.err" >&2
  exit 1
fi
echo "Demo gateway (sample keyspace \"demo\") listening on $target with TLS"

# The data source uses token mode: TLS to the gateway and a static token. The host passes its
# environment to the plugin, so the gateway's throw-away authority is trusted through gRPC's
# default-roots variable.
datasource=$(printf '{"uri":"%s","authKind":0}' "$target")
# The same data source with smaller gateway pages, for the long query; the host simulator sends the
# changed settings as newer ones, so the plugin makes a new instance for them.
paged_datasource=$(printf '{"uri":"%s","authKind":0,"pageSize":1000}' "$target")

set +e
VONTRA_DEMO_TOKEN="$token" setsid "$simulator" --plugin "$plugin" \
  --env GRPC_DEFAULT_SSL_ROOTS_FILE_PATH="$work/ca.pem" \
  --log-level info \
  --datasource "$datasource" --secret-env token=VONTRA_DEMO_TOKEN \
  --from now-1h --to now --interval-ms 60000 --max-data-points 1000 \
  title "Health check" \
  health \
  title "A table: the first rows of demo.metrics for one host" \
  query A='{"rawSql":"select host, ts, value from demo.metrics where host = '"'host-a'"' limit 5","format":"table"}' \
  title "A time series over the last 10 minutes: long rows (time, host, value) reshaped into one column per host" \
  --from now-10m \
  query B='{"rawSql":"select ts as time, host, value from demo.metrics where $__timeFilter(ts) allow filtering","format":"time_series"}' \
  title "A macro: \$__timeFilter(ts) becomes the dashboard's time range (the last 5 minutes)" \
  --from now-5m \
  query C='{"rawSql":"select ts, host, value from demo.metrics where host = '"'host-b'"' and $__timeFilter(ts)","format":"table"}' \
  title "A week of one-minute points of four hosts, read from the gateway in pages of 1,000 rows (the data source's pageSize): the long rows as they come, then reshaped once into one column per host" \
  --from now-7d \
  --datasource "$paged_datasource" \
  --rows 0 \
  query L='{"rawSql":"select ts, host, cpu from demo.load where $__timeFilter(ts) allow filtering","format":"table"}' \
  --rows 12 \
  query F='{"rawSql":"select ts as time, host, cpu from demo.load where $__timeFilter(ts) allow filtering","format":"time_series"}' \
  title "Durations and geometries (demo.trips), alone and in lists: malformed values become nulls with a notice each" \
  query G='{"rawSql":"select id, took, start, route, area, legs, stops from demo.trips","format":"table"}' \
  title "Two queries in one call, frames as Arrow IPC files; one of them fails on its own" \
  --format arrow \
  query D='{"rawSql":"select count(*) from demo.metrics"}' E='{"rawSql":"select * from demo.no_such_table"}' \
  title "The plugin's request counter" \
  --metric vontra_plugin_request_total \
  metrics &
simulator_pid=$!
wait "$simulator_pid"
status=$?
simulator_pid=""
set -e

echo
case "$status" in
  0) echo "Demo finished: the plugin, the gateway and the host simulator have all stopped." ;;
  130 | 143) echo "Demo interrupted; everything it started has stopped." >&2 ;;
  *) echo "Demo finished with failures (host simulator exit status $status)." >&2 ;;
esac
exit "$status"
