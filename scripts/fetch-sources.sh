#!/usr/bin/env bash
# Fetches the Debian source packages that the self-contained build compiles itself: cpp-httplib
# (its full header-only form) and simdjson (its single-file form), which Debian ships as shared
# libraries only, and libunwind, whose Debian archive is not position-independent. Unpacked with Debian's patches into <dir>/<package>; safe to run again. Uses
# apt-get with a private source list and cache below <dir>, so the machine's apt set-up is untouched.
set -euo pipefail
dir=${1:?usage: fetch-sources.sh <dir>}
packages=(cpp-httplib simdjson libunwind)

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
have=1
for p in "${packages[@]}"; do [ -f "$dir/$p/.unpacked" ] || have=0; done
[ "$have" -eq 1 ] && exit 0

apt_dir=$dir/.apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dir/download"
# The machine's own package sources, as source entries: every enabled "deb" entry of its apt set-up
# (one-line and deb822 forms) becomes a "deb-src" entry of the private list.
mkdir -p "$apt_dir/sources.list.d"
: >"$apt_dir/sources.list"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
fi
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update -qq
for p in "${packages[@]}"; do
  [ -f "$dir/$p/.unpacked" ] && continue
  (cd "$dir/download" && apt-get "${apt_opts[@]}" source --download-only -qq "$p")
  dsc=$(ls "$dir"/download/"$p"_*.dsc | sort -V | tail -n 1)
  rm -rf "${dir:?}/$p"
  dpkg-source --no-check -x "$dsc" "$dir/$p" >/dev/null
  touch "$dir/$p/.unpacked"
done
