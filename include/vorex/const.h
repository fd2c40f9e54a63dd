/* Constant helpers: bits, masks, alignment and array sizes. */
#pragma once

#include <cstddef>

#define _AC(x, y) (x##y)
#define _UL(x) (_AC(x, UL))
#define _ULL(x) (_AC(x, ULL))

#define BIT(nr) (1UL << (nr))
#define BIT_ULL(nr) (1ULL << (nr))
#define BITS_PER_BYTE 8
#define BITS_PER_LONG 64
#define BITS_PER_LONG_LONG 64
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)

/* Contiguous mask from bit l up to bit h, both included. */
#define GENMASK(h, l) ((~0UL << (l)) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
#define GENMASK_ULL(h, l) ((~0ULL << (l)) & (~0ULL >> (BITS_PER_LONG_LONG - 1 - (h))))

#define __ALIGN_KERNEL_MASK(x, mask) (((x) + (mask)) & ~(mask))
#define ALIGN(x, a) __ALIGN_KERNEL_MASK(x, (decltype(x))(a) - 1)
#define ALIGN_DOWN(x, a) ((x) & ~((decltype(x))(a) - 1))
#define IS_ALIGNED(x, a) (((x) & ((decltype(x))(a) - 1)) == 0)
#define PTR_ALIGN(p, a) ((decltype(p))ALIGN((unsigned long)(p), (a)))

#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))

template <typename T, std::size_t N>
constexpr std::size_t ARRAY_SIZE(const T (&)[N])
{
	return N;
}

#define SZ_1K 0x00000400
#define SZ_4K 0x00001000
#define SZ_64K 0x00010000
#define SZ_1M 0x00100000
#define SZ_2M 0x00200000
#define SZ_1G 0x40000000
