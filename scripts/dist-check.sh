#!/usr/bin/env bash
# Behind `make dist-check`: proves that the packaged plugin runs on a machine that has nothing but
# the C library. It unpacks the archive that `make dist` wrote into an empty root (the unpacked
# folder, the C library's own files that the executable names, a CA file and nothing else) and
# starts the plugin there as the host does: the host simulator outside the root launches it through
# chroot in a mount namespace of its own, with the plugin's socket folder bound into the root. It
# runs a ping, health checks of a token data source and of a user-and-password one (the token
# fetched over HTTPS), queries in both frame encodings against the demo gateway on loopback, and the
# shut-down; then reads a CPU profile of the packaged plugin with pprof and checks that it names
# functions, files and lines from the separate debug file. Any library that the root lacks stops the
# plugin, and the check fails.
#
#   scripts/dist-check.sh [BUILD_DIR]      (the build with the host simulator and the demo gateway)
#
# It needs root (chroot, mount namespaces); without it, it says so loudly and exits with status 77.
set -euo pipefail

root_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root_dir/$build" ;; esac
simulator="$build/tools/host_simulator/vontra-host-simulator"
gateway_bin="$build/tools/demo_gateway/vontra-demo-gateway"
archive=$(ls "$root_dir"/dist/*.linux-amd64.tar.gz 2>/dev/null | head -n 1 || true)

if [ "$(id -u)" -ne 0 ]; then
  echo "dist-check: SKIPPED: the empty-root test needs root (chroot and a mount namespace)" >&2
  exit 77
fi
for f in "$simulator" "$gateway_bin" "$archive"; do
  [ -n "$f" ] && [ -e "$f" ] || { echo "dist-check: missing ${f:-the archive in dist/} (make dist, make build)" >&2; exit 1; }
done
fail() {
  echo "dist-check: FAILED: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vontra-dist-check-XXXXXX")
gateway_pid=""
cleanup() {
  if [ -n "$gateway_pid" ]; then
    kill -TERM "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
  fi
  [ -z "${KEEP:-}" ] && rm -rf "$work"
}
trap cleanup EXIT

# The archive's checksum, and its one folder.
(cd "$(dirname "$archive")" && sha256sum --quiet -c "$(basename "$archive").sha256") || fail "checksum mismatch"
root="$work/root"
mkdir -p "$root/plugins"
tar -xzf "$archive" -C "$root/plugins"
[ "$(ls "$root/plugins")" = "$(tar -tzf "$archive" | head -n 1 | cut -d/ -f1)" ] || fail "the archive holds more than one folder"
id=$(ls "$root/plugins")
exe=$(sed -n 's/^  "executable": "\([^"]*\)".*/\1/p' "$root/plugins/$id/plugin.json")
plugin="/plugins/$id/$exe"
[ -x "$root$plugin" ] || fail "plugin.json names $exe, which the archive lacks"

# The C library's own objects and nothing else: anything else the executable names fails here.
interp=$(readelf -l "$root$plugin" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
needed=$(readelf -d "$root$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "dist-check: interpreter $interp; NEEDED: $(echo $needed)"
libdir=/lib/x86_64-linux-gnu
mkdir -p "$root$libdir" "$root$(dirname "$interp")"
cp -L "$interp" "$root$interp"
for lib in $needed; do
  case "$lib" in
    libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | librt.so.1 | ld-linux-x86-64.so.2) cp -L "$libdir/$lib" "$root$libdir/" ;;
    *) fail "the executable needs $lib, which is not part of the C library" ;;
  esac
done
mkdir -p "$root/tmp" "$root/proc" "$root/etc/ssl/certs"
# The C library's name files: the gateway's certificate names localhost.
printf '127.0.0.1 localhost\n::1 localhost\n' >"$root/etc/hosts"
printf 'hosts: files dns\n' >"$root/etc/nsswitch.conf"

# The demo gateway with its token service, both over TLS, on loopback outside the root.
mkdir -p "$work/tls"
token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
setsid "$gateway_bin" --listen 127.0.0.1:0 --tls-dir "$work/tls" --token "$token" --auth-listen 127.0.0.1:0 \
  --auth-user cassandra --auth-password s3cret --metrics-start now >"$work/gateway.out" 2>"$work/gateway.err" &
gateway_pid=$!
target="" auth=""
for _ in $(seq 100); do
  target=$(sed -n 's/^gateway listening on \([^ ]*\).*/\1/p' "$work/gateway.out")
  auth=$(sed -n 's/^token service listening on \([^ ]*\).*/\1/p' "$work/gateway.out")
  [ -n "$target" ] && [ -n "$auth" ] && break
  kill -0 "$gateway_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$target" ] && [ -n "$auth" ] || fail "the demo gateway did not start: $(cat "$work/gateway.err")"
cp "$work/tls/ca.pem" "$root/etc/ssl/certs/ca.pem"

# The launcher the host simulator starts: the socket folder the host names in PLUGIN_UNIX_SOCKET_DIR is bound to the
# same path inside the root, so that the handshake's socket path means the same to both.
cat >"$work/launch" <<LAUNCH
#!/bin/sh
mkdir -p "$root\$PLUGIN_UNIX_SOCKET_DIR" || exit 1
exec unshare --mount --propagation private sh -c 'mount --bind "\$PLUGIN_UNIX_SOCKET_DIR" "$root\$PLUGIN_UNIX_SOCKET_DIR" &&
  mount -t proc proc "$root/proc" && exec chroot "$root" "$plugin"'
LAUNCH
chmod +x "$work/launch"

# A loopback port that nothing listens on, for the profiling server: below the kernel's range of
# ephemeral ports (32768 and up), where an outgoing connection of another program could hold it.
profiling_port=""
for _ in $(seq 50); do
  p=$((20000 + RANDOM % 12000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then profiling_port=$p; break; fi
done
[ -n "$profiling_port" ] || fail "no free port for the profiling server"
run_simulator() {
  VONTRA_TOKEN="$token" VONTRA_PASSWORD=s3cret "$simulator" --plugin "$work/launch" \
    --env GRPC_DEFAULT_SSL_ROOTS_FILE_PATH=/etc/ssl/certs/ca.pem \
    --env SSL_CERT_FILE=/etc/ssl/certs/ca.pem --env VT_PLUGIN_PROFILING_ENABLED=true \
    --env VT_PLUGIN_PROFILING_PORT="$profiling_port" --log-level info "$@"
}

echo "dist-check: handshake, health and queries inside the empty root"
table='{"rawSql":"select host, ts, value from demo.metrics where host = '"'host-a'"' limit 5","format":"table"}'
series='{"rawSql":"select ts as time, host, value from demo.metrics where $__timeFilter(ts) allow filtering","format":"time_series"}'
run_simulator \
  ping \
  --datasource "$(printf '{"uri":"%s","authKind":0}' "$target")" --secret-env token=VONTRA_TOKEN \
  health \
  --format json query A="$table" B="$series" \
  --format arrow query A="$table" B="$series" \
  --datasource "$(printf '{"authKind":1,"grpcEndpoint":"%s","authEndpoint":"%s","user":"cassandra","secure":true}' \
    "$target" "$auth")" --secret-env password=VONTRA_PASSWORD \
  health \
  --format arrow query A="$table" >"$work/run.out" 2>&1 || { cat "$work/run.out" >&2; fail "the host simulator failed"; }
cat "$work/run.out"
grep -q "Starting Plugin commit=$(cat "$root/plugins/$id/COMMIT") " "$work/run.out" ||
  fail "no start-up line with the archive's commit"
[ "$(grep -c '^CheckHealth: OK' "$work/run.out")" -eq 2 ] || fail "a health check did not answer OK"
[ "$(grep -c 'host-a' "$work/run.out")" -ge 3 ] || fail "a table query did not show its rows"
! grep -qi 'error' "$work/run.out" || fail "an answer carries an error"
grep -q '^Plugin stopped, exit status 0' "$work/run.out" || fail "the plugin did not shut down cleanly"

echo "dist-check: a CPU profile of the packaged plugin, read by pprof"
week='{"rawSql":"select ts as time, host, cpu from demo.load where $__timeFilter(ts) allow filtering","format":"time_series"}'
# The workload outlasts the 2-second profile by far, whatever the machine's speed.
run_simulator --datasource "$(printf '{"uri":"%s","authKind":0}' "$target")" --secret-env token=VONTRA_TOKEN \
  --from now-7d --rows 0 --format arrow --for 8s query "W=$week" >"$work/load.out" 2>&1 &
load_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$profiling_port") 2>/dev/null && break
  sleep 0.1
done
go tool pprof -proto "http://127.0.0.1:$profiling_port/debug/pprof/profile?seconds=2" >"$work/cpu.pb.gz" 2>"$work/pprof.err" ||
  { cat "$work/pprof.err" >&2; kill "$load_pid" 2>/dev/null; fail "no CPU profile"; }
wait "$load_pid" || { cat "$work/load.out" >&2; fail "the load run failed"; }
go tool pprof -top -lines -symbolize=none "$work/cpu.pb.gz" >"$work/top.txt" 2>&1 || { cat "$work/top.txt" >&2; fail "pprof cannot read the profile"; }
head -n 20 "$work/top.txt"
grep -Eq 'vontra::[A-Za-z_:]+.* (\.{1,2}/)?(sdk|meridaldb)/[a-z_/]+\.(cc|h):[0-9]+' "$work/top.txt" ||
  fail "the profile names no function of the plugin with its file and line"
echo "dist-check: passed"
