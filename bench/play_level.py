#!/usr/bin/env python3
"""quaxel play's output level beside openmpt123's, module by module.

Renders each module with `quaxel play --wav` at the card's own level (--gain 0), at play's
default gain, and with `openmpt123 --render` (44.1 kHz 16-bit stereo, otherwise its default
settings) and, when it is installed, `xmp -o` (the same), and prints a table of RMS and peak
levels in dBFS and the frames play's limiter turned down. The median difference between openmpt123 and the card's level on the 4-channel
modules is the default gain play should have for them (kFourChannelGainDb).

Usage: bench/play_level.py QUAXEL MODULE... (the real modules: /usr/share/games/tecnoballz/
musics/*.mod, from the tecnoballz-data package; openmpt123 and xmp from their packages)
"""
import array
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import wave


def levels(path):
    with wave.open(path) as w:
        samples = array.array("h", w.readframes(w.getnframes()))
    if not samples:
        return float("-inf"), float("-inf")
    power = sum(x * x for x in samples) / len(samples)
    peak = max(max(samples), -min(samples))
    return (10 * math.log10(power / 32768.0**2) if power else float("-inf"),
            20 * math.log10(max(peak, 1) / 32768.0))


def channels(path):
    with open(path, "rb") as f:
        f.seek(1080)
        tag = f.read(4)
    return {b"M.K.": 4, b"M!K!": 4, b"6CHN": 6, b"8CHN": 8}.get(tag, 4)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    quaxel, modules = sys.argv[1], sys.argv[2:]
    if not shutil.which("openmpt123"):
        sys.exit("openmpt123 is not installed (apt-get install openmpt123)")
    work = tempfile.mkdtemp(prefix="quaxel-level-")
    rows, differences = [], []
    try:
        for module in modules:
            name = os.path.basename(module)
            song = os.path.join(work, name)
            shutil.copy(module, song)
            card = os.path.join(work, "card.wav")
            played = os.path.join(work, "play.wav")
            r = subprocess.run([quaxel, "play", song, "--wav", card, "--gain", "0"],
                               capture_output=True, text=True)
            if r.returncode != 0:
                print(f"{name}: quaxel play refuses it: {r.stderr.strip()}", file=sys.stderr)
                continue
            r = subprocess.run([quaxel, "play", song, "--wav", played], capture_output=True, text=True)
            limited = re.search(r"limited ([0-9]+) frames", r.stderr)
            subprocess.run(["openmpt123", "--quiet", "--force", "--render", "--samplerate", "44100",
                            "--no-float", song], capture_output=True, check=True)
            xmp_rms = None
            if shutil.which("xmp"):
                xmp_wav = os.path.join(work, "xmp.wav")
                subprocess.run(["xmp", "--quiet", "--nocmd", "--norc", "-f", "44100", "-o", xmp_wav,
                                song], capture_output=True, check=True)
                xmp_rms = levels(xmp_wav)[0]
            card_rms, card_peak = levels(card)
            play_rms, play_peak = levels(played)
            mpt_rms, mpt_peak = levels(song + ".wav")
            n = channels(song)
            if n == 4:
                differences.append(mpt_rms - card_rms)
            rows.append((name, n, mpt_rms, mpt_peak, xmp_rms, card_rms, play_rms, play_peak,
                         limited.group(1) if limited else "0"))
    finally:
        shutil.rmtree(work)
    print("| module | ch | openmpt123 RMS / peak | xmp RMS | card (--gain 0) RMS "
          "| play default RMS / peak | play - openmpt123 | limited frames |")
    print("|---|---|---|---|---|---|---|---|")
    for name, n, mr, mp, xr, cr, pr, pp, lim in rows:
        x = f"{xr:.1f}" if xr is not None else "-"
        print(f"| {name} | {n} | {mr:.1f} / {mp:.1f} | {x} | {cr:.1f} | {pr:.1f} / {pp:.1f} "
              f"| {pr - mr:+.1f} | {lim} |")
    if differences:
        print(f"\n4-channel modules: openmpt123 - card, median {statistics.median(differences):+.2f} dB "
              f"(from {min(differences):+.2f} to {max(differences):+.2f}, {len(differences)} modules)")


if __name__ == "__main__":
    main()
