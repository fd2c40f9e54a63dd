/* Random bytes before the random generator exists. */
#include <vorex/compiler.h>
#include <vorex/random.h>
#include <vorex/types.h>

/*
 * Seam until the random generator exists: a generator that replaces this
 * weak definition takes over. Until then the bytes come from the time-stamp
 * counter stirred through a 64-bit mixer -- unpredictable enough to keep
 * identifiers apart, not fit for secrets.
 */
__weak void get_random_bytes(void *buf, size_t len)
{
	static u64 state;
	u8 *p = static_cast<u8 *>(buf);

	while (len) {
		u64 z = __atomic_add_fetch(&state, 0x9e3779b97f4a7c15ULL ^ __builtin_ia32_rdtsc(), __ATOMIC_RELAXED);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
		z ^= z >> 31;
		for (int i = 0; i < 8 && len; i++, len--, z >>= 8)
			*p++ = (u8)z;
	}
}

/* Seam until the entropy pool exists: interrupt arrivals are not mixed in. */
__weak void add_interrupt_randomness(int irq) {}
