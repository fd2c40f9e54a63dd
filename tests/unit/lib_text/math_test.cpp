// Integer math helpers: exact edge values, and the reciprocal and rational
// routines against real division over random inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>
#include <random>

#include "host_shim.h"

#include <vorex/gcd.h>
#include <vorex/int_log.h>
#include <vorex/int_sqrt.h>
#include <vorex/lcm.h>
#include <vorex/math64.h>
#include <vorex/rational.h>
#include <vorex/reciprocal_div.h>

namespace {

TEST(IntMath, GcdLcm)
{
	struct { unsigned long a, b, gcd, lcm; } cases[] = {
		{0, 0, 0, 0}, {0, 12, 12, 0}, {12, 0, 12, 0}, {12, 18, 6, 36}, {1UL << 63, 1UL << 62, 1UL << 62, 1UL << 63},
		{17, 5, 1, 85}, {48, 48, 48, 48}, {1, ~0UL, 1, ~0UL}, {4, 6, 2, 12},
	};
	for (auto &c : cases) {
		EXPECT_EQ(gcd(c.a, c.b), c.gcd) << c.a << "," << c.b;
		EXPECT_EQ(lcm(c.a, c.b), c.lcm) << c.a << "," << c.b;
	}
	std::mt19937_64 rng(1);
	for (int i = 0; i < 20000; i++) {
		unsigned long a = rng() >> (rng() % 64), b = rng() >> (rng() % 64);
		EXPECT_EQ(gcd(a, b), std::gcd(a, b)) << a << "," << b;
	}
	EXPECT_EQ(lcm_not_zero(0, 6), 6UL);
	EXPECT_EQ(lcm_not_zero(5, 0), 5UL);
	EXPECT_EQ(lcm_not_zero(0, 0), 0UL);
}

TEST(IntMath, SqrtAndPow)
{
	EXPECT_EQ(int_sqrt(0), 0UL);
	EXPECT_EQ(int_sqrt(1), 1UL);
	EXPECT_EQ(int_sqrt(3), 1UL);
	EXPECT_EQ(int_sqrt(4), 2UL);
	EXPECT_EQ(int_sqrt(~0UL), 0xffffffffUL);
	std::mt19937_64 rng(2);
	for (int i = 0; i < 20000; i++) {
		unsigned long x = rng() >> (rng() % 64);
		unsigned long r = int_sqrt(x);
		ASSERT_LE((unsigned __int128)r * r, x);
		ASSERT_GT((unsigned __int128)(r + 1) * (r + 1), x);
	}
	EXPECT_EQ(int_pow(0, 0), 1ULL);
	EXPECT_EQ(int_pow(3, 4), 81ULL);
	EXPECT_EQ(int_pow(2, 64), 0ULL);
	EXPECT_EQ(int_pow(10, 19), 10000000000000000000ULL);
	EXPECT_EQ(int_pow(7, 0), 1ULL);
}

TEST(IntMath, Logarithms)
{
	EXPECT_EQ(intlog2(1), 0U);
	for (unsigned k = 0; k < 32; k++)
		EXPECT_EQ(intlog2(1U << k), k << 24);
	// 3 = 2 * 1.5: table entry 128 exactly, no interpolation.
	EXPECT_EQ(intlog2(3), (1U << 24) + 256 * 0x95c0U);
	EXPECT_EQ(intlog10(1000), (3U << 24) + 27);

	// Within a small error of the real logarithm everywhere, including the
	// top of the table where the neighbour wraps to entry 0.
	std::mt19937 rng(3);
	for (int i = 0; i < 20000; i++) {
		u32 v = rng() >> (rng() % 32);
		if (!v)
			continue;
		double want = std::log2((double)v) * (1 << 24);
		ASSERT_NEAR((double)intlog2(v), want, 2e-4 * (1 << 24)) << v;
	}
	EXPECT_NEAR((double)intlog2(0xffffffffU), 32.0 * (1 << 24), 2e-4 * (1 << 24));

	int w = host_warn_count();
	EXPECT_EQ(intlog2(0), 0U);
	EXPECT_EQ(intlog10(0), 0U);
	EXPECT_EQ(host_warn_count(), w + 2);
}

TEST(IntMath, ReciprocalDividesExactly)
{
	struct reciprocal_value r1 = reciprocal_value(1);
	EXPECT_EQ(r1.m, 1U);
	EXPECT_EQ(r1.sh1, 0);
	EXPECT_EQ(r1.sh2, 0);
	struct reciprocal_value r7 = reciprocal_value(7);
	EXPECT_EQ(r7.m, (u32)((1ULL << 32) / 7 + 1));
	EXPECT_EQ(r7.sh1, 1);
	EXPECT_EQ(r7.sh2, 2);

	std::mt19937 rng(4);
	std::vector<u32> divisors = {1, 2, 3, 7, 10, 641, 0x7fffffff, 0x80000000U, 0x80000001U, 0xffffffffU};
	for (int i = 0; i < 200; i++)
		divisors.push_back((rng() >> (rng() % 32)) | 1);
	for (u32 d : divisors) {
		struct reciprocal_value r = reciprocal_value(d);
		for (u32 a : {0U, 1U, d - 1, d, d + 1, 0xffffffffU, 0xfffffffeU})
			ASSERT_EQ(reciprocal_divide(a, r), a / d) << a << "/" << d;
		for (int j = 0; j < 500; j++) {
			u32 a = rng();
			ASSERT_EQ(reciprocal_divide(a, r), a / d) << a << "/" << d;
		}
	}
}

TEST(IntMath, ReciprocalAdvDividesWithinPrecision)
{
	std::mt19937 rng(5);
	for (int i = 0; i < 300; i++) {
		u32 d = (rng() >> (rng() % 31 + 1)) | 1;
		if (d > 0x80000000U)
			continue;
		struct reciprocal_value_adv r = reciprocal_value_adv(d, 32);
		unsigned l = d > 1 ? 32 - __builtin_clz(d - 1) : 0;
		EXPECT_EQ(r.exp, l);
		for (int j = 0; j < 300; j++) {
			u32 a = rng();
			u32 q;
			if (r.is_wide_m) {
				// Quotient with the 33-bit multiplier, as callers compute it.
				u64 m = (1ULL << 32) | r.m;
				q = (u32)(((unsigned __int128)a * m >> 32) >> r.sh);
			} else {
				q = (u32)(((u64)a * r.m >> 32) >> r.sh);
			}
			ASSERT_EQ(q, a / d) << a << "/" << d;
		}
	}
	int w = host_warn_count();
	reciprocal_value_adv(0x80000001U, 32);
	EXPECT_EQ(host_warn_count(), w + 1);
}

TEST(IntMath, RationalBestApproximation)
{
	unsigned long n, d;
	rational_best_approximation(31415, 10000, 255, 255, &n, &d);
	EXPECT_EQ(n, 245UL);
	EXPECT_EQ(d, 78UL);
	rational_best_approximation(5, 0, 100, 100, &n, &d);
	EXPECT_EQ(n, 1UL);
	EXPECT_EQ(d, 0UL);
	rational_best_approximation(0, 7, 100, 100, &n, &d);
	EXPECT_EQ(n, 0UL);
	EXPECT_EQ(d, 1UL);
	rational_best_approximation(3, 4, 100, 100, &n, &d);
	EXPECT_EQ(n, 3UL);
	EXPECT_EQ(d, 4UL);

	// Against brute force: no fraction within the bounds is closer.
	std::mt19937 rng(6);
	for (int i = 0; i < 300; i++) {
		unsigned long gn = rng() % 100000 + 1, gd = rng() % 100000 + 1;
		unsigned long mn = rng() % 60 + 1, md = rng() % 60 + 1;
		rational_best_approximation(gn, gd, mn, md, &n, &d);
		ASSERT_LE(n, mn);
		ASSERT_LE(d, md);
		ASSERT_GT(d, 0UL);
		// |n/d - gn/gd| compared exactly as |n*gd - gn*d| / (d*gd).
		auto err = [&](unsigned long a, unsigned long b) {
			long double v = (long double)a / b - (long double)gn / gd;
			return v < 0 ? -v : v;
		};
		long double best = err(n, d);
		for (unsigned long bd = 1; bd <= md; bd++)
			for (unsigned long bn = 0; bn <= mn; bn++)
				ASSERT_GE(err(bn, bd) + 1e-12L, best) << gn << "/" << gd << " bounds " << mn << "," << md
								   << " got " << n << "/" << d << " but " << bn << "/" << bd;
	}
}

TEST(IntMath, IterDiv)
{
	u64 rem;
	EXPECT_EQ(iter_div_u64_rem(25, 10, &rem), 2U);
	EXPECT_EQ(rem, 5ULL);
	EXPECT_EQ(iter_div_u64_rem(3, 10, &rem), 0U);
	EXPECT_EQ(rem, 3ULL);
	EXPECT_EQ(iter_div_u64_rem(3999999999ULL, 1000000000U, &rem), 3U);
	EXPECT_EQ(rem, 999999999ULL);
}

} // namespace
