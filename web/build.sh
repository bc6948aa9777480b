#!/usr/bin/env bash
# Builds the browser version into a static folder: the data files with a native build of
# the generator (unless a data directory is given), then the engine and the web host with
# Debian's Emscripten. Serve the folder from any static server.
# Usage: web/build.sh [OUT_DIR [DATA_DIR]]   (default OUT_DIR: build/web; the site is OUT_DIR/site)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/web}" && cd "${1:-$root/build/web}" && pwd)
data=${2:-}
jobs=$(nproc 2>/dev/null || echo 4)

if ! command -v emcmake >/dev/null 2>&1; then
  echo "web/build.sh: emcmake not found; install Debian's emscripten package (apt-get install emscripten)" >&2
  exit 1
fi
# Debian's Emscripten runs its tools with the system Node.js, whose own modules live here.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

if [[ -z "$data" ]]; then
  cmake -S "$root" -B "$out/native" -DCMAKE_BUILD_TYPE=Release -DQUAXEL_HOST=OFF -DQUAXEL_TESTS=OFF >/dev/null
  cmake --build "$out/native" -j "$jobs" --target quaxel_data
  data=$out/native/data
fi
emcmake cmake -S "$root/web" -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release -DQUAXEL_WERROR=ON \
  -DQUAXEL_WEB_DATA="$(cd "$data" && pwd)" -DQUAXEL_WEB_SITE="$out/site" >/dev/null
cmake --build "$out/wasm" -j "$jobs"
echo "web/build.sh: the site is in $out/site"
