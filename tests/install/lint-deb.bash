# SPDX-License-Identifier: MIT
# How check-install.sh has lintian judge the .deb, in a file of its own so
# that its negative control (tests/controls/deb-lint) asks the very same of
# packages planted with a fault. Informational and pedantic tags count too:
# they are where a missing hardening flag or a stray section shows.
lint_deb() { # DEB
  lintian --pedantic -I --fail-on error,warning,info,pedantic "$1"
}
