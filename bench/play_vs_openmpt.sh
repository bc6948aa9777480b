#!/bin/sh
# Renders a module to WAV with quaxel play and with openmpt123 (44.1 kHz 16-bit stereo,
# otherwise its default settings), side by side, and prints the median wall times.
# Usage: bench/play_vs_openmpt.sh QUAXEL MODULE [REPETITIONS]
set -eu
quaxel=$1
module=$2
reps=${3:-7}
command -v openmpt123 >/dev/null || { echo "openmpt123 is not installed (apt-get install openmpt123)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quaxel-play-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$module" "$work/song.mod"
now() { date +%s.%N; }
: > "$work/q"; : > "$work/o"
i=0
while [ "$i" -lt "$reps" ]; do
  t0=$(now); "$quaxel" play "$work/song.mod" --wav "$work/quaxel.wav" >/dev/null; t1=$(now)
  openmpt123 --quiet --force --render --samplerate 44100 --no-float "$work/song.mod" >/dev/null 2>&1; t2=$(now)
  echo "$t1 - $t0" | bc >> "$work/q"
  echo "$t2 - $t1" | bc >> "$work/o"
  i=$((i + 1))
done
median() { sort -n "$1" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
q=$(median "$work/q"); o=$(median "$work/o")
qs=$(stat -c %s "$work/quaxel.wav"); os=$(stat -c %s "$work/song.mod.wav")
echo "quaxel play:       $q s  ($qs bytes of WAV)"
echo "openmpt123 render: $o s  ($os bytes of WAV)"
echo "ratio:             $(echo "scale=2; $o / $q" | bc) x"
