#!/usr/bin/env bash
# Makes the Debian package from a configured and built build directory, and checks it with
# lintian where lintian is installed: status 1 when lintian reports an error.
# Usage: packaging/deb/make-deb.sh BUILD_DIR OUT_DIR
# Prints the path of the .deb on its last line. Needs dpkg-deb and dpkg-shlibdeps
# (dpkg-dev); the package's files are root's whoever runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

# The package's version is the program's, with the Debian revision of the changelog's
# newest entry; a program whose version has no entry there is not packaged.
program_version=$("$build/quaxel" --version | sed -n 's/^quaxel //p')
entry=$(sed -n '1s/^quaxel (\([^)]*\)).*/\1/p' "$here/changelog")
if [[ ${entry%-*} != "$program_version" ]]; then
  echo "make-deb: the program is version $program_version but the newest entry of" \
       "packaging/deb/changelog is $entry: add an entry for $program_version-1" >&2
  exit 1
fi
version=$entry
arch=$(dpkg --print-architecture)
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$here/changelog" | head -1)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
umask 022
pkg=$stage/quaxel
mkdir -m 0755 "$pkg"
DESTDIR=$pkg cmake --install "$build" --prefix /usr >/dev/null

# Debian's layout: the manual page compressed, the data set writable by its owner (root)
# as Debian's tools expect, the copyright and the changelog in the package's doc directory,
# and no section of the program that only a debugger reads.
gzip -9n "$pkg/usr/share/man/man6/quaxel.6"
chmod 0644 "$pkg"/usr/share/quaxel/*
doc=$pkg/usr/share/doc/quaxel
mkdir -p "$doc"
install -m 0644 "$here/copyright" "$doc/copyright"
gzip -9n -c "$here/changelog" > "$doc/changelog.Debian.gz"
chmod 0644 "$doc/changelog.Debian.gz"
# A game's program is in /usr/games (it finds its data in ../share/quaxel from there too).
mkdir -p "$pkg/usr/games"
mv "$pkg/usr/bin/quaxel" "$pkg/usr/games/quaxel"
rmdir "$pkg/usr/bin"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$pkg/usr/games/quaxel"
mkdir -p "$pkg/usr/share/lintian/overrides"
install -m 0644 "$here/lintian-overrides" "$pkg/usr/share/lintian/overrides/quaxel"

# The libraries the program is linked with, as Debian's packages of them, and those it opens.
mkdir -p "$stage/debian"
printf 'Source: quaxel\n\nPackage: quaxel\nArchitecture: any\n' > "$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O -e"$pkg/usr/games/quaxel" 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "make-deb: dpkg-shlibdeps found no library the program needs" >&2; exit 1; }
# The window and the sound device open SDL2 (and Xlib) when they are first wanted, so the
# program is not linked with them and dpkg-shlibdeps cannot see them.
depends="$depends, libsdl2-2.0-0 (>= 2.0.12), libx11-6"

mkdir -m 0755 "$pkg/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@MAINTAINER@|$maintainer|" \
    -e "s|@SIZE@|$size|" -e "s|@DEPENDS@|$depends|" "$here/control.in" > "$pkg/DEBIAN/control"
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"

deb=$out/quaxel_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null

if command -v lintian >/dev/null 2>&1; then
  # Every tag lintian finds is shown; only an error fails the package.
  lintian --display-info --fail-on error "$deb" >&2 || {
    echo "make-deb: lintian reports errors in $deb" >&2
    exit 1
  }
else
  echo "make-deb: lintian is not installed: $deb is not checked" >&2
fi
echo "$deb"
