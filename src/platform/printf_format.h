// SPDX-License-Identifier: MIT
// The format attribute under which the compiler checks printf-style calls
// as this system's C library formats them.
#pragma once

// MinGW's C library formats as C99 says, not as its printf attribute does.
#ifdef __MINGW32__
#define SELVMEND_PRINTF __gnu_printf__
#else
#define SELVMEND_PRINTF __printf__
#endif
