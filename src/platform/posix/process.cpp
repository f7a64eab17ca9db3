// SPDX-License-Identifier: MIT
// The process on a POSIX system: its command line, its standard descriptors, its signals.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/system_features.h"

// The words arrive as the bytes they were given, which is what names are.
void take_command_line(int *, char ***) {}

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

void prepare_process() {
  // Past a file-size limit a write should fail and be reported, not kill us.
  signal(SIGXFSZ, SIG_IGN);
}

int usable_processors() {
#if SELVMEND_HAVE_SCHED_GETAFFINITY
  // The affinity mask, which taskset and container limits narrow.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
#if SELVMEND_HAVE_SC_NPROCESSORS_ONLN
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 && online < 4096 ? static_cast<int>(online) : 1;
#else
  return 1;
#endif
}
