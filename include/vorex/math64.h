/* 64-bit division helpers. */
#pragma once

#include <vorex/types.h>

/* Quotient by repeated subtraction: cheap when the quotient is known to be small. */
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
