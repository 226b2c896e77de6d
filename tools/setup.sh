#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine, idempotently: Debian packages
# that are missing, and the sources of Dear ImGui and libjpeg-turbo (checked against their SHA-256)
# in third_party/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  # toolchains and build
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config xz-utils ca-certificates
  # libraries of the Linux target and the tests
  nlohmann-json3-dev libstb-dev libglfw3-dev libx11-dev libcurl4-openssl-dev libssl-dev libfontconfig-dev
  fonts-noto-core googletest libgtest-dev libbenchmark-dev python3 openssl
  # the Windows target and its tests under Wine
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 libwine
  fonts-wine
  # real windows: X server, input, software OpenGL, screenshots
  xvfb xdotool libgl1-mesa-dri x11-utils imagemagick
  # holding a system call of the program under test (the store's crash test)
  strace
  # the HTTP/2 server of the transport tests and the round-trip benchmark, on loopback (Debian's
  # nginx has the http2 module)
  nginx
  # release packages (tools/package.sh): archives, the Debian package's tools and its checker
  zip unzip dpkg-dev lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"$root/tools/fetch-source.sh" imgui
"$root/tools/fetch-source.sh" libjpeg-turbo
