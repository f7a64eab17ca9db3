#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the tool and makes its packages, and checks that each holds
# exactly the program, its manual page and the README: no test or helper
# binary, no unconfigured page.
#
# usage: check-install.sh [SOURCE_DIR [BUILD_DIR]]
# SOURCE_DIR defaults to the checkout holding this script. BUILD_DIR is a
# configured and built tree to install and package; without one, a Release
# build is made in a scratch directory. Of BUILD_DIR only its install
# manifests change.
# Exit status 0 on success, 1 on a fault, 77 when a needed tool is missing.
set -euo pipefail

source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=${2:-}
for tool in cmake cpack tar; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not found"; exit 77; }
done

# A cross build's program cannot run here, and its .deb is checked where
# the target's own tools are.
if [ -n "$build" ] && grep -qs 'CMAKE_CROSSCOMPILING "TRUE"' "$build"/CMakeFiles/*/CMakeSystem.cmake; then
  echo "skipped: $build is a cross build, whose program cannot run on this machine"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Files of a listing, without directories, leading ./ or a top-level folder.
only_files() { grep -v '/$' | sed -e 's|^\./||' -e "s|^${1:-}||" | sort; }

if [ -z "$build" ]; then
  build=$scratch/build
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSELVMEND_TESTS=OFF \
    >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configure"; }
  cmake --build "$build" -j 2 >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "build"; }
fi
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "install"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
limit=$(sed -n 's/^SV_MAX_HANDLED_BLOCKS:STRING=//p' "$build/CMakeCache.txt")

# A plain install: the three files are there, and no test binary.
for f in bin/selvmend share/man/man1/selvmend.1 share/doc/selvmend/README.md; do
  [ -f "$prefix/$f" ] || fail "install lacks $f"
done
if find "$prefix" -name '*_test*' -o -name 'make_sample' | grep -q .; then
  fail "install holds a test or helper binary"
fi
page=$prefix/share/man/man1/selvmend.1
grep -q '@[A-Z_]*@' "$page" && fail "manual page has unconfigured placeholders"
grep -q "more than $limit blocks" "$page" || fail "manual page does not quote the block limit $limit"
grep -q "^selvmend $version: " "$page" || fail "manual page does not show version $version"

# The installed program runs, says who it is and refuses a missing argument.
set +e
said=$("$prefix/bin/selvmend" 2>&1 >/dev/null)
status=$?
set -e
banner=${said%%$'\n'*}
[ "$banner" = "selvmend $version: extracts blocks from damaged .slv files." ] ||
  fail "installed program printed '$banner'"
[ "$status" = 1 ] || fail "installed program without an argument ended with status $status"

# The packages.
packages=$scratch/packages
cpack --config "$build/CPackConfig.cmake" -B "$packages" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }

tarball=$(ls "$packages"/selvmend-"$version"-*.tar.gz)
top=$(basename "$tarball" .tar.gz)/
expected=$'bin/selvmend\nshare/doc/selvmend/README.md\nshare/man/man1/selvmend.1'
got=$(tar -tzf "$tarball" | only_files "$top")
[ "$got" = "$expected" ] || fail "tarball holds"$'\n'"$got"
tar -xzf "$tarball" -C "$scratch" "${top}share/man/man1/selvmend.1"
cmp -s "$scratch/${top}share/man/man1/selvmend.1" "$page" || fail "tarball's manual page differs"

if command -v dpkg-deb >/dev/null; then
  deb=$(ls "$packages"/selvmend_"$version"_*.deb)
  docs=usr/share/doc/selvmend
  expected="usr/bin/selvmend"$'\n'"$docs/README.md"$'\n'"$docs/changelog.gz"$'\n'"$docs/copyright"
  expected+=$'\nusr/share/man/man1/selvmend.1.gz'
  got=$(dpkg-deb -c "$deb" | awk '{print $NF}' | only_files)
  [ "$got" = "$expected" ] || fail "deb holds"$'\n'"$got"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/selvmend.1.gz | gzip -dc |
    cmp -s - "$page" || fail "deb's manual page differs from the installed one"
  [ "$(dpkg-deb -f "$deb" Package)" = selvmend ] || fail "deb package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "deb version"
  [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "deb section"
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "deb does not depend on libc6"
  dpkg-deb -f "$deb" Maintainer | grep -q '<[^ ]*@[^ ]*>$' || fail "deb maintainer has no address"
  # The changelog is the news of this very version, and the copyright file names MIT.
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$docs/changelog.gz" | gzip -dc |
    head -n 1 | grep -q "^selvmend ($version) " || fail "deb changelog does not start with $version"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$docs/copyright" | grep -q '^License: MIT$' ||
    fail "deb copyright file does not name MIT"
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" || fail "lintian finds fault with the deb"
  elif [ -n "${CI:-}" ]; then
    fail "lintian not found: CI must check the .deb with it"
  else
    echo "note: lintian not found, the .deb was not checked by it"
  fi
else
  echo "note: dpkg-deb not found, the .deb was made but not inspected"
fi

echo "install and packages: 1 passed, 0 failed"
