/*
 * Machine-check-safe copies: pick the engine that can recover on this CPU
 * and report the bytes not copied.
 */
#include <vorex/string.h>
#include <vorex/uaccess.h>

/* Set at boot on CPUs whose fast string copies cannot recover from a machine check. */
static bool copy_mc_fragile_key;

void enable_copy_mc_fragile(void)
{
	copy_mc_fragile_key = true;
}

/*
 * Seam: the CPU feature words are not there yet, so enhanced REP
 * MOVSB/STOSB is taken as absent and the baseline choices apply.
 */
static inline bool cpu_has_erms(void)
{
	return false;
}

/*
 * Seam: supervisor-mode access prevention is not enabled yet, so user
 * memory needs no STAC/CLAC bracket (the instructions would fault on CPUs
 * without the feature until alternatives patch them in).
 */
static inline void copy_mc_user_begin(void) {}
static inline void copy_mc_user_end(void) {}

/* After a word store failed: byte by byte up to the first failing byte. */
extern "C" unsigned long copy_mc_fragile_handle_tail(char *to, char *from, unsigned int len)
{
	for (; len; --len, to++, from++) {
		unsigned long rem = copy_mc_fragile(to, from, 1);
		if (rem)
			break;
	}
	return len;
}

unsigned long copy_mc_to_kernel(void *dst, const void *src, unsigned int len)
{
	if (copy_mc_fragile_key)
		return copy_mc_fragile(dst, src, len);
	if (cpu_has_erms())
		return copy_mc_enhanced_fast_string(dst, src, len);
	memcpy(dst, src, len);
	return 0;
}

unsigned long copy_mc_to_user(void __user *dst, const void *src, unsigned int len)
{
	unsigned long ret;

	if (copy_mc_fragile_key) {
		copy_mc_user_begin();
		ret = copy_mc_fragile(dst, src, len);
		copy_mc_user_end();
		return ret;
	}
	if (cpu_has_erms()) {
		copy_mc_user_begin();
		ret = copy_mc_enhanced_fast_string(dst, src, len);
		copy_mc_user_end();
		return ret;
	}
	return copy_to_user(dst, src, len);
}
