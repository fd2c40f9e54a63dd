/*
 * Bit searching, word by word: the first word is masked below the start
 * bit, the last above the size; nothing found yields the size.
 */
#include <vorex/bitmap.h>
#include <vorex/find.h>
#include <vorex/minmax.h>
#include <vorex/random.h>

/* Searches the word expression FETCH(idx) from bit 0. */
template <typename Fetch>
static __always_inline unsigned long find_first(Fetch fetch, unsigned long sz)
{
	unsigned long idx, val;

	for (idx = 0; idx * BITS_PER_LONG < sz; idx++) {
		val = fetch(idx);
		if (val) {
			sz = min(idx * BITS_PER_LONG + __ffs(val), sz);
			break;
		}
	}
	return sz;
}

/* Searches FETCH(idx) from bit start. */
template <typename Fetch>
static __always_inline unsigned long find_next(Fetch fetch, unsigned long sz, unsigned long start)
{
	unsigned long mask, idx, tmp;

	if (unlikely(start >= sz))
		return sz;

	mask = BITMAP_FIRST_WORD_MASK(start);
	idx = start / BITS_PER_LONG;
	for (tmp = fetch(idx) & mask; !tmp; tmp = fetch(idx)) {
		if ((idx + 1) * BITS_PER_LONG >= sz)
			return sz;
		idx++;
	}
	return min(idx * BITS_PER_LONG + __ffs(tmp), sz);
}

/* The n-th set bit (from 0) of FETCH over sz bits. */
template <typename Fetch>
static __always_inline unsigned long find_nth(Fetch fetch, unsigned long sz, unsigned long num)
{
	unsigned long idx, w, tmp;

	for (idx = 0; (idx + 1) * BITS_PER_LONG <= sz; idx++) {
		tmp = fetch(idx);
		w = hweight_long(tmp);
		if (w > num)
			goto found;
		num -= w;
	}

	if (sz % BITS_PER_LONG) {
		tmp = fetch(idx) & BITMAP_LAST_WORD_MASK(sz);
		w = hweight_long(tmp);
		if (w > num)
			goto found;
	}
	return sz;

found:
	/* Drop the lowest set bit num times; the next one is the answer. */
	while (num--)
		tmp &= tmp - 1;
	return idx * BITS_PER_LONG + __ffs(tmp);
}

extern "C" unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr[i]; }, size);
}

extern "C" unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					     unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & addr2[i]; }, size);
}

extern "C" unsigned long _find_first_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
						unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, size);
}

extern "C" unsigned long _find_first_and_and_bit(const unsigned long *addr1, const unsigned long *addr2,
						 const unsigned long *addr3, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & addr2[i] & addr3[i]; }, size);
}

extern "C" unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return ~addr[i]; }, size);
}

extern "C" unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr[i]; }, size, n);
}

extern "C" unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					    unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & addr2[i]; }, size, n);
}

extern "C" unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
					       unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, size, n);
}

extern "C" unsigned long __find_nth_and_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
						   const unsigned long *addr3, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & addr2[i] & ~addr3[i]; }, size, n);
}

extern "C" unsigned long _find_next_bit(const unsigned long *addr, unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr[i]; }, nbits, start);
}

extern "C" unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					    unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & addr2[i]; }, nbits, start);
}

extern "C" unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
					       unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, nbits, start);
}

extern "C" unsigned long _find_next_or_bit(const unsigned long *addr1, const unsigned long *addr2,
					   unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] | addr2[i]; }, nbits, start);
}

extern "C" unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return ~addr[i]; }, nbits, start);
}

extern "C" unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (size) {
		unsigned long val = BITMAP_LAST_WORD_MASK(size);
		unsigned long idx = (size - 1) / BITS_PER_LONG;

		do {
			val &= addr[idx];
			if (val)
				return idx * BITS_PER_LONG + __fls(val);
			val = ~0UL;
		} while (idx--);
	}
	return size;
}

extern "C" unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
					  unsigned long offset)
{
	offset = find_next_bit(addr, size, offset);
	if (offset == size)
		return size;

	offset &= ~7UL;
	*clump = bitmap_get_value8(addr, offset);
	return offset;
}

/*
 * Stand-in until the random generator exists: a xorshift sequence, reduced
 * by multiply-shift. The generator's own definition replaces it.
 */
extern "C" __weak u32 __get_random_u32_below(u32 ceil)
{
	static u64 state = 0x9e3779b97f4a7c15ULL;
	u64 x = __atomic_load_n(&state, __ATOMIC_RELAXED);

	x ^= x << 13;
	x ^= x >> 7;
	x ^= x << 17;
	__atomic_store_n(&state, x, __ATOMIC_RELAXED);
	return (u32)(((x >> 32) * (u64)ceil) >> 32);
}

/* A uniformly chosen set bit, or size when there is none. */
extern "C" unsigned long find_random_bit(const unsigned long *addr, unsigned long size)
{
	unsigned long w = bitmap_weight(addr, size);

	switch (w) {
	case 0:
		return size;
	case 1:
		return find_first_bit(addr, size);
	default:
		return find_nth_bit(addr, size, __get_random_u32_below(w));
	}
}
