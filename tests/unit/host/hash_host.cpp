// Boot-time hash tables for tests that do not link mm/mm_init.cpp (weak: a
// linked definition wins): the entry count within the limits, rounded up to
// a power of two, zeroed, from calloc.
#include <cstdlib>

#include <vorex/memblock.h>

__attribute__((weak)) void *alloc_large_system_hash(const char *, unsigned long bucketsize,
						    unsigned long numentries, int, int, unsigned int *hash_shift,
						    unsigned int *hash_mask, unsigned long low_limit,
						    unsigned long high_limit)
{
	unsigned int log2qty = 0;

	if (numentries < low_limit)
		numentries = low_limit;
	if (high_limit && numentries > high_limit)
		numentries = high_limit;
	while ((1UL << log2qty) < numentries)
		log2qty++;
	void *table = calloc(1UL << log2qty, bucketsize);
	if (!table)
		abort();
	if (hash_shift)
		*hash_shift = log2qty;
	if (hash_mask)
		*hash_mask = (1U << log2qty) - 1;
	return table;
}
