#!/usr/bin/env bash
# Behind `make dist`: a self-contained Release build of the plugin executable in its own build
# folder, packaged as the host installs it.
#
#   scripts/dist.sh [BUILD_DIR] [JOBS]     (default: build-dist, every processor)
#
# Writes dist/ at the top of the tree: plugin.json, the stripped executable, its debug information
# (<executable>.debug, found through the executable's debug link) and COMMIT (the commit it was
# built from), and beside them <id>-<version>.linux-amd64.tar.gz holding that folder under the
# plugin's ID, with its .sha256. The same commit gives the same archive byte for byte, in any folder:
# the compiler maps the tree's path to ".", the build time is fixed, and the archive's entries are
# sorted, owned by root and dated at that fixed time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-dist}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs=${2:-$(nproc)}
arch=amd64
[ "$(uname -m)" = x86_64 ] || { echo "dist: builds linux-amd64 on an x86-64 machine only" >&2; exit 1; }

bash "$root/scripts/fetch-sources.sh" "$build/sources"

commit=""
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  commit=$(git -C "$root" rev-parse HEAD)
  # Changes to tracked files make a build that no commit describes.
  git -C "$root" diff --quiet HEAD -- || commit="$commit-dirty"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g1 -DCMAKE_C_FLAGS=-g1 \
  -DVONTRA_STATIC_LINK=ON -DVONTRA_THIRD_PARTY_DIR="$build/sources" -DVONTRA_SANITIZED_TESTS=OFF \
  -DVONTRA_COMMIT="$commit" >/dev/null
cmake --build "$build" -j "$jobs" --target vontra-meridaldb-datasource

manifest="$build/app/plugin.json"
member() { sed -n "s/^  \"$1\": \"\\([^\"]*\\)\".*/\\1/p" "$manifest"; }
id=$(member id)
exe=$(member executable)
version=$(sed -n 's/^    "version": "\([^"]*\)".*/\1/p' "$manifest")
[ -n "$id" ] && [ -n "$exe" ] && [ -n "$version" ] || { echo "dist: cannot read $manifest" >&2; exit 1; }

out="$root/dist"
rm -rf "$out"
mkdir -p "$out"
cp "$manifest" "$out/plugin.json"
printf '%s\n' "${commit:-unknown}" >"$out/COMMIT"
# The debug information goes into a file of its own; the executable keeps its dynamic symbols (the
# stack traces of failed calls name functions by them) and a debug link to that file.
objcopy --only-keep-debug --compress-debug-sections=zlib "$build/app/$exe" "$out/$exe.debug"
objcopy --strip-all --add-gnu-debuglink="$out/$exe.debug" "$build/app/$exe" "$out/$exe"
chmod 0644 "$out/plugin.json" "$out/COMMIT" "$out/$exe.debug"
chmod 0755 "$out/$exe"

archive="$id-$version.linux-$arch.tar.gz"
stage="$build/package"
rm -rf "$stage"
mkdir -p "$stage/$id"
cp -p "$out/plugin.json" "$out/COMMIT" "$out/$exe" "$out/$exe.debug" "$stage/$id/"
# The fixed build time of -buildinfo, in seconds, dates every entry.
build_time=$(sed -n 's/.*"time":\([0-9]*\)[0-9]\{3\},.*/\1/p' "$build/app/build_info.cc")
tar --sort=name --mtime="@$build_time" --owner=0 --group=0 --numeric-owner --format=gnu \
  -C "$stage" -cf - "$id" | gzip -9 -n >"$out/$archive"
(cd "$out" && sha256sum "$archive" >"$archive.sha256")

echo "dist: $out/$archive ($(du -k "$out/$archive" | cut -f1) KiB), commit ${commit:-unknown}"
