# SPDX-License-Identifier: MIT
# How check-install.sh has lintian judge the .deb, in a file of its own so
# that its negative control (tests/controls/deb-lint) asks the very same of
# packages planted with a fault. Informational and pedantic tags count too:
# they are where a missing hardening flag or a stray section shows.
# A build that is unoptimised or sanitized is left unfortified on purpose
# (cmake/hardening.cmake): for its .deb, BUILD_DIR's cache lets that one
# tag pass, and nothing else.
lint_deb() { # DEB [BUILD_DIR]
  local allowed=()
  if [ -n "${2:-}" ] && grep -Eq '^(SELVMEND_SANITIZE(_THREADS)?:BOOL=ON|CMAKE_BUILD_TYPE:STRING=Debug)$' \
    "$2/CMakeCache.txt"; then
    allowed=(--suppress-tags hardening-no-fortify-functions)
  fi
  lintian --pedantic -I --fail-on error,warning,info,pedantic "${allowed[@]}" "$1"
}
