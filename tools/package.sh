#!/usr/bin/env bash
# Makes the release packages from the Release builds (build/linux, build/windows) into dist/:
#   tools/package.sh [--no-build] [--out FOLDER]
#   --no-build   package what the builds hold now (the package test does this); otherwise the
#                programs are built first, configuring a build folder that is missing
#   --out        where the packages go instead of dist/ (emptied first)
# The version is the VERSION file's. Entries are sorted and stamped with SOURCE_DATE_EPOCH (the
# last commit's time unless set), so the same sources make the same archives.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build=1
out="$root/dist"
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --out) out=$(realpath -m "$2"); shift ;;
    *) echo "package: unknown argument $1" >&2; exit 64 ;;
  esac
  shift
done

fail() { echo "package: $*" >&2; exit 1; }

version=$(tr -d '\r\n' <VERSION)
# It names files and goes into the Debian control file.
[[ "$version" =~ ^[0-9][0-9A-Za-z.+~]*$ ]] || fail "VERSION holds '$version', not a version"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export TZ=UTC LC_ALL=C.UTF-8

programs=(velvra velvra-composite velvra-session velvra-store)
windows_names=(Velvra.exe velvra-composite.exe velvra-session.exe velvra-store.exe)
docs=(README.md docs/effect-contract.md)
for doc in "${docs[@]}"; do
  [ -f "$doc" ] || fail "$doc is missing; the packages ship it"
done

if [ "$build" = 1 ]; then
  jobs=$(nproc 2>/dev/null || echo 2)
  for preset in linux windows; do
    if [ ! -f "build/$preset/build.ninja" ]; then
      cmake --preset "$preset" >/dev/null || fail "cmake --preset $preset failed"
    fi
    cmake --build --preset "$preset" -j "$jobs" --target "${programs[@]}" || fail "the $preset build failed"
  done
fi
for i in "${!programs[@]}"; do
  [ -x "build/linux/bin/${programs[$i]}" ] || fail "build/linux/bin/${programs[$i]} is missing"
  [ -f "build/windows/bin/${windows_names[$i]}" ] || fail "build/windows/bin/${windows_names[$i]} is missing"
done

# The Windows programs must run alone: every DLL they import is one Windows itself has.
system_dll='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|uuid|comctl32|comdlg32|imm32|'
system_dll+='winmm|version|ws2_32|crypt32|bcrypt|ncrypt|secur32|winhttp|wininet|dwmapi|shcore|uxtheme|'
system_dll+='d3d11|dxgi|d3dcompiler_47|d2d1|dwrite|msvcrt|ucrtbase|ntdll|userenv|setupapi|'
system_dll+='api-ms-win-[a-z0-9-]+)\.dll$'
for exe in "${windows_names[@]}"; do
  while read -r dll; do
    [[ "${dll,,}" =~ $system_dll ]] || fail "$exe imports $dll, which Windows does not ship: link it statically"
  done < <(x86_64-w64-mingw32-objdump -p "build/windows/bin/$exe" | sed -n 's/^\s*DLL Name: //p')
done

stage=$(mktemp -d "${TMPDIR:-/tmp}/velvra-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
rm -rf "$out"
mkdir -p "$out"

# Stripped program and its debug information apart, tied by a debug link (name and CRC).
split_debug() {  # objcopy strip program debug-file
  local objcopy=$1 strip=$2 program=$3 debug=$4
  "$objcopy" --only-keep-debug "$program" "$debug"
  "$strip" --strip-all --remove-section=.comment "$program"
  (cd "$(dirname "$debug")" && "$objcopy" --add-gnu-debuglink="$(basename "$debug")" "$program")
  chmod 644 "$debug"
}

# The licence texts of what is linked into the programs, each copied from its source.
licenses() {  # folder windows|linux
  local folder=$1 target=$2
  mkdir -p "$folder"
  local imgui
  imgui=$(ls -d third_party/imgui-*/ | head -n1)
  [ -f "$imgui/LICENSE.txt" ] || fail "the Dear ImGui licence is missing in third_party/"
  local jpeg
  jpeg=$(sed -n 's/^dir=//p' third_party/libjpeg-turbo.version 2>/dev/null)
  [ -n "$jpeg" ] && [ -f "third_party/$jpeg/LICENSE.md" ] || fail "the libjpeg-turbo licence is missing in third_party/"
  local -a texts=(
    "dear-imgui.txt|${imgui}LICENSE.txt|Dear ImGui $(basename "$imgui" | sed 's/^imgui-//'), compiled into every program"
    "libjpeg-turbo.txt|third_party/$jpeg/LICENSE.md|libjpeg-turbo ${jpeg#libjpeg-turbo-} (its TurboJPEG library), linked statically: the JPEG decoder. This software is based in part on the work of the Independent JPEG Group."
    "libjpeg-turbo-ijg.txt|third_party/$jpeg/README.ijg|the Independent JPEG Group's licence terms, which the libjpeg-turbo licence refers to"
    "nlohmann-json.txt|/usr/share/doc/nlohmann-json3-dev/copyright|nlohmann/json, header-only, compiled in"
    "stb.txt|/usr/share/doc/libstb-dev/copyright|stb_image and stb_image_resize, header-only, compiled in (thumbnails scaled down; velvra-session's PNG and JPEG frames)"
  )
  if [ "$target" = windows ]; then
    texts+=(
      "mingw-w64.txt|/usr/share/doc/mingw-w64-x86-64-dev/copyright|mingw-w64 run-time, linked statically: mingw-w64-crt and winpthreads (mingw-w64-libraries/winpthreads)"
      "gcc-runtime.txt|/usr/share/doc/gcc-mingw-w64-base/copyright|libgcc and libstdc++ of GCC for mingw-w64, linked statically, under the GCC Runtime Library Exception"
    )
  fi
  local entry name source what
  {
    echo "Licences of the code built into these programs"
    echo
    for entry in "${texts[@]}"; do
      IFS='|' read -r name source what <<<"$entry"
      [ -f "$source" ] || fail "$source is missing (install the package that holds it: tools/setup.sh)"
      cp "$source" "$folder/$name"
      chmod 644 "$folder/$name"
      printf '%s\n  %s\n  copied from %s\n' "$name" "$what" "$source"
    done
    if [ "$target" = linux ]; then
      echo
      echo "GLFW, libcurl, OpenSSL, fontconfig, the C and C++ libraries and the X and OpenGL"
      echo "libraries are shared system libraries, not part of these programs: they are the"
      echo "system's own, each under its own licence (/usr/share/doc/<package>/copyright)."
    fi
  } >"$folder/README"
}

# Sets every file's time to SOURCE_DATE_EPOCH and the usual modes.
normalise() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f ! -perm -u+x -exec chmod 644 {} +
  find "$1" -type f -perm -u+x -exec chmod 755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

make_zip() {  # folder zip-file: the folder's contents at the archive's top, sorted
  (cd "$1" && find . -mindepth 1 ! -type d -printf '%P\n' | sort | zip -q -X -9 "$2" -@)
}

make_tar() {  # parent-folder entry tar.gz-file
  tar -C "$1" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
      --mtime="@$SOURCE_DATE_EPOCH" -cf - "$2" | gzip -n -9 >"$3"
}

# Windows: the programs, the docs and the licences at the zip's top; the debug files apart.
win="$stage/windows"
win_debug="$stage/windows-debug"
mkdir -p "$win/docs" "$win_debug"
for exe in "${windows_names[@]}"; do
  cp "build/windows/bin/$exe" "$win/$exe"
  split_debug x86_64-w64-mingw32-objcopy x86_64-w64-mingw32-strip "$win/$exe" "$win_debug/$exe.debug"
done
cp README.md "$win/README.md"
cp docs/effect-contract.md "$win/docs/effect-contract.md"
licenses "$win/licenses" windows
normalise "$win"
normalise "$win_debug"
make_zip "$win" "$out/velvra-$version-windows-x64.zip"
make_zip "$win_debug" "$out/velvra-$version-windows-x64-debug.zip"

# Linux: one folder velvra-<version>/ with bin/, the docs and the licences.
lin="$stage/linux/velvra-$version"
lin_debug="$stage/linux-debug/velvra-$version"
mkdir -p "$lin/bin" "$lin/docs" "$lin_debug/bin"
for program in "${programs[@]}"; do
  cp "build/linux/bin/$program" "$lin/bin/$program"
  split_debug objcopy strip "$lin/bin/$program" "$lin_debug/bin/$program.debug"
done
cp README.md "$lin/README.md"
cp docs/effect-contract.md "$lin/docs/effect-contract.md"
licenses "$lin/licenses" linux
normalise "$stage/linux"
normalise "$stage/linux-debug"
make_tar "$stage/linux" "velvra-$version" "$out/velvra-$version-linux-x64.tar.gz"
make_tar "$stage/linux-debug" "velvra-$version" "$out/velvra-$version-linux-x64-debug.tar.gz"

# Debian package: the same stripped programs under usr/bin; its dependencies from the libraries
# they link, plus the ones they open at run time.
# dpkg-shlibdeps wants the tree at debian/<package> and the package named in debian/control.
deb="$stage/deb/debian/velvra"
doc="$deb/usr/share/doc/velvra"
mkdir -p "$deb/DEBIAN" "$deb/usr/bin" "$doc/docs"
cp "$lin/bin/"* "$deb/usr/bin/"
cp README.md "$doc/README.md"
cp docs/effect-contract.md "$doc/effect-contract.md"
sed "s/@YEAR@/$(date -d "@$SOURCE_DATE_EPOCH" +%Y)/" tools/packaging/copyright >"$doc/copyright"
for text in "$lin/licenses/"*.txt; do
  printf '\n==== %s ====\n\n' "$(basename "$text" .txt)"
  cat "$text"
done >>"$doc/copyright"
{
  printf 'velvra (%s) stable; urgency=medium\n\n  * Release %s.\n\n' "$version" "$version"
  printf ' -- %s  %s\n' "$(sed -n 's/^Maintainer: //p' tools/packaging/control)" \
    "$(date -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -n -9 >"$doc/changelog.gz"
rmdir "$doc/docs"

{
  printf 'Source: velvra\n\n'
  sed -n '/^Package:/p' tools/packaging/control
  printf 'Architecture: amd64\n'
} >"$stage/deb/debian/control"
linked=$(cd "$stage/deb" && dpkg-shlibdeps -O "debian/velvra/usr/bin/"* | sed -n 's/^shlibs:Depends=//p') ||
  fail "dpkg-shlibdeps failed"
[ -n "$linked" ] || fail "dpkg-shlibdeps found no dependencies"
# Opened with dlopen, so no tool sees them: libcurl (with OpenSSL, whose libssl the transport
# also opens) for every request, fontconfig for the interface font.
depends=$linked
for opened in "libcurl4 (>= 7.62.0)" libssl3 libfontconfig1; do
  [[ ", $linked," == *", ${opened%% *}"[\ ,]* ]] || depends+=", $opened"
done
size=$(du -k -s --apparent-size "$deb/usr" | cut -f1)
{
  printf 'Package: velvra\nVersion: %s\nArchitecture: amd64\n' "$version"
  sed -n '/^Maintainer:/p' tools/packaging/control
  printf 'Installed-Size: %s\nDepends: %s\n' "$size" "$depends"
  sed -n '/^Package:/d; /^Maintainer:/d; p' tools/packaging/control
} >"$deb/DEBIAN/control"
(cd "$deb" && find usr -type f | sort | xargs md5sum >DEBIAN/md5sums)
normalise "$deb"
dpkg-deb --build --root-owner-group -Zxz "$deb" "$out/velvra_${version}_amd64.deb" >/dev/null

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs sha256sum >SHA256SUMS)
echo "package: $out"
(cd "$out" && ls -l --time-style=+ | tail -n +2)
