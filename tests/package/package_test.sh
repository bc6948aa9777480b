#!/usr/bin/env bash
# The Debian package: made from this build, checked by lintian (no error), installed with
# apt-get alone on a fresh Debian 12 root, where the installed quaxel runs the show headless
# from its installed data, `man quaxel` shows its page and bash completes it.
# Skipped (status 77) with the reason where a tool it needs is missing or it is not root.
# The fresh root is made once by debootstrap into ROOTS/base and copied for each run;
# the packages apt-get fetches are kept in ROOTS/archives between runs.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR WORK_DIR ROOTS_DIR
set -uo pipefail
source_dir=$1 build=$2 work=$3 roots=$4
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

for tool in dpkg-deb dpkg-shlibdeps lintian debootstrap unshare chroot; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/deps.sh test)"
done
[[ $(id -u) -eq 0 ]] || skip "installing the package on a fresh root needs root"

rm -rf "$work"
mkdir -p "$work" "$roots"

# The package, and lintian's word on it: make-deb fails on any error lintian reports.
deb=$("$source_dir/packaging/deb/make-deb.sh" "$build" "$work" 2> "$work/lintian.txt" | tail -1) || {
  cat "$work/lintian.txt"
  fail "the package was not made, or lintian reports errors in it"
}
echo "made $deb; lintian says:"
grep -v '^running with root privileges' "$work/lintian.txt" || echo "  (nothing)"
dpkg-deb -I "$deb" control | grep -q '^ *Recommends: ffmpeg$' || fail "ffmpeg is not recommended"
dpkg-deb -I "$deb" control | grep -q '^ *Depends: .*libsdl2-2.0-0 ' ||
  fail "the package does not depend on SDL2 (the window and the sound device open it)"

# A Debian 12 root of the minimal kind, made once (another run may be making it: wait).
exec 9> "$roots/lock"
flock 9
if [[ ! -x $roots/base/usr/bin/apt-get ]]; then
  rm -rf "$roots/base.new"
  debootstrap --variant=minbase bookworm "$roots/base.new" http://deb.debian.org/debian \
    > "$work/debootstrap.log" 2>&1 || {
    tail -5 "$work/debootstrap.log"
    skip "cannot make a Debian 12 root with debootstrap (is Debian's registry reachable?)"
  }
  mv "$roots/base.new" "$roots/base"
fi
flock -u 9

fresh=$work/root
cp -a "$roots/base" "$fresh"
mkdir -p "$roots/archives/partial"
cp "$deb" "$fresh/tmp/"
name=$(basename "$deb")

# In a mount namespace of its own, so that nothing stays mounted whatever happens.
cat > "$fresh/tmp/inside.sh" <<EOF
set -eu
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin:/usr/games
apt-get update -q > /tmp/apt.log 2>&1 || { tail -5 /tmp/apt.log; exit 3; }
# The package alone (its Recommends, ffmpeg, left out to keep the root small), and man.
apt-get install -y -q --no-install-recommends ./tmp/$name man-db >> /tmp/apt.log 2>&1 ||
  { tail -20 /tmp/apt.log; exit 4; }
cd /tmp
quaxel --version
quaxel --headless --speed L --no-sound --seed 7 --trace /tmp/trace.jsonl > /tmp/show.txt
[ "\$(grep -c '"event":"scene"' /tmp/trace.jsonl)" = 6 ] || { echo "the show did not run its six scenes"; exit 5; }
tail -c 200 /tmp/show.txt | grep -q 'cAlleD QUAXEL 3' || { echo "the show did not reach its closing text"; exit 5; }
quaxel check > /tmp/check.txt || { cat /tmp/check.txt; exit 6; }
MANPAGER=cat MANWIDTH=80 man quaxel > /tmp/man.txt 2>&1 || { cat /tmp/man.txt; exit 7; }
grep -q 'quaxel play' /tmp/man.txt || { echo "man quaxel shows no page"; exit 7; }
[ -f /usr/share/bash-completion/completions/quaxel ] || { echo "no bash completion"; exit 8; }
bash -c 'source /usr/share/bash-completion/completions/quaxel; COMP_WORDS=(quaxel --sp); COMP_CWORD=1; _quaxel; echo "\${COMPREPLY[*]}"' | grep -qx -- --speed ||
  { echo "the installed completion does not complete --sp"; exit 8; }
echo "the installed quaxel ran the show, checked its data and has its manual page"
EOF
unshare --mount --propagation private bash -c '
  set -e
  mount -t proc proc "$1/proc"
  mount --bind "$2" "$1/var/cache/apt/archives"
  chroot "$1" sh /tmp/inside.sh
' inside "$fresh" "$roots/archives"
status=$?
case $status in
  0) ;;
  3) skip "apt-get update fails in the fresh root (is Debian's registry reachable?)" ;;
  *) fail "in the fresh Debian 12 root (step $status)" ;;
esac
rm -rf "$fresh"
echo "passed"
