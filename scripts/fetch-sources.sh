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
# The suites of the machine's own Debian release, as source entries.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
cat >"$apt_dir/sources.list" <<LIST
deb-src http://deb.debian.org/debian $codename main
deb-src http://deb.debian.org/debian $codename-updates main
deb-src http://deb.debian.org/debian-security $codename-security main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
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
