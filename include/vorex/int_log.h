/* Fixed-point logarithms: results carry 24 fractional bits. */
#pragma once

#include <vorex/types.h>

unsigned int intlog2(u32 value);
unsigned int intlog10(u32 value);
