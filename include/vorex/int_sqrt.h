/* Integer square root and power. */
#pragma once

#include <vorex/types.h>

unsigned long int_sqrt(unsigned long x);
u64 int_pow(u64 base, unsigned int exp);
