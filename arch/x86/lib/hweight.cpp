// Population counts for the compiler's __builtin_popcount* when the CPU's
// POPCNT instruction is not assumed: the bit-parallel sum.
#include <vorex/compiler.h>

extern "C" int __popcountdi2(unsigned long w)
{
	w -= (w >> 1) & 0x5555555555555555UL;
	w = (w & 0x3333333333333333UL) + ((w >> 2) & 0x3333333333333333UL);
	w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fUL;
	return (int)((w * 0x0101010101010101UL) >> 56);
}
