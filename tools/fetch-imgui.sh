#!/usr/bin/env bash
# Fetches the Dear ImGui source that the build compiles, from Debian's imgui source package in
# the testing or unstable suite. A private apt configuration in third_party/.apt keeps the
# machine's own sources and state untouched; the archive address is the one the machine uses.
#
# The pinned version is taken while the archive offers it. Once an upload replaces it, the newest
# 1.92 release offered is taken instead (the interface is built for the 1.92 line): checked against
# the SHA-256 below when it is known, otherwise used with its version and SHA-256 printed. The
# version unpacked is recorded in third_party/imgui.version, so a re-run fetches nothing.
#
# Environment:
#   VELVRA_IMGUI_VERSION   take this Debian version (e.g. 1.92.4+ds-1) instead of choosing
#   VELVRA_IMGUI_SHA256S   more known orig tarball hashes, "UPSTREAM=SHA256 ..." (e.g. 1.92.4+ds=ab12…);
#                          an entry replaces the table's for that version
#   VELVRA_IMGUI_APT_SOURCES  a sources.list to read instead of the archive's testing/unstable
#   VELVRA_THIRD_PARTY     where to unpack (third_party/ of the checkout by default)
# A source tree put at third_party/imgui (the folder holding imgui.h) is used as it is.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pinned=1.92.2b+ds-1
# Orig tarball SHA-256 by Debian upstream version (one orig serves every Debian revision).
declare -A known_sha256=(
  [1.92.2b+ds]=e7bd201d56b5ee90d24d5dac85e5c12f98bdb95410252a62d27b7f89e4566d48
)
for entry in ${VELVRA_IMGUI_SHA256S:-}; do
  known_sha256[${entry%%=*}]=${entry#*=}
done
tp=${VELVRA_THIRD_PARTY:-$root/third_party}
record="$tp/imgui.version"
wanted=${VELVRA_IMGUI_VERSION:-}

say() { echo "fetch-imgui: $*" >&2; }
# Debian version -> upstream version (no epoch, no revision) -> folder version (no +ds repack mark).
upstream_of() { local v=${1#*:}; [[ $v == *-* ]] && v=${v%-*}; echo "$v"; }
folder_of() { local u; u=$(upstream_of "$1"); u=${u%%+*}; echo "${u%%~*}"; }
in_192_line() { [[ $(upstream_of "$1") =~ ^1\.92([^0-9]|$) ]]; }
recorded() { sed -n "s/^$1=//p" "$record" 2>/dev/null | head -n1; }

if [ -f "$tp/imgui/imgui.h" ]; then
  say "using the source tree in $tp/imgui ($(sed -n 's/^#define IMGUI_VERSION  *"\(.*\)".*/\1/p' "$tp/imgui/imgui.h"))"
  exit 0
fi

# Already unpacked: the same pin (or the version asked for) and its folder still there.
if [ -f "$record" ] && [ -f "$tp/$(recorded dir)/imgui.h" ]; then
  if { [ -n "$wanted" ] && [ "$(recorded version)" = "$wanted" ]; } ||
     { [ -z "$wanted" ] && [ "$(recorded pin)" = "$pinned" ] && [ "$(recorded requested)" = "" ]; }; then
    exit 0
  fi
fi
# A tree unpacked before versions were recorded: the pinned one, marked with its hash.
if [ -z "$wanted" ] && [ ! -f "$record" ] && [ -f "$tp/imgui-$(folder_of $pinned)/.sha256" ] &&
   [ "$(cat "$tp/imgui-$(folder_of $pinned)/.sha256")" = "${known_sha256[$(upstream_of $pinned)]}" ]; then
  printf 'version=%s\ndir=%s\nsha256=%s\nverified=yes\npin=%s\nrequested=\n' "$pinned" "imgui-$(folder_of $pinned)" \
    "${known_sha256[$(upstream_of $pinned)]}" "$pinned" >"$record"
  exit 0
fi

apt_dir="$tp/.apt"
mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,sources.list.d,download}
if [ -n "${VELVRA_IMGUI_APT_SOURCES:-}" ]; then
  cp "$VELVRA_IMGUI_APT_SOURCES" "$apt_dir/sources.list"
else
  # The main archive of the machine's apt sources (deb822 or one-line form), without the security one.
  archive=$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v security | head -n1 || true)
  if [ -z "$archive" ]; then
    archive=$(grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | grep -v security | head -n1 || true)
  fi
  [ -n "$archive" ] || { say "no Debian archive found in the apt sources"; exit 1; }
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=$keyring] $archive unstable main
deb-src [signed-by=$keyring] $archive testing main
LIST
fi

apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Get::List-Cleanup=0"
          -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -qq update
# Versions offered, oldest first; only well-formed Debian version strings name anything.
mapfile -t offered < <(apt-cache "${apt_opts[@]}" showsrc imgui 2>/dev/null |
  awk '/^Package: /{p=($2=="imgui")} p&&/^Version: /{print $2}' |
  grep -E '^([0-9]+:)?[0-9][A-Za-z0-9.+~]*(-[A-Za-z0-9.+~]+)?$' | sort -u)
sorted=()
for v in "${offered[@]}"; do
  i=${#sorted[@]}
  sorted+=("$v")
  while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[$((i - 1))]}" gt "$v"; do
    sorted[$i]=${sorted[$((i - 1))]}
    i=$((i - 1))
  done
  sorted[$i]=$v
done
seen="${sorted[*]:-none}"

choice=""
if [ -n "$wanted" ]; then
  for v in "${sorted[@]}"; do [ "$v" = "$wanted" ] && choice=$v; done
  [ -n "$choice" ] || { say "VELVRA_IMGUI_VERSION=$wanted is not offered by the archive (seen: $seen)"; exit 1; }
  in_192_line "$choice" || say "warning: $choice is outside the 1.92 line the interface is built for"
else
  for v in "${sorted[@]}"; do [ "$v" = "$pinned" ] && choice=$v; done
  if [ -z "$choice" ]; then
    for v in "${sorted[@]}"; do in_192_line "$v" && choice=$v; done
    if [ -z "$choice" ]; then
      say "the archive offers no Dear ImGui 1.92 source (pinned: $pinned; seen: $seen)."
      say "The interface is built for the 1.92 line. Either set VELVRA_IMGUI_VERSION to a version seen"
      say "(outside 1.92 the build may fail), or put a 1.92 source tree (the folder holding imgui.h) at"
      say "$tp/imgui; then run ./run setup again."
      exit 1
    fi
    say "the pinned $pinned is no longer offered (seen: $seen); taking $choice, the newest 1.92"
  fi
fi

upstream=$(upstream_of "$choice")
folder="imgui-$(folder_of "$choice")"
echo "fetch-imgui: fetching Dear ImGui $choice source"
rm -rf "$apt_dir/download" && mkdir -p "$apt_dir/download"
(cd "$apt_dir/download" && apt-get "${apt_opts[@]}" -qq source --download-only "imgui=$choice" >/dev/null)
orig=$(find "$apt_dir/download" -maxdepth 1 -name "imgui_$upstream.orig.tar.*" | head -n1)
[ -n "$orig" ] || { say "the imgui $choice source package holds no imgui_$upstream.orig.tar.*"; exit 1; }

actual=$(sha256sum "$orig" | awk '{print $1}')
expected=${known_sha256[$upstream]:-}
if [ -n "$expected" ]; then
  if [ "$actual" != "$expected" ]; then
    say "refused: $(basename "$orig") has SHA-256 $actual, expected $expected"
    exit 1
  fi
  verified=yes
else
  say "no known SHA-256 for Dear ImGui $upstream: using $(basename "$orig") unverified,"
  say "  version $choice, SHA-256 $actual"
  verified=no
fi

unpack="$apt_dir/unpack"
rm -rf "$unpack" && mkdir -p "$unpack"
tar -xf "$orig" -C "$unpack"
header=$(find "$unpack" -maxdepth 2 -name imgui.h | head -n1)
[ -n "$header" ] || { say "$(basename "$orig") holds no imgui.h"; exit 1; }
rm -rf "${tp:?}/$folder"
mv "$(dirname "$header")" "$tp/$folder"
rm -rf "$unpack"
echo "$actual" >"$tp/$folder/.sha256"
printf 'version=%s\ndir=%s\nsha256=%s\nverified=%s\npin=%s\nrequested=%s\n' \
  "$choice" "$folder" "$actual" "$verified" "$pinned" "$wanted" >"$record"
echo "fetch-imgui: Dear ImGui $choice in $tp/$folder"
