#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the RPM of a source release as a packager does, `rpmbuild -ta`, and
# checks it: the program, the gzipped manual page, README.md and NEWS.md as
# documents and LICENSE as the licence, nothing else but the build-id links;
# no folder of the system's owned; License MIT; the changelog of this
# version; and rpmlint finds nothing but what no unsigned upstream build can
# avoid on rpmlint 2.4: no-signature, no-packager-tag, invalid-license (its
# default configuration accepts no licence at all) and
# no-manual-page-for-binary (2.4 compares the program's name with the
# manual's section, never its name: the page is checked here instead).
#
# usage: tests/install/check-rpm.sh TARBALL [RPMBUILD_OPTION...]
# Options such as --without tests go to rpmbuild.
# Exit status 0 on success, 1 on a fault, 77 when rpmbuild or rpmlint is missing.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tests/install/check-rpm.sh TARBALL [RPMBUILD_OPTION...]" >&2; exit 2; }
tarball=$(cd "$(dirname "$1")" && pwd)/${1##*/}
shift
here=$(cd "$(dirname "$0")" && pwd)
for tool in rpmbuild rpmlint rpm; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not found"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Where rpm keeps no record of the system's packages (on Debian, say), the
# build's requirements cannot be looked up there.
nodeps=()
rpm -q rpm >/dev/null 2>&1 || nodeps=(--nodeps)
rpmbuild -ta "${nodeps[@]}" --define "_topdir $scratch/top" "$@" "$tarball" \
  >"$scratch/rpmbuild.log" 2>&1 || { tail -n 60 "$scratch/rpmbuild.log"; fail "rpmbuild -ta"; }
binary=$(ls "$scratch"/top/RPMS/*/selvmend-[0-9]*.rpm)
source_rpm=$(ls "$scratch"/top/SRPMS/selvmend-*.src.rpm)
version=$(rpm -qp --qf '%{VERSION}' "$binary")

# What the package holds, folders marked with a slash.
files=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$binary" |
  awk '{ print ($1 ~ /^d/ ? $2 "/" : $2) }' | grep -v '^/usr/lib/\.build-id/' | LC_ALL=C sort)
docs=$(rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$binary")
doc_dir=$(rpm --eval '%{_defaultdocdir}')
licence_dir=$(rpm --eval '%{_defaultlicensedir}')
[[ $files == *$'\n'/usr/share/man/man1/selvmend.1.gz* ]] || fail "the package lacks the gzipped manual page:"$'\n'"$files"
grep -qx '/usr/bin/selvmend' <<<"$files" || fail "the package lacks the program"
licence=$(grep -x "l $licence_dir/[^/]*/LICENSE" <<<"$docs" | cut -d ' ' -f 2) ||
  fail "the package holds no LICENSE marked as its licence:"$'\n'"$docs"
for doc in README.md NEWS.md; do
  grep -qx "d $doc_dir/[^/]*/$doc" <<<"$docs" || fail "the package holds no $doc marked as a document"
done
want=$(printf '%s\n' /usr/bin/selvmend /usr/share/man/man1/selvmend.1.gz \
  "${licence%/*}/" "$licence" "$(grep "/README.md$" <<<"$docs" | cut -d ' ' -f 2)" \
  "$(grep "/NEWS.md$" <<<"$docs" | cut -d ' ' -f 2)" \
  "$(grep "/README.md$" <<<"$docs" | cut -d ' ' -f 2 | sed 's|/[^/]*$|/|')" | LC_ALL=C sort)
[ "$files" = "$want" ] || fail "the package holds"$'\n'"$files"$'\n'"and not"$'\n'"$want"

rpm2cpio "$binary" | (cd "$scratch" && cpio -idm --quiet)
tar -xzf "$tarball" -C "$scratch" --wildcards '*/LICENSE' '*/doc/selvmend.1.in'
cmp -s "$scratch$licence" "$scratch"/selvmend-*/LICENSE || fail "the package's licence is not LICENSE"
gzip -dc "$scratch/usr/share/man/man1/selvmend.1.gz" | grep -q "^selvmend $version: " ||
  fail "the manual page is not that of version $version"
[ "$(rpm -qp --qf '%{LICENSE}' "$binary")" = MIT ] || fail "the package's licence is not MIT"
rpm -qp --changelog "$binary" | head -n 1 | grep -q -- "- $version-" ||
  fail "the changelog does not start with version $version"

rpmlint -c "$here/rpmlint.toml" "$binary" "$source_rpm" >"$scratch/rpmlint.log" 2>&1 || true
found=$(sed -n 's/^[^ ]*: [EW]: \([^ ]*\).*/\1/p' "$scratch/rpmlint.log" | LC_ALL=C sort -u)
unwanted=$(grep -vx -e no-signature -e no-packager-tag -e invalid-license \
  -e no-manual-page-for-binary <<<"$found" || true)
if [ -n "$unwanted" ] || ! grep -q ' packages and ' "$scratch/rpmlint.log"; then
  cat "$scratch/rpmlint.log" >&2
  fail "rpmlint finds fault with the RPM:" "${unwanted//$'\n'/ }"
fi
echo "rpmlint, as expected of an unsigned upstream build:" "${found//$'\n'/ }"
echo "rpm: ${binary##*/} and ${source_rpm##*/} built and checked"
echo "rpm: 1 passed, 0 failed"
