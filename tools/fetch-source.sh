#!/usr/bin/env bash
# Fetches the source of a library the build compiles, from Debian's source package of it in the
# testing or unstable suite:  fetch-source.sh imgui | libjpeg-turbo
# A private apt configuration in third_party/.apt keeps the machine's own sources and state
# untouched; the archive address is the one the machine uses.
#
# The pinned version is taken while the archive offers it. Once an upload replaces it, the newest
# release of the same line offered is taken instead (the code is built for that line): checked
# against the SHA-256 below when it is known, otherwise used with its version and SHA-256 printed.
# The version unpacked is recorded in third_party/NAME.version, so a re-run fetches nothing.
#
# Environment (PREFIX is VELVRA_IMGUI or VELVRA_LIBJPEG_TURBO):
#   PREFIX_VERSION         take this Debian version (e.g. 1.92.4+ds-1) instead of choosing
#   PREFIX_SHA256S         more known orig tarball hashes, "UPSTREAM=SHA256 ..." (e.g. 1.92.4+ds=ab12…);
#                          an entry replaces the table's for that version
#   PREFIX_APT_SOURCES     a sources.list to read instead of the archive's testing/unstable
#   VELVRA_THIRD_PARTY     where to unpack (third_party/ of the checkout by default)
# A source tree put at third_party/NAME (the folder holding the marker file below) is used as it is.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
name=${1:-}
# Per library: the pin, the orig tarball SHA-256 by Debian upstream version (one orig serves every
# Debian revision), the release line, the file that marks the tree's top folder, and the macro
# line of that file that gives its version.
declare -A known_sha256=()
case "$name" in
  imgui)
    label="Dear ImGui" prefix=VELVRA_IMGUI pinned=1.92.2b+ds-1 line=1.92 marker=imgui.h
    version_macro='^#define IMGUI_VERSION  *"\(.*\)".*'
    known_sha256[1.92.2b+ds]=e7bd201d56b5ee90d24d5dac85e5c12f98bdb95410252a62d27b7f89e4566d48
    ;;
  libjpeg-turbo)
    label="libjpeg-turbo" prefix=VELVRA_LIBJPEG_TURBO pinned=1:3.1.3-4 line=3.1 marker=src/turbojpeg.h
    version_macro='^set(VERSION \([0-9.]*\)).*'
    version_file=CMakeLists.txt
    known_sha256[3.1.3]=3a13a5ba767dc8264bc40b185e41368a80d5d5f945944d1dbaa4b2fb0099f4e5
    ;;
  *) echo "usage: fetch-source.sh imgui|libjpeg-turbo" >&2; exit 2 ;;
esac
version_file=${version_file:-$marker}
sha256s_var=${prefix}_SHA256S version_var=${prefix}_VERSION sources_var=${prefix}_APT_SOURCES
for entry in ${!sha256s_var:-}; do
  known_sha256[${entry%%=*}]=${entry#*=}
done
tp=${VELVRA_THIRD_PARTY:-$root/third_party}
record="$tp/$name.version"
wanted=${!version_var:-}

say() { echo "fetch-$name: $*" >&2; }
# Debian version -> upstream version (no epoch, no revision) -> folder version (no +ds repack mark).
upstream_of() { local v=${1#*:}; [[ $v == *-* ]] && v=${v%-*}; echo "$v"; }
folder_of() { local u; u=$(upstream_of "$1"); u=${u%%+*}; echo "${u%%~*}"; }
in_line() { [[ $(upstream_of "$1") =~ ^${line//./\\.}([^0-9]|$) ]]; }
recorded() { sed -n "s/^$1=//p" "$record" 2>/dev/null | head -n1; }

if [ -f "$tp/$name/$marker" ]; then
  say "using the source tree in $tp/$name ($(sed -n "s/$version_macro/\\1/p" "$tp/$name/$version_file" | head -n1))"
  exit 0
fi

# Already unpacked: the same pin (or the version asked for) and its folder still there.
if [ -f "$record" ] && [ -f "$tp/$(recorded dir)/$marker" ]; then
  if { [ -n "$wanted" ] && [ "$(recorded version)" = "$wanted" ]; } ||
     { [ -z "$wanted" ] && [ "$(recorded pin)" = "$pinned" ] && [ "$(recorded requested)" = "" ]; }; then
    exit 0
  fi
fi
# A tree unpacked before versions were recorded: the pinned one, marked with its hash.
if [ -z "$wanted" ] && [ ! -f "$record" ] && [ -f "$tp/$name-$(folder_of $pinned)/.sha256" ] &&
   [ "$(cat "$tp/$name-$(folder_of $pinned)/.sha256")" = "${known_sha256[$(upstream_of $pinned)]}" ]; then
  printf 'version=%s\ndir=%s\nsha256=%s\nverified=yes\npin=%s\nrequested=\n' "$pinned" "$name-$(folder_of $pinned)" \
    "${known_sha256[$(upstream_of $pinned)]}" "$pinned" >"$record"
  exit 0
fi

apt_dir="$tp/.apt"
mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,sources.list.d,download}
if [ -n "${!sources_var:-}" ]; then
  cp "${!sources_var}" "$apt_dir/sources.list"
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
mapfile -t offered < <(apt-cache "${apt_opts[@]}" showsrc "$name" 2>/dev/null |
  awk -v name="$name" '/^Package: /{p=($2==name)} p&&/^Version: /{print $2}' |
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
  [ -n "$choice" ] || { say "$version_var=$wanted is not offered by the archive (seen: $seen)"; exit 1; }
  in_line "$choice" || say "warning: $choice is outside the $line line the program is built for"
else
  for v in "${sorted[@]}"; do [ "$v" = "$pinned" ] && choice=$v; done
  if [ -z "$choice" ]; then
    for v in "${sorted[@]}"; do in_line "$v" && choice=$v; done
    if [ -z "$choice" ]; then
      say "the archive offers no $label $line source (pinned: $pinned; seen: $seen)."
      say "The program is built for the $line line. Either set $version_var to a version seen"
      say "(outside $line the build may fail), or put a $line source tree (the folder holding $marker) at"
      say "$tp/$name; then run ./run setup again."
      exit 1
    fi
    say "the pinned $pinned is no longer offered (seen: $seen); taking $choice, the newest $line"
  fi
fi

upstream=$(upstream_of "$choice")
folder="$name-$(folder_of "$choice")"
echo "fetch-$name: fetching $label $choice source"
rm -rf "$apt_dir/download" && mkdir -p "$apt_dir/download"
(cd "$apt_dir/download" && apt-get "${apt_opts[@]}" -qq source --download-only "$name=$choice" >/dev/null)
orig=$(find "$apt_dir/download" -maxdepth 1 -name "${name}_$upstream.orig.tar.*" | head -n1)
[ -n "$orig" ] || { say "the $name $choice source package holds no ${name}_$upstream.orig.tar.*"; exit 1; }

actual=$(sha256sum "$orig" | awk '{print $1}')
expected=${known_sha256[$upstream]:-}
if [ -n "$expected" ]; then
  if [ "$actual" != "$expected" ]; then
    say "refused: $(basename "$orig") has SHA-256 $actual, expected $expected"
    exit 1
  fi
  verified=yes
else
  say "no known SHA-256 for $label $upstream: using $(basename "$orig") unverified,"
  say "  version $choice, SHA-256 $actual"
  verified=no
fi

unpack="$apt_dir/unpack"
rm -rf "$unpack" && mkdir -p "$unpack"
tar -xf "$orig" -C "$unpack"
top=""
for d in "$unpack" "$unpack"/*/; do
  if [ -f "$d/$marker" ]; then top=${d%/}; break; fi
done
[ -n "$top" ] || { say "$(basename "$orig") holds no $marker"; exit 1; }
rm -rf "${tp:?}/$folder"
mv "$top" "$tp/$folder"
rm -rf "$unpack"
echo "$actual" >"$tp/$folder/.sha256"
printf 'version=%s\ndir=%s\nsha256=%s\nverified=%s\npin=%s\nrequested=%s\n' \
  "$choice" "$folder" "$actual" "$verified" "$pinned" "$wanted" >"$record"
echo "fetch-$name: $label $choice in $tp/$folder"
