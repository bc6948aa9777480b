#!/bin/sh
# The default recording (mp4, 1600 x 1200) of the whole show at the speeds L and I, on one
# core, two cores and every core the program may use: wall time, CPU time (the program and
# its encoders) and the show's recorded seconds per wall second. The machine is often shared:
# the load average before each run is printed too, and the CPU time does not depend on it.
#
#   record_bench.sh QUAXEL [RUNS [CORES...]]
#     RUNS: repeats of each, the best wall time is kept (1); CORES: the core counts to run
#     on (1, 2 and every core; "all" is every core), e.g. `record_bench.sh quaxel 5 all`
#     for the 10 x (L) and 12 x (I) targets alone
set -eu
quaxel=$1
runs=${2:-1}
[ $# -ge 2 ] && shift 2 || shift $#
for tool in ffprobe taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "record_bench: $tool is needed" >&2; exit 69; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quaxel-record-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
all=$(nproc)
[ $# -gt 0 ] || set -- 1 2 all
counts=$(for c in "$@"; do [ "$c" = all ] && echo "$all" || echo "$c"; done)
printf '%-5s %-5s %8s %8s %8s %9s %6s\n' speed cores wall_s cpu_s show_s realtime load
for speed in L I; do
  for cores in $counts; do
    best=""
    i=0
    while [ "$i" -lt "$runs" ]; do
      i=$((i + 1))
      load=$(cut -d' ' -f1 /proc/loadavg)
      taskset -c "0-$((cores - 1))" /usr/bin/time -f '%e %U %S' -o "$work/time" \
        "$quaxel" --headless --speed "$speed" --seed 1 --record "$work/show.mp4" >/dev/null
      set -- $(cat "$work/time")
      wall=$1
      cpu=$(echo "$2 + $3" | bc)
      if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc)" = 1 ]; then
        best=$wall best_cpu=$cpu best_load=$load
      fi
    done
    show=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/show.mp4")
    printf '%-5s %-5s %8.1f %8.1f %8.1f %8.1fx %6s\n' "$speed" "$cores" "$best" "$best_cpu" \
      "$show" "$(echo "$show / $best" | bc -l)" "$best_load"
  done
done
