/* Constants that turn division by a run-time constant into a multiply and two shifts. */
#include <vorex/bug.h>
#include <vorex/reciprocal_div.h>

/* Number of bits needed to hold d - 1, i.e. ceil(log2 d); 0 for d = 1. */
static unsigned int ceil_log2(u32 d)
{
	return d > 1 ? 32 - __builtin_clz(d - 1) : 0;
}

struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;
	unsigned int l = ceil_log2(d);
	u64 m = ((1ULL << 32) * ((1ULL << l) - d));

	m /= d;
	++m;
	R.m = (u32)m;
	R.sh1 = l < 1 ? l : 1;
	R.sh2 = l > 1 ? l - 1 : 0;
	return R;
}

struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R;
	u32 l, s, post_shift;
	u64 mhigh, mlow;

	l = ceil_log2(d);
	/*
	 * Divisors above 2^31 would need 2^64 below: unsupported, the caller
	 * handles them. Compute with one bit less so the shifts stay defined.
	 */
	WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d, "reciprocal_value_adv");
	s = l == 32 ? 31 : l;

	post_shift = s;
	mlow = (1ULL << (32 + s)) / d;
	mhigh = ((1ULL << (32 + s)) + (1ULL << (32 + s - prec))) / d;

	for (; post_shift > 0; post_shift--) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;

		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
	}

	R.m = (u32)mhigh;
	R.sh = post_shift;
	R.exp = l;
	R.is_wide_m = mhigh > 0xffffffffULL;
	return R;
}
