/*
 * Bitmap operations for the general (non-constant or multi-word) case.
 * Tail bits beyond nbits are undefined on input; queries mask them off.
 */
#include <vorex/bitmap.h>
#include <vorex/bug.h>
#include <vorex/slab.h>

static inline unsigned int last_word(unsigned int nbits)
{
	return nbits / BITS_PER_LONG;
}

extern "C" bool __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] != bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] ^ bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

extern "C" bool __bitmap_or_equal(const unsigned long *bitmap1, const unsigned long *bitmap2,
				  const unsigned long *bitmap3, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if ((bitmap1[k] | bitmap2[k]) != bitmap3[k])
			return false;
	if (!(bits % BITS_PER_LONG))
		return true;
	return !(((bitmap1[k] | bitmap2[k]) ^ bitmap3[k]) & BITMAP_LAST_WORD_MASK(bits));
}

extern "C" void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int bits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(bits); ++k)
		dst[k] = ~src[k];
}

/* Vacated high bits are zero; the source's tail bits are ignored. */
extern "C" void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
				     unsigned int nbits)
{
	unsigned int k, lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	for (k = 0; off + k < lim; ++k) {
		unsigned long upper, lower;

		/* The upper word's contribution, if there is one. */
		if (!rem || off + k + 1 >= lim) {
			upper = 0;
		} else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= (BITS_PER_LONG - rem);
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	/* A shift beyond the bitmap leaves nothing. */
	for (k = off < lim ? lim - off : 0; k < lim; k++)
		dst[k] = 0;
}

/* Vacated low bits are zero; the result's tail bits are undefined. */
extern "C" void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
				    unsigned int nbits)
{
	int k;
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;

	for (k = (int)lim - (int)off - 1; k >= 0; --k) {
		unsigned long upper, lower;

		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		else
			lower = 0;
		upper = src[k] << rem;
		dst[k + off] = lower | upper;
	}
	for (unsigned int z = 0; z < off && z < lim; z++)
		dst[z] = 0;
}

/*
 * Removes bits first .. first + cut - 1, moving the higher bits down by cut.
 * One bit per pass over the words from first's word upwards.
 */
extern "C" void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
			   unsigned int nbits)
{
	unsigned int len = BITS_TO_LONGS(nbits);
	unsigned long keep = 0, carry;
	unsigned int i;

	if (first % BITS_PER_LONG)
		keep = src[first / BITS_PER_LONG] & (~0UL >> (BITS_PER_LONG - first % BITS_PER_LONG));

	/* Overlapping copy. */
	if (dst < src) {
		for (i = 0; i < len; i++)
			dst[i] = src[i];
	} else if (dst > src) {
		for (i = len; i-- > 0;)
			dst[i] = src[i];
	}

	while (cut--) {
		for (i = first / BITS_PER_LONG; i < len; i++) {
			carry = i < len - 1 ? dst[i + 1] & 1UL : 0;
			dst[i] = (dst[i] >> 1) | (carry << (BITS_PER_LONG - 1));
		}
	}

	dst[first / BITS_PER_LONG] &= ~0UL << (first % BITS_PER_LONG);
	dst[first / BITS_PER_LONG] |= keep;
}

extern "C" bool __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
			     unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

extern "C" void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
			    unsigned int bits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(bits); k++)
		dst[k] = bitmap1[k] | bitmap2[k];
}

extern "C" void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
			     unsigned int bits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(bits); k++)
		dst[k] = bitmap1[k] ^ bitmap2[k];
}

extern "C" bool __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
				unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

extern "C" void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
				 const unsigned long *mask, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = (old[k] & ~mask[k]) | (new_[k] & mask[k]);
}

extern "C" bool __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & bitmap2[k])
			return true;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return true;
	return false;
}

extern "C" bool __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & ~bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & ~bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

/* Population count of FETCH(k) over bits, the last word masked. */
template <typename Fetch>
static __always_inline unsigned int bitmap_weight_of(Fetch fetch, unsigned int bits)
{
	unsigned int k, w = 0;

	for (k = 0; k < bits / BITS_PER_LONG; k++)
		w += hweight_long(fetch(k));
	if (bits % BITS_PER_LONG)
		w += hweight_long(fetch(k) & BITMAP_LAST_WORD_MASK(bits));
	return w;
}

extern "C" unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int bits)
{
	return bitmap_weight_of([=](unsigned int k) { return bitmap[k]; }, bits);
}

extern "C" unsigned int __bitmap_weight_and(const unsigned long *bitmap1, const unsigned long *bitmap2,
					    unsigned int bits)
{
	return bitmap_weight_of([=](unsigned int k) { return bitmap1[k] & bitmap2[k]; }, bits);
}

extern "C" unsigned int __bitmap_weight_andnot(const unsigned long *bitmap1, const unsigned long *bitmap2,
					       unsigned int bits)
{
	return bitmap_weight_of([=](unsigned int k) { return bitmap1[k] & ~bitmap2[k]; }, bits);
}

/* Sets exactly bits start .. start + len - 1. */
extern "C" void __bitmap_set(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_set = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_set >= 0) {
		*p |= mask_to_set;
		len -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (len) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask_to_set;
	}
}

extern "C" void __bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_clear = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_clear >= 0) {
		*p &= ~mask_to_clear;
		len -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (len) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask_to_clear;
	}
}

/*
 * First run of nr clear bits at or after start whose index plus align_offset
 * is a multiple of align_mask + 1. A result above size - nr means none.
 */
extern "C" unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size,
							unsigned long start, unsigned int nr,
							unsigned long align_mask, unsigned long align_offset)
{
	unsigned long index, end, i;

	while (true) {
		index = find_next_zero_bit(map, size, start);

		/* Align the index (relative to align_offset). */
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;

		end = index + nr;
		if (end > size)
			return end;
		i = find_next_bit(map, end, index);
		if (i < end) {
			start = i + 1;
			continue;
		}
		return index;
	}
}

/* Number of set bits below pos, or -1 when pos is out of range or clear. */
extern "C" int bitmap_pos_to_ord(const unsigned long *buf, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, buf))
		return -1;
	return bitmap_weight(buf, pos);
}

/*
 * Maps each set bit of src through old -> new: the n-th set bit of old goes
 * to the (n mod weight(new))-th set bit of new; bits not in old, or an empty
 * new, map to themselves.
 */
extern "C" void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
			     const unsigned long *new_, unsigned int nbits)
{
	unsigned int oldbit, w;

	if (dst == src)
		return;
	bitmap_zero(dst, nbits);

	w = bitmap_weight(new_, nbits);
	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_pos_to_ord(old, oldbit, nbits);

		if (n < 0 || w == 0)
			__set_bit(oldbit, dst);
		else
			__set_bit(find_nth_bit(new_, nbits, n % w), dst);
	}
}

extern "C" int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits)
{
	int w = bitmap_weight(new_, bits);
	int n = bitmap_pos_to_ord(old, oldbit, bits);

	if (n < 0 || w == 0)
		return oldbit;
	return find_nth_bit(new_, bits, n % w);
}

/* Element 2k is the low half of word k, element 2k + 1 the high half. */
extern "C" void bitmap_from_arr32(unsigned long *bitmap, const u32 *buf, unsigned int nbits)
{
	unsigned int i, halfwords = BITS_TO_U32(nbits);

	for (i = 0; i < halfwords; i++) {
		bitmap[i / 2] = (unsigned long)buf[i];
		if (++i < halfwords)
			bitmap[i / 2] |= ((unsigned long)buf[i]) << 32;
	}

	if (nbits % BITS_PER_LONG)
		bitmap[last_word(nbits)] &= BITMAP_LAST_WORD_MASK(nbits);
}

extern "C" void bitmap_to_arr32(u32 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	unsigned int i, halfwords = BITS_TO_U32(nbits);

	for (i = 0; i < halfwords; i++) {
		buf[i] = (u32)(bitmap[i / 2] & 0xffffffffUL);
		if (++i < halfwords)
			buf[i] = (u32)(bitmap[i / 2] >> 32);
	}

	if (nbits % 32)
		buf[halfwords - 1] &= (u32)GENMASK(nbits % 32 - 1, 0);
}

/* Set bits in a byte range: leading bytes, whole words, trailing bytes. */
extern "C" size_t memweight(const void *ptr, size_t bytes)
{
	size_t ret = 0;
	size_t longs;
	const unsigned char *bitmap = static_cast<const unsigned char *>(ptr);

	for (; bytes > 0 && reinterpret_cast<unsigned long>(bitmap) % sizeof(long); bytes--, bitmap++)
		ret += hweight8(*bitmap);

	longs = bytes / sizeof(long);
	if (longs) {
		/* The bit count must fit a signed 32-bit integer. */
		BUG_ON(longs >= (size_t)__INT_MAX__ / BITS_PER_LONG);
		ret += bitmap_weight(reinterpret_cast<const unsigned long *>(bitmap), longs * BITS_PER_LONG);
		bytes -= longs * sizeof(long);
		bitmap += longs * sizeof(long);
	}

	for (; bytes > 0; bytes--, bitmap++)
		ret += hweight8(*bitmap);

	return ret;
}

/*
 * Allocation. There is no per-node allocator yet, so the _node forms take
 * memory from the general allocator whatever the node.
 */
extern "C" unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return static_cast<unsigned long *>(kmalloc_array(BITS_TO_LONGS(nbits), sizeof(unsigned long), flags));
}

extern "C" unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

extern "C" unsigned long *bitmap_alloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return bitmap_alloc(nbits, flags);
}

extern "C" unsigned long *bitmap_zalloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

extern "C" void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}
