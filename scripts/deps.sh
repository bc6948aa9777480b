#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when missing:
# through apt-get as root, through sudo otherwise, or says the exact line to run.
# An entry PACKAGE=COMMAND counts as there when COMMAND is on the PATH (Node.js and its npm
# installed from elsewhere, say).
# Usage: scripts/deps.sh build|run|test
set -euo pipefail

build=(cmake make g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev
       libpng-dev libsdl2-dev libcli11-dev libclang-rt-14-dev)
run=(ffmpeg)
# The test suite: the media tools of the whole-show checks, an X server for the window
# tests, Emscripten, Node.js and npm (the web test's playwright-core) and Chromium.
test=(ffmpeg xvfb xauth sox imagemagick netpbm xdotool tecnoballz-data emscripten chromium
      nodejs=node npm=npm)

wanted=("${build[@]}")
case "${1:-build}" in
  run) wanted+=("${run[@]}") ;;
  test) wanted+=("${test[@]}") ;;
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
