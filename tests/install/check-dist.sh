#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the source release that the dist target of BUILD_DIR makes: made
# twice, it is the same bytes; it holds the last commit's files and the RPM's
# RPM's build recipe and nothing else (an untracked file is planted in the checkout first),
# owned by root, timed at the commit; it carries the commit's time for the
# packages built from it; and, unpacked where no git repository is, it builds
# and passes the README's two commands (the demo, the whole suite).
#
# usage: tests/install/check-dist.sh BUILD_DIR [UNPACK_DIR]
# BUILD_DIR is a configured build of a clean git checkout; the tarball is
# left there. UNPACK_DIR (default: a scratch folder) is where it is unpacked
# and built; it must lie outside every git repository.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tests/install/check-dist.sh BUILD_DIR [UNPACK_DIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
top=selvmend-$version
tarball=$build/$top.tar.gz
scratch=$(mktemp -d)
planted=$source_dir/README.md~
trap 'rm -rf "$scratch"; rm -f "$planted"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# shellcheck source=tests/install/release-tarball.bash
source "$here/release-tarball.bash"

# An editor's backup file, as one lies about in a working tree.
[ ! -e "$planted" ] || fail "$planted is in the way"
echo "a backup" >"$planted"

cmake --build "$build" --target dist >"$scratch/dist.log" 2>&1 || { cat "$scratch/dist.log"; fail "dist"; }
cp "$tarball" "$scratch/first.tar.gz"
# The second run under another umask and time zone.
(umask 077 && TZ=UTC-14 cmake --build "$build" --target dist) >"$scratch/dist.log" 2>&1 ||
  { cat "$scratch/dist.log"; fail "dist, again"; }
cmp -s "$tarball" "$scratch/first.tar.gz" ||
  fail "dist made two different tarballs ($(sha256sum <"$tarball" | cut -c1-16)," \
    "$(sha256sum <"$scratch/first.tar.gz" | cut -c1-16))"
echo "dist: $top.tar.gz the same twice, sha256 $(sha256sum <"$tarball" | cut -d ' ' -f 1)"

release_holds "$tarball" "$source_dir" HEAD "$top"
commit_time=$(git -C "$source_dir" log -1 --format=%ct)
[ "$(tar -xzOf "$tarball" "$top/cmake/reproducible/commit-time" | tail -n 1)" = "$commit_time" ] ||
  fail "the release does not carry the commit's time $commit_time"
grep -qx "Version: *$version" <(tar -xzOf "$tarball" "$top/$RPM_RECIPE") ||
  fail "the RPM's build recipe is not of version $version"

unpack=${2:-$scratch/unpacked}
mkdir -p "$unpack"
if git -C "$unpack" rev-parse --git-dir >/dev/null 2>&1; then
  fail "$unpack lies inside a git repository"
fi
tar -xzf "$tarball" -C "$unpack"
cd "$unpack/$top"
demo=$(grep -x 'cmake -S \. -B build .*--target demo' README.md)
suite=$(grep -x 'cmake -S \. -B build .* ctest --test-dir build .*--no-tests=error.*' README.md)
echo "$demo"
bash -c "$demo" >"$scratch/demo.log" 2>&1 || { cat "$scratch/demo.log"; fail "the demo, unpacked"; }
echo "$suite"
bash -c "$suite" >"$scratch/suite.log" 2>&1 || { cat "$scratch/suite.log"; fail "the suite, unpacked"; }
tail -n 3 "$scratch/suite.log"
echo "source release: 1 passed, 0 failed"
