# SPDX-License-Identifier: MIT
# The split scan counts its bytes in a 64-bit atomic. Where the processor
# has no 64-bit atomic instructions (ARMv5, 32-bit MIPS), GCC calls the
# library libatomic for it, which is linked only where a program that uses
# one does not link without it.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
set(selvmend_atomic_probe "
#include <atomic>
#include <cstdint>
std::atomic<std::uint64_t> count;
int main() {
  count.fetch_add(1);
  count.store(count.load() + 1);
  return static_cast<int>(count.load());
}")
cmake_push_check_state(RESET)
# With the threads library: 64-bit atomics are used beside it.
set(CMAKE_REQUIRED_LIBRARIES Threads::Threads)
check_cxx_source_compiles("${selvmend_atomic_probe}" SELVMEND_ATOMICS_BUILT_IN)
if(NOT SELVMEND_ATOMICS_BUILT_IN)
  list(APPEND CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${selvmend_atomic_probe}" SELVMEND_ATOMICS_IN_LIBATOMIC)
  if(NOT SELVMEND_ATOMICS_IN_LIBATOMIC)
    message(FATAL_ERROR "64-bit atomics link neither on their own nor with libatomic")
  endif()
endif()
cmake_pop_check_state()
