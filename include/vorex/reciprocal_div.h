/*
 * Division by a run-time constant through a precomputed multiplier and
 * shifts: reciprocal_value(d) once, reciprocal_divide(a, R) per use.
 */
#pragma once

#include <vorex/types.h>

struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

struct reciprocal_value reciprocal_value(u32 d);

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = (u32)(((u64)a * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}

/* For dividends of at most prec significant bits; d must not exceed 2^31. */
struct reciprocal_value_adv {
	u32 m;
	u8 sh, exp;
	bool is_wide_m;
};

struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);
