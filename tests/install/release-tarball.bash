# SPDX-License-Identifier: MIT
# What check-dist.sh asks of a source release, in a file of its own so that
# its negative control (tests/controls/release-checks) runs the very same
# check on tarballs planted with a fault. Sourced after fail() is defined.

# The RPM's build recipe at the release's top, named as `rpmbuild -ta` wants.
RPM_RECIPE=selvmend.spec

# Tarball $1 is the release of commit $3 of checkout $2, under folder $4/:
# the commit's files and the RPM's build recipe, nothing else; every entry owned by
# root (0/0), timed at the commit, with mode 0755 for folders and programs
# and 0644 for every other file; and no time or name in its gzip header.
release_holds() {
  local tarball=$1 checkout=$2 commit=$3 top=$4 epoch want got
  epoch=$(git -C "$checkout" log -1 --format=%ct "$commit")
  want=$( (git -C "$checkout" ls-tree -r --name-only "$commit" && echo "$RPM_RECIPE") | LC_ALL=C sort)
  got=$(tar -tzf "$tarball" | grep -v '/$' | sed "s|^$top/||" | LC_ALL=C sort)
  [ "$got" = "$want" ] ||
    fail "${tarball##*/} does not hold the commit's files and the RPM's build recipe:"$'\n'"$(diff <(echo "$want") <(echo "$got") | grep '^[<>]')"
  TZ=UTC0 tar -tvz --numeric-owner --full-time -f "$tarball" |
    awk -v when="$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" -v top="$top/" '
      index($6, top) != 1 { print $6 " lies outside " top; bad = 1 }
      $2 != "0/0" { print $6 " is not owned by root"; bad = 1 }
      $4 " " $5 != when { print $6 " is not timed " when; bad = 1 }
      $1 !~ /^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--)$/ { print $6 " has the mode " $1; bad = 1 }
      END { exit bad }' >&2 || fail "owners, times or modes in ${tarball##*/}"
  [ "$(od -An -tu1 -j3 -N5 "$tarball" | tr -d ' ')" = 00000 ] ||
    fail "${tarball##*/}: its gzip header holds a name or a time"
}
