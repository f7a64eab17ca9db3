# SPDX-License-Identifier: MIT
# The verdict of a negative control on one case, shared by the controls that
# plant faults in packages and in the sanitizers' program. Sourced; sets
# `status` to 1 once a case is misjudged, and leaves it as it is otherwise.

# judge CASE WANTED SAID CHECK_STATUS: the check ended with CHECK_STATUS on
# what was planted with CASE and wrote SAID. WANTED is pass, or a text the
# rejection must hold.
judge() {
  local verdict=pass
  [ "$4" -eq 0 ] || verdict=reject
  if { [ "$2" = pass ] && [ "$verdict" = pass ]; } ||
    { [ "$2" != pass ] && [ "$verdict" = reject ] && grep -q -- "$2" "$3"; }; then
    echo "ok: $1: $verdict"
  else
    echo "FAULT: $1: $verdict, not ${2/#pass/a pass}" >&2
    sed 's/^/  /' "$3" >&2
    status=1
  fi
}
