#!/usr/bin/env bash
# Installs the Debian packages the build, the program, its package or the tests need, when
# missing: through apt-get as root, through sudo otherwise, or says the exact line to run.
# An entry PACKAGE=COMMAND counts as there when COMMAND is on the PATH (Node.js and its npm
# installed from elsewhere, say).
# Usage: scripts/deps.sh build|run|package|test
#   build    the compiler, CMake and the libraries the program is built with
#   run      and ffmpeg, which records the show (scripts/run)
#   package  and the Debian tools that make and check the .deb (scripts/package)
#   test     and everything the test suite uses (scripts/test)
set -euo pipefail

build=(cmake make g++ pkg-config libpng-dev libsdl2-dev libcli11-dev)
run=(ffmpeg)
package=(dpkg-dev lintian)
# The test suite: GoogleTest and Google Benchmark, clang and its sanitizer and fuzzer
# run-time, the media tools of the whole-show checks, an X server and a small window manager
# (fullscreen needs one) for the window tests, Emscripten, Node.js and npm (the web test's
# playwright-core) and Chromium, zsh (its completion's test), and what the package test makes,
# checks and installs the .deb with (a fresh Debian root by debootstrap).
test=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
      ffmpeg xvfb xauth sox imagemagick netpbm xdotool matchbox-window-manager tecnoballz-data emscripten
      chromium zsh
      nodejs=node npm=npm "${package[@]}" debootstrap)

wanted=("${build[@]}")
case "${1:-build}" in
  build) ;;
  run) wanted+=("${run[@]}") ;;
  package) wanted+=("${package[@]}") ;;
  test) wanted+=("${test[@]}") ;;
  *) echo "usage: scripts/deps.sh build|run|package|test" >&2; exit 64 ;;
esac

missing=()
for entry in "${wanted[@]}"; do
  p=${entry%%=*}
  [[ "$entry" == *=* ]] && command -v "${entry#*=}" >/dev/null 2>&1 && continue
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "quaxel: installing ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update -q
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "quaxel: these packages are missing; as root, run:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
