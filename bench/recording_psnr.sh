#!/bin/sh
# A recording's quality against the lossless picture: every frame of the MP4 against the
# same frame (paired by its number) of a lossless 320 x 200 recording of the same run, scaled
# as the recorder scales it (nearest neighbour, BT.709 TV range, 4:2:0). Prints ffmpeg's
# PSNR over the whole show, the mean of the frames' PSNR (a frame equal to its source
# counted as 100 dB) and the worst frame's, and the MP4's size.
#
#   quaxel --headless --speed L --seed 1 --record show.mp4
#   quaxel --headless --speed L --seed 1 --record lossless.mkv --record-lossless --record-size 320x200
#   recording_psnr.sh show.mp4 lossless.mkv
set -eu
mp4=$1
lossless=$2
stats=$(mktemp "${TMPDIR:-/tmp}/quaxel-psnr-XXXXXX")
trap 'rm -f "$stats"' EXIT INT TERM
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$mp4" | tr x :)
ffmpeg -nostdin -hide_banner -v info -i "$mp4" -i "$lossless" -lavfi \
  "[1:v]setpts=N/(70*TB),scale=$size:flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p[r];[0:v]setpts=N/(70*TB),format=yuv420p[m];[m][r]psnr=stats_file=$stats" \
  -f null - 2>&1 | grep -o "PSNR.*"
awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/) {
         split($i, a, ":"); v = a[2]; if (v == "inf") v = 100
         s += v; n++; if (n == 1 || v < worst) worst = v } }
     END { printf "frames %d, mean %.2f dB, worst %.2f dB\n", n, s / n, worst }' "$stats"
echo "size $(stat -c %s "$mp4") bytes"
