// SPDX-License-Identifier: MIT
// Closed standard descriptors filled with /dev/null, so no file opened later takes their place.
#include "standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool fill_closed_standard_descriptors() {
  for (int wanted = 0; wanted <= 2; wanted++) {
    if (fcntl(wanted, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: the closed one, since those below it are open.
    int file = open("/dev/null", O_RDWR);
    if (file != wanted) {
      if (file >= 0) close(file);
      return false;
    }
  }
  return true;
}
