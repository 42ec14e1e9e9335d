#!/usr/bin/env bash
# Builds the Go host of the tests from Debian's Go sources alone (GOPATH mode; no module proxy is
# reachable): generates the Go code of the host protocol and of the connection services into a
# private GOPATH under WORK_DIR, links Debian's stream multiplexer there as import path "yamux", and
# compiles the host into OUTPUT. Nothing is written into the source tree.
#
#   tests/gohost/build.sh SOURCE_ROOT WORK_DIR OUTPUT
set -euo pipefail

root=$1
work=$2
out=$3
gopath="$work/gopath"
src="$gopath/src"
gen="vontra/gen"

# Debian ships the multiplexer's Go source under its vendor's path; any one of them serves.
mux_dirs=(/usr/share/gocode/src/github.com/*/yamux)
if [ ! -f "${mux_dirs[0]}/session.go" ]; then
  echo "gohost: no Go yamux source under /usr/share/gocode (run scripts/install-deps.sh)" >&2
  exit 1
fi
mkdir -p "$src/$gen/pluginv2" "$src/$gen/plugin"
ln -sfn "${mux_dirs[0]}" "$src/yamux"

# The .proto files carry no Go package of their own; map each to one under $gen.
maps=(
  "Mpluginv2/backend.proto=$gen/pluginv2"
  "Mplugin/grpc_broker.proto=$gen/plugin"
  "Mplugin/grpc_controller.proto=$gen/plugin"
  "Mplugin/grpc_stdio.proto=$gen/plugin"
)
go_opts=()
for m in "${maps[@]}"; do go_opts+=("--go_opt=$m" "--go-grpc_opt=$m"); done
protoc -I "$root/proto" -I /usr/include \
  --go_out="$src" --go-grpc_out="$src" "${go_opts[@]}" \
  pluginv2/backend.proto plugin/grpc_broker.proto plugin/grpc_controller.proto plugin/grpc_stdio.proto

cd "$root/tests/gohost"
unformatted=$(gofmt -l .)
if [ -n "$unformatted" ]; then
  echo "gohost: not as gofmt writes them (run gofmt -w): $unformatted" >&2
  exit 1
fi
export GO111MODULE=off GOPATH="$gopath:/usr/share/gocode" GOCACHE="$work/gocache" GOFLAGS= GOPROXY=off CGO_ENABLED=0
go vet .
go build -o "$out.tmp" .
mv "$out.tmp" "$out"
