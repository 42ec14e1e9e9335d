#!/usr/bin/env bash
# Installs every build, test and benchmark dependency. Safe to run again: it only installs what is
# missing. This is the one place where anything gets installed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format libclang-rt-14-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libflatbuffers-dev flatbuffers-compiler
  libsimdjson-dev libcpp-httplib-dev libre2-dev libssl-dev zlib1g-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev libunwind-dev libdw-dev
  openssl prometheus golang-go gdb python3
)
# make dist links brotli's archives and unpacks Debian source packages.
packages+=(libbrotli-dev dpkg-dev)
# Node.js may come from outside Debian (with its own npm); take Debian's only when there is none.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# The Go host of the tests (tests/gohost) builds from Debian's Go sources.
packages+=(golang-google-grpc-dev golang-google-protobuf-dev golang-github-golang-protobuf-1-5-dev
  golang-golang-x-net-dev protoc-gen-go protoc-gen-go-grpc)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Go stream multiplexer of the Go host: Debian has it under more than one vendor's name, so the
# package is the newest Go -dev package that apt finds by that name.
if ! compgen -G '/usr/share/gocode/src/github.com/*/yamux/session.go' >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  mux_package="" mux_version=""
  for name in $(apt-cache search --names-only yamux | awk '$1 ~ /^golang-.*yamux.*-dev$/ {print $1}'); do
    version=$(apt-cache show "$name" | sed -n 's/^Version: //p' | head -n 1)
    if [ -z "$mux_package" ] || dpkg --compare-versions "$version" gt "$mux_version"; then
      mux_package=$name
      mux_version=$version
    fi
  done
  if [ -z "$mux_package" ]; then
    echo "install-deps: apt finds no Go yamux package" >&2
    exit 1
  fi
  echo "install-deps: installing $mux_package"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$mux_package"
fi

# The JavaScript readers that check our Arrow output and our OTLP exports (versions pinned by the
# lock file).
# npm writes node_modules/.package-lock.json on every install: older than the lock file, the
# installed packages are not the pinned ones.
if [ -f tests/js/package.json ] && { [ ! -f tests/js/node_modules/.package-lock.json ] ||
    [ tests/js/package-lock.json -nt tests/js/node_modules/.package-lock.json ]; }; then
  (cd tests/js && npm ci --no-audit --no-fund --loglevel=error)
fi
