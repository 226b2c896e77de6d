#!/usr/bin/env bash
# Fetches the Dear ImGui source that the build compiles, from Debian's imgui source package in
# the testing or unstable suite. A private apt configuration in third_party/.apt keeps the
# machine's own sources untouched; the archive address is the one the machine already uses.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=1.92.2b
debian_version=1.92.2b+ds-1
orig=imgui_1.92.2b+ds.orig.tar.xz
sha256=e7bd201d56b5ee90d24d5dac85e5c12f98bdb95410252a62d27b7f89e4566d48
dest="$root/third_party/imgui-$version"

if [ -f "$dest/.sha256" ] && [ "$(cat "$dest/.sha256")" = "$sha256" ]; then
  exit 0
fi

apt_dir="$root/third_party/.apt"
mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,sources.list.d,download}

# The main archive of the machine's apt sources (deb822 or one-line form), without the security one.
archive=$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v security | head -n1 || true)
if [ -z "$archive" ]; then
  archive=$(grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | grep -v security | head -n1 || true)
fi
[ -n "$archive" ] || { echo "fetch-imgui: no Debian archive found in the apt sources" >&2; exit 1; }
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=$keyring] $archive unstable main
deb-src [signed-by=$keyring] $archive testing main
LIST

apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Get::List-Cleanup=0"
          -o "APT::Sandbox::User=root")
echo "fetch-imgui: fetching Dear ImGui $version source"
apt-get "${apt_opts[@]}" -qq update
(cd "$apt_dir/download" && apt-get "${apt_opts[@]}" -qq source --download-only "imgui=$debian_version" >/dev/null)

actual=$(sha256sum "$apt_dir/download/$orig" | awk '{print $1}')
if [ "$actual" != "$sha256" ]; then
  echo "fetch-imgui: $orig has SHA-256 $actual, expected $sha256" >&2
  exit 1
fi
rm -rf "$dest"
mkdir -p "$root/third_party"
tar -xJf "$apt_dir/download/$orig" -C "$root/third_party"
[ -f "$dest/imgui.h" ] || { echo "fetch-imgui: $orig did not hold imgui-$version/" >&2; exit 1; }
echo "$sha256" >"$dest/.sha256"
