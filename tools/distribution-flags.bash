# SPDX-License-Identifier: MIT
# The flags a distribution builds a package with, exported for a configure:
# Debian's, as dpkg-buildflags gives them with every hardening feature on,
# plus those Fedora adds of its own (checked C++ library calls, stack clash
# protection, control-flow protection). Sourced by tools/distribution-test
# and its negative control.
distribution_flags() {
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  export CPPFLAGS CXXFLAGS LDFLAGS
  CXXFLAGS="$CXXFLAGS -D_GLIBCXX_ASSERTIONS -fstack-clash-protection -fcf-protection"
}
