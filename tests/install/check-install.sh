#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the tool and makes its packages, and checks that each holds
# exactly the program, its manual page, the README and the licence (in the
# .deb, its copyright file): no test or helper
# binary, no unconfigured page. Then checks what every package holds whoever
# makes it (owner and group root, 0, the modes an install gives, every time
# SOURCE_DATE_EPOCH), and that the packages are reproducible: a second build,
# configured from scratch alike in another folder from a copy of the sources
# at another path, and made by an unprivileged user when this runs as root,
# gives the same .deb and .tar.gz byte for byte, with SOURCE_DATE_EPOCH unset
# and set, without git and inside another repository (a sanitized build: from
# the same sources, with git, by this user).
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
for tool in cmake cpack tar gzip ar; do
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
# shellcheck source=tests/install/lint-deb.bash
source "$(dirname "${BASH_SOURCE[0]}")/lint-deb.bash"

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

# A plain install: the four files are there, and no test binary.
for f in bin/selvmend share/man/man1/selvmend.1 share/doc/selvmend/README.md \
  share/doc/selvmend/LICENSE; do
  [ -f "$prefix/$f" ] || fail "install lacks $f"
done
# Under pipefail a grep -q that stops reading early fails the pipeline by
# the writer's SIGPIPE, so the checks below read whole outputs first.
if [ -n "$(find "$prefix" -name '*_test*' -o -name 'make_sample')" ]; then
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

# A static build's program stands alone, and its packages are the tarball alone.
static=$(sed -n 's/^SELVMEND_STATIC:BOOL=//p' "$build/CMakeCache.txt")
case ${static^^} in ON | TRUE | YES | Y | 1) static=yes ;; *) static= ;; esac
# shellcheck source=tests/install/settled-packages.bash
source "$(dirname "${BASH_SOURCE[0]}")/settled-packages.bash"
# A static build makes no .deb: the package loops then see none.
shopt -s nullglob
if [ -n "$static" ]; then
  command -v readelf >/dev/null || fail "readelf not found: a static build's program cannot be checked"
  linked_alone "$prefix/bin/selvmend"
fi

# Makes the packages of build tree $1 in folder $2, with SOURCE_DATE_EPOCH
# unset unless an assignment for env follows; through the command $runner
# names, when it names one.
pack() {
  local tree=$1 out=$2
  shift 2
  ${runner:-} env -u SOURCE_DATE_EPOCH "$@" cpack --config "$tree/CPackConfig.cmake" -B "$out" \
    >"$out.log" 2>&1 || { cat "$out.log"; fail "cpack in $tree"; }
}

# The packages.
packages=$scratch/packages
pack "$build" "$packages"

tarball=$(ls "$packages"/selvmend-"$version"-*.tar.gz)
if [ -n "$static" ]; then
  [ "${tarball##*/}" = "selvmend-$version-linux-$(uname -m).tar.gz" ] ||
    fail "a static build's tarball is named ${tarball##*/}"
  [ -z "$(find "$packages" -maxdepth 1 -name '*.deb')" ] || fail "a static build made a .deb"
fi
top=$(basename "$tarball" .tar.gz)/
expected=$'bin/selvmend\nshare/doc/selvmend/LICENSE\nshare/doc/selvmend/README.md'
expected+=$'\nshare/man/man1/selvmend.1'
got=$(tar -tzf "$tarball" | only_files "$top")
[ "$got" = "$expected" ] || fail "tarball holds"$'\n'"$got"
tar -xzf "$tarball" -C "$scratch" "${top}share/man/man1/selvmend.1" "${top}share/doc/selvmend/LICENSE"
cmp -s "$scratch/${top}share/man/man1/selvmend.1" "$page" || fail "tarball's manual page differs"
cmp -s "$scratch/${top}share/doc/selvmend/LICENSE" "$source_dir/LICENSE" ||
  fail "tarball's licence differs from LICENSE"

if [ -n "$static" ]; then
  echo "note: a static build makes no .deb"
elif command -v dpkg-deb >/dev/null; then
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
  grep -q 'libc6' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "deb does not depend on libc6"
  grep -q '<[^ ]*@[^ ]*>$' <<<"$(dpkg-deb -f "$deb" Maintainer)" ||
    fail "deb maintainer has no address"
  # The changelog is the news of this very version, and the copyright file names MIT.
  changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$docs/changelog.gz" | gzip -dc)
  [[ ${changelog%%$'\n'*} == "selvmend ($version) "* ]] ||
    fail "deb changelog does not start with $version"
  grep -q '^License: MIT$' <<<"$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$docs/copyright")" ||
    fail "deb copyright file does not name MIT"
  if command -v lintian >/dev/null; then
    lint_deb "$deb" "$build" || fail "lintian finds fault with the deb"
  elif [ -n "${CI:-}" ]; then
    fail "lintian not found: CI must check the .deb with it"
  else
    echo "note: lintian not found, the .deb was not checked by it"
  fi
else
  echo "note: dpkg-deb not found, the .deb was made but not inspected"
fi

# Reproducible packages. The second build starts from a copy of the sources
# at another path (but see below), in a build folder of its own, configured
# from scratch as the first one was; its packages are made under another
# umask and time zone, and, when this runs as root, by an unprivileged user,
# so that a packer's own name or ids would show in them.
cache_line() { grep -m 1 "^$1:" "$build/CMakeCache.txt" || true; }
type=$(cache_line CMAKE_BUILD_TYPE | sed 's/^[^=]*=//')
settings=(-G "$(cache_line CMAKE_GENERATOR | sed 's/^[^=]*=//')")
for name in CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS "CMAKE_CXX_FLAGS_${type^^}" \
  CMAKE_EXE_LINKER_FLAGS "CMAKE_EXE_LINKER_FLAGS_${type^^}" CMAKE_INSTALL_PREFIX \
  SV_MAX_HANDLED_BLOCKS SELVMEND_VECTOR_PATHS SELVMEND_SANITIZE SELVMEND_WERROR SELVMEND_STATIC \
  SELVMEND_MAINTAINER; do
  line=$(cache_line "$name")
  [ -z "$line" ] || settings+=("-D$line")
done

# Only the project's own repository gives the time: sources that lie inside
# another one are as sources without git.
git_epoch() {
  local top
  top=$(git -C "$1" rev-parse --show-toplevel 2>/dev/null) || return 1
  [ "$(cd "$top" && pwd -P)" = "$(cd "$1" && pwd -P)" ] || return 1
  git -C "$1" log -1 --format=%ct
}
command -v git >/dev/null && epoch=$(git_epoch "$source_dir") || epoch=
# Sources without git pack with the commit's time that a source release
# holds, else (a tree copied out of a checkout) with the date of the newest
# version in NEWS.md.
tree_epoch=$(grep -x -m 1 '[0-9][0-9]*' "$source_dir/cmake/reproducible/commit-time" || true)
if [ -z "$tree_epoch" ]; then
  news_date=$(sed -n 's/^## [^ ]* (\([0-9]*-[0-9]*-[0-9]*\)).*/\1/p;T;q' "$source_dir/NEWS.md")
  tree_epoch=$(date -u -d "$news_date" +%s) || fail "NEWS.md has no dated version"
fi
in_git=${epoch:+yes}
[ -n "$epoch" ] || epoch=$tree_epoch

# The second build's folders, and its packer: this user, or nobody when this
# runs as root.
again=$scratch/again
mkdir -p "$again/home"
packer=
# Sanitizers write the paths of the sources into the program, where the
# prefix maps do not reach: a sanitized build is built again from the same
# sources, by this user, and the case without git is left out.
sanitized=$(cache_line SELVMEND_SANITIZE | sed 's/^[^=]*=//')
case ${sanitized^^} in
  ON | TRUE | YES | Y | 1) sources=$source_dir in_git= ;;
  *)
    sources=$again/sources
    mkdir "$sources"
    for entry in "$source_dir"/* "$source_dir"/.[!.]*; do
      [ -e "$entry" ] || continue
      case ${entry##*/} in .git | build* | out) continue ;; esac
      [ -e "$entry/CMakeCache.txt" ] || cp -a "$entry" "$sources/"
    done
    if [ "$(id -u)" = 0 ]; then
      if command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
        packer=nobody
        chmod 755 "$scratch"
        chown -R "$(id -u nobody):$(id -g nobody)" "$again"
      elif [ -n "${CI:-}" ]; then
        fail "setpriv or the user nobody not found: CI must pack as an unprivileged user"
      else
        echo "note: setpriv or the user nobody not found, both builds are packed by root"
      fi
    fi
    ;;
esac
# Runs a command as the packer of the second build.
as_packer() {
  if [ -n "$packer" ]; then
    setpriv --reuid="$(id -u "$packer")" --regid="$(id -g "$packer")" --clear-groups \
      env HOME="$again/home" "$@"
  else
    "$@"
  fi
}
# Commits nothing in repository $1 at time $2, as the packer; the author's
# time is a day earlier, so that only the commit's own time can give $2.
commit_at() {
  as_packer env GIT_COMMITTER_DATE="@$2" GIT_AUTHOR_DATE="@$(($2 - 86400))" \
    git -C "$1" -c user.name=packer -c user.email=packer@example.org \
    commit -q --allow-empty -m "at $2"
}
# The copy is a repository of its own, its packer's (git reads no other
# user's), whose last commit has the checkout's time, so that it too packs
# with that time.
if [ -n "$in_git" ]; then
  as_packer git -c init.defaultBranch=main init -q "$sources"
  commit_at "$sources" "$epoch"
fi

build2=$again/build
as_packer cmake -S "$sources" -B "$build2" "${settings[@]}" -DSELVMEND_TESTS=OFF -DSELVMEND_BENCH=OFF \
  >"$scratch/configure-again.log" 2>&1 ||
  { cat "$scratch/configure-again.log"; fail "configure of the second build"; }
as_packer cmake --build "$build2" -j 2 >"$scratch/build-again.log" 2>&1 ||
  { cat "$scratch/build-again.log"; fail "second build"; }
pack_again() { (umask 077 && runner=as_packer pack "$build2" "$@" TZ=UTC-14); }

sha() { sha256sum "$1" | cut -d ' ' -f 1; }
# The .deb and the .tar.gz of folders $1 and $2 are the same bytes.
same_packages() {
  local first second case=$3
  for first in "$1"/*.deb "$1"/*.tar.gz; do
    second=$2/${first##*/}
    [ -f "$second" ] || fail "$case: the second build made no ${first##*/}"
    if ! cmp -s "$first" "$second"; then
      diff <(listing "$first") <(listing "$second") >&2 || true
      fail "$case: ${first##*/} differs between the two builds" \
        "(sha256 $(sha "$first") and $(sha "$second"))"
    fi
    echo "$case: ${first##*/} the same in both builds, sha256 $(sha "$first")"
  done
}
pack_again "$again/packages"
settled "$packages" "$epoch"
settled "$again/packages" "$epoch"
same_packages "$packages" "$again/packages" "SOURCE_DATE_EPOCH unset"

fixed=1234567890
pack "$build" "$scratch/packages-fixed" SOURCE_DATE_EPOCH=$fixed
pack_again "$again/packages-fixed" SOURCE_DATE_EPOCH=$fixed
settled "$again/packages-fixed" "$fixed"
same_packages "$scratch/packages-fixed" "$again/packages-fixed" "SOURCE_DATE_EPOCH=$fixed"

# Sources copied out of the checkout, without git, take the date of the
# newest version in NEWS.md.
tree_packages=$packages
if [ -n "$in_git" ]; then
  rm -rf "$sources/.git"
  tree_packages=$scratch/packages-news
  pack "$build" "$tree_packages" SOURCE_DATE_EPOCH="$tree_epoch"
  pack_again "$again/packages-news"
  settled "$again/packages-news" "$tree_epoch"
  same_packages "$tree_packages" "$again/packages-news" "no git, SOURCE_DATE_EPOCH unset"
fi

# So do sources unpacked inside some other repository: its last commit,
# made at another time, is not theirs.
if command -v git >/dev/null && [ "$sources" != "$source_dir" ]; then
  other=1500000000
  [ "$tree_epoch" != "$other" ] || other=1600000000
  as_packer git -c init.defaultBranch=main init -q "$again"
  commit_at "$again" "$other"
  pack_again "$again/packages-elsewhere"
  settled "$again/packages-elsewhere" "$tree_epoch"
  same_packages "$tree_packages" "$again/packages-elsewhere" \
    "inside another repository, SOURCE_DATE_EPOCH unset"
fi

echo "install and packages: 1 passed, 0 failed"
