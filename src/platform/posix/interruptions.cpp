// SPDX-License-Identifier: MIT
// Interruptions on a POSIX system: the handler removes the output being
// written, wipes the status line and ends the process by the same signal.
// It does only what is safe in a signal handler: lstat, unlink, write,
// sigaction, raise, sigprocmask and _exit, on state it reads whole.
#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

const int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Longer than any name or status line the tool builds.
constexpr size_t NAME_ROOM = 4096;
constexpr size_t WIPE_ROOM = 4096;

// The file to remove: its name, and what it was when it was created, so
// that a file put at the name since is told apart from it. `armed` is
// set last and cleared first, so the handler never sees half a record.
volatile sig_atomic_t armed;
char armed_name[NAME_ROOM];
dev_t armed_device;
ino_t armed_inode;

// Changed only with the signals blocked, so the handler reads both at once.
char wipe_bytes[WIPE_ROOM];
size_t wipe_size;

sigset_t caught_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : CAUGHT) sigaddset(&set, signal);
  return set;
}

void on_interruption(int signal) {
  if (armed != 0) {
    struct stat found;
    if (lstat(armed_name, &found) == 0 && found.st_dev == armed_device &&
        found.st_ino == armed_inode)
      unlink(armed_name);
  }
  for (size_t done = 0; done < wipe_size;) {
    ssize_t written = write(STDERR_FILENO, wipe_bytes + done, wipe_size - done);
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  // Killed by the signal itself, as the shell should see it: the default
  // action, the signal raised again, and let through once this returns...
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  raise(signal);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  // ...which it never does.
  _exit(128 + signal);
}

}  // namespace

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = on_interruption;
  // One interruption is handled at a time; a second one waits for good.
  action.sa_mask = caught_set();
  for (int signal : CAUGHT) {
    struct sigaction before;
    // Ignored on purpose (nohup, a background job): it stays so.
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

// The calling thread's mask: threads it starts meanwhile inherit it.
void hold_interruptions() {
  sigset_t set = caught_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_interruptions() {
  sigset_t set = caught_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void remove_on_interruption(const char *name, int file) {
  keep_on_interruption();
  struct stat created;
  size_t length = strlen(name);
  if (length >= NAME_ROOM || fstat(file, &created) != 0) return;
  memcpy(armed_name, name, length + 1);
  armed_device = created.st_dev;
  armed_inode = created.st_ino;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  armed = 1;
}

void keep_on_interruption() {
  armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void wipe_on_interruption(const char *bytes, size_t size) {
  sigset_t set = caught_set(), before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  wipe_size = 0;
  if (size > 0 && size <= WIPE_ROOM) {
    memcpy(wipe_bytes, bytes, size);
    wipe_size = size;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
