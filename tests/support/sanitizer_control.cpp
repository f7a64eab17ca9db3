// SPDX-License-Identifier: MIT
// Planted faults, one for each sanitizer, which a build with that sanitizer
// must report in its own words (tests/controls/sanitizers reads them):
// `heap-overflow` writes one byte past a block from the heap, `signed-overflow`
// adds past the largest int, `data-race` has two threads add to one plain
// counter with no lock. Built without the sanitizer, each runs on unnoticed.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Read through volatile, so that no fault is worked out while compiling.
volatile int eight = 8;
volatile int largest = INT_MAX;

long counter;

void add_many() {
  for (int i = 0; i < 100000; i++) counter = counter + 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *fault = argc == 2 ? argv[1] : "";
  if (strcmp(fault, "heap-overflow") == 0) {
    auto *block = static_cast<char *>(malloc(static_cast<size_t>(eight)));
    if (block == nullptr) return 2;
    block[eight] = 1;
    printf("%d\n", block[0]);
    free(block);
  } else if (strcmp(fault, "signed-overflow") == 0) {
    int sum = largest;
    sum += eight;
    printf("%d\n", sum);
  } else if (strcmp(fault, "data-race") == 0) {
    std::thread one(add_many), two(add_many);
    one.join();
    two.join();
    printf("%ld\n", counter);
  } else {
    fprintf(stderr, "usage: sanitizer_control heap-overflow|signed-overflow|data-race\n");
    return 2;
  }
  return 0;
}
