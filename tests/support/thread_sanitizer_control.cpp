// SPDX-License-Identifier: MIT
// A planted data race: two threads add to one plain counter with no lock.
// Built with ThreadSanitizer, it must be reported and end with a failure;
// a build in which it passes does not look for races.
#include <cstdio>
#include <thread>

namespace {

long counter;

void add_many() {
  for (int i = 0; i < 100000; i++) counter = counter + 1;
}

}  // namespace

int main() {
  std::thread one(add_many), two(add_many);
  one.join();
  two.join();
  printf("%ld\n", counter);
  return 0;
}
