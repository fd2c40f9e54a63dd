/* 64-bit division by repeated subtraction, for quotients known to be small. */
#include <vorex/math64.h>

u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;

	while (dividend >= divisor) {
		/* Keeps the compiler from turning the loop into a real division. */
		asm("" : "+rm"(dividend));
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}
