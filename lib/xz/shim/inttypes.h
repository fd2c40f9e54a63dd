/* Freestanding stand-in: the fixed-width types and the format macros liblzma uses. */
#pragma once

#include <stdint.h>

#define PRIu32 "u"
#define PRIx32 "x"
#define PRIX32 "X"
#define PRIu64 "lu"
#define PRIx64 "lx"
#define PRIX64 "lX"
