# SPDX-License-Identifier: MIT
# What check-install.sh asks of every package whoever makes it, in a file of
# its own so that its negative control (tests/controls/package-check) runs
# the very same check on packages planted with a fault. Sourced after
# fail() is defined.

# The entries of a package as tar lists them, times in UTC; of a .deb, those
# of its data or, with "control" as $2, of its control files. Options for tar
# may follow.
listing() {
  local package=$1 part=${2:-data}
  shift $(($# < 2 ? $# : 2))
  case $package in
    *.deb) ar p "$package" "$part.tar.gz" | TZ=UTC0 tar -tvz --full-time "$@" -f - ;;
    *) TZ=UTC0 tar -tvz --full-time "$@" -f "$package" ;;
  esac
}
# What the packages of folder $1 hold whoever makes them, which keeps them
# alike on another machine too: every entry is owned by root, by name and as
# user and group 0, has the mode an install gives it (0755 for the program and
# the folders, 0644 for every other file) and is timed $2; the entries come
# sorted by name; the .deb's own members are owned by 0, have mode 100644 and
# are timed $2; and no gzip header holds a time.
settled() {
  local package part want at total header mtime uid gid mode size
  want=$(TZ=UTC0 date -d "@$2" '+%Y-%m-%d %H:%M:%S')
  for package in "$1"/*.deb "$1"/*.tar.gz; do
    for part in data control; do
      case $part:$package in control:*.tar.gz) continue ;; esac
      {
        listing "$package" "$part" | sed 's/^/name /'
        listing "$package" "$part" --numeric-owner | sed 's/^/id /'
      } | awk -v want="$want" -v name="${package##*/}" '
        { entry = $0; sub(/^[a-z]+ /, "", entry) }
        $1 == "name" && $3 != "root/root" || $1 == "id" && $3 != "0/0" {
          print name ": " entry " is not owned by root"; bad = 1 }
        $1 == "id" { next }
        $5 " " $6 != want { print name ": " entry " is not timed " want; bad = 1 }
        { mode = $7 ~ /\/$/ || $7 ~ /(^|\/)bin\/selvmend$/ ? "rwxr-xr-x" : "rw-r--r--"
          mode = ($7 ~ /\/$/ ? "d" : "-") mode }
        $2 != mode { print name ": " entry " does not have the mode " mode; bad = 1 }
        END { exit bad }' >&2 || fail "owners, modes or file times in ${package##*/}"
    done
    listing "$package" | awk '{ sub("/$", "", $6); print $6 }' | LC_ALL=C sort -c ||
      fail "the entries of ${package##*/} are not sorted by name"
  done
  for package in "$1"/*.deb; do
    # Each member: a 60-byte header (time at byte 16, user 28, group 34,
    # mode 40, size 48), then its bytes, padded to an even length.
    total=$(($(wc -c <"$package")))
    at=8
    while [ "$at" -lt "$total" ]; do
      header=$(head -c $((at + 60)) "$package" | tail -c 60)
      read -r mtime uid gid mode size <<<"${header:16:42}"
      [ "$mtime $uid $gid $mode" = "$2 0 0 100644" ] ||
        fail "${package##*/}: member ${header:0:16} has time, user, group and mode" \
          "$mtime $uid $gid $mode, not $2 0 0 100644"
      at=$((at + 60 + size + size % 2))
    done
    for member in $(ar t "$package" | grep '\.gz$'); do
      [ "$(ar p "$package" "$member" | od -An -tu1 -j4 -N4 | tr -d ' ')" = 0000 ] ||
        fail "${package##*/}: the gzip header of $member holds a time"
    done
  done
  for package in "$1"/*.tar.gz; do
    [ "$(od -An -tu1 -j4 -N4 "$package" | tr -d ' ')" = 0000 ] ||
      fail "${package##*/}: its gzip header holds a time"
  done
}

# Program $1 needs no library of the system's, not even the C library: it
# names no program interpreter (the dynamic loader) and no shared library.
linked_alone() {
  local headers
  headers=$(LC_ALL=C readelf -l -d "$1" 2>&1) || fail "readelf cannot read $1"
  if grep -q -e 'Requesting program interpreter' -e '(NEEDED)' <<<"$headers"; then
    fail "${1##*/} is not linked statically:"$'\n'"$(grep -e interpreter -e NEEDED <<<"$headers")"
  fi
}
