// Bitmaps and bit searching against a plain bit-vector model.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "host_alloc.h"

#include <vorex/bitmap.h>
#include <vorex/errno.h>

namespace {

using bits = std::vector<bool>;

// A bitmap with random contents and random garbage in the tail bits.
struct bm {
	unsigned int n;
	std::vector<unsigned long> w;
	bm(unsigned int nbits, std::mt19937_64 &rng, int density = 50) : n(nbits), w(BITS_TO_LONGS(nbits) + 1)
	{
		for (auto &x : w) {
			x = 0;
			for (int b = 0; b < 64; b++)
				if ((int)(rng() % 100) < density)
					x |= 1UL << b;
		}
	}
	bool get(unsigned int i) const { return (w[i / 64] >> (i % 64)) & 1; }
	bits model() const
	{
		bits v(n);
		for (unsigned i = 0; i < n; i++)
			v[i] = get(i);
		return v;
	}
	unsigned long *p() { return w.data(); }
};

bits to_bits(const unsigned long *m, unsigned n)
{
	bits v(n);
	for (unsigned i = 0; i < n; i++)
		v[i] = (m[i / 64] >> (i % 64)) & 1;
	return v;
}

unsigned long naive_next(const bits &v, unsigned long start)
{
	for (unsigned long i = start; i < v.size(); i++)
		if (v[i])
			return i;
	return v.size();
}

unsigned long naive_nth(const bits &v, unsigned long n)
{
	for (unsigned long i = 0; i < v.size(); i++)
		if (v[i] && n-- == 0)
			return i;
	return v.size();
}

bits combine(const bits &a, const bits &b, int op)
{
	bits r(a.size());
	for (size_t i = 0; i < a.size(); i++)
		r[i] = op == 0 ? (a[i] && b[i]) : op == 1 ? (a[i] && !b[i]) : (a[i] || b[i]);
	return r;
}

bits negate(bits v)
{
	v.flip();
	return v;
}

// Sizes around the word boundaries, passed at run time so the out-of-line code runs.
const unsigned int sizes[] = {1, 2, 63, 64, 65, 127, 128, 129, 200};

} // namespace

TEST(FindBit, AllSearchesAgainstModel)
{
	std::mt19937_64 rng(5);
	for (unsigned int n : sizes) {
		for (int density : {0, 3, 50, 97, 100}) {
			bm a(n, rng, density), b(n, rng, 50), c(n, rng, 70);
			bits ma = a.model(), mb = b.model(), mc = c.model();
			volatile unsigned long vn = n;
			unsigned long sz = vn;

			for (unsigned long s = 0; s <= sz + 1; s++) {
				ASSERT_EQ(_find_next_bit(a.p(), sz, s), naive_next(ma, s)) << n << " " << s;
				ASSERT_EQ(_find_next_zero_bit(a.p(), sz, s), naive_next(negate(ma), s)) << n << " " << s;
				ASSERT_EQ(_find_next_and_bit(a.p(), b.p(), sz, s), naive_next(combine(ma, mb, 0), s));
				ASSERT_EQ(_find_next_andnot_bit(a.p(), b.p(), sz, s), naive_next(combine(ma, mb, 1), s));
				ASSERT_EQ(_find_next_or_bit(a.p(), b.p(), sz, s), naive_next(combine(ma, mb, 2), s));
			}
			EXPECT_EQ(_find_first_bit(a.p(), sz), naive_next(ma, 0));
			EXPECT_EQ(_find_first_zero_bit(a.p(), sz), naive_next(negate(ma), 0));
			EXPECT_EQ(_find_first_and_bit(a.p(), b.p(), sz), naive_next(combine(ma, mb, 0), 0));
			EXPECT_EQ(_find_first_andnot_bit(a.p(), b.p(), sz), naive_next(combine(ma, mb, 1), 0));
			EXPECT_EQ(_find_first_and_and_bit(a.p(), b.p(), c.p(), sz),
				  naive_next(combine(combine(ma, mb, 0), mc, 0), 0));

			unsigned long last = sz;
			for (unsigned long i = 0; i < sz; i++)
				if (ma[i])
					last = i;
			EXPECT_EQ(_find_last_bit(a.p(), sz), last) << n;

			for (unsigned long k = 0; k <= sz + 1; k++) {
				ASSERT_EQ(__find_nth_bit(a.p(), sz, k), naive_nth(ma, k)) << n << " nth " << k;
				ASSERT_EQ(__find_nth_and_bit(a.p(), b.p(), sz, k), naive_nth(combine(ma, mb, 0), k));
				ASSERT_EQ(__find_nth_andnot_bit(a.p(), b.p(), sz, k), naive_nth(combine(ma, mb, 1), k));
				ASSERT_EQ(__find_nth_and_andnot_bit(a.p(), b.p(), c.p(), sz, k),
					  naive_nth(combine(combine(ma, mb, 0), mc, 1), k));
			}
		}
	}
	unsigned long empty = 0;
	EXPECT_EQ(_find_last_bit(&empty, 0), 0u);
}

TEST(FindBit, InlineSmallConstantSizes)
{
	// Garbage above bit 63 of a 63-bit map must not be found; constant sizes take the inline path.
	unsigned long w = 1UL << 63 | 1UL << 10;
	EXPECT_EQ(find_next_bit(&w, 63, 11), 63u);
	EXPECT_EQ(find_next_bit(&w, 64, 11), 63u);
	EXPECT_EQ(find_last_bit(&w, 63), 10u);
	EXPECT_EQ(find_first_zero_bit(&w, 64), 0u);
	unsigned long full = ~0UL;
	EXPECT_EQ(find_first_zero_bit(&full, 64), 64u);
	EXPECT_EQ(find_next_zero_bit(&full, 63, 0), 63u);
	EXPECT_EQ(find_nth_bit(&w, 64, 1), 63u);
	EXPECT_EQ(find_nth_bit(&w, 63, 1), 63u);
	EXPECT_EQ(find_next_bit(&w, 64, 64), 64u);
}

TEST(FindBit, Clump8AndRandomBit)
{
	unsigned long m[2] = {0x0000ab0000000000UL, 0x5UL};
	unsigned long clump, start;
	std::vector<std::pair<unsigned long, unsigned long>> got;
	for_each_set_clump8(start, clump, m, 128)
		got.push_back({start, clump});
	EXPECT_EQ(got, (std::vector<std::pair<unsigned long, unsigned long>>{{40, 0xab}, {64, 0x5}}));

	unsigned long r[3] = {0, 0, 0};
	EXPECT_EQ(find_random_bit(r, 150), 150u);
	r[2] = 1UL << 20;
	EXPECT_EQ(find_random_bit(r, 150), 148u);
	r[0] = 1UL << 3;
	r[1] = 1UL << 63;
	std::set<unsigned long> seen;
	for (int i = 0; i < 300; i++)
		seen.insert(find_random_bit(r, 150));
	EXPECT_EQ(seen, (std::set<unsigned long>{3, 127, 148}));
}

TEST(Bitmap, LogicAndCountsAgainstModel)
{
	std::mt19937_64 rng(11);
	for (unsigned int n : sizes) {
		for (int round = 0; round < 20; round++) {
			bm a(n, rng), b(n, rng), m(n, rng);
			if (round % 3 == 0) // equal modulo the tail
				for (unsigned i = 0; i < BITS_TO_LONGS(n); i++)
					b.w[i] = (a.w[i] & (i == (n - 1) / 64 ? BITMAP_LAST_WORD_MASK(n) : ~0UL)) |
						 (i == (n - 1) / 64 ? ~BITMAP_LAST_WORD_MASK(n) & rng() : 0);
			bits ma = a.model(), mb = b.model();
			volatile unsigned int vn = n;
			unsigned int sz = vn;
			std::vector<unsigned long> d(BITS_TO_LONGS(n) + 1, 0xdeadUL);

			EXPECT_EQ(__bitmap_equal(a.p(), b.p(), sz), ma == mb);
			EXPECT_EQ(__bitmap_and(d.data(), a.p(), b.p(), sz), combine(ma, mb, 0) != bits(n));
			EXPECT_EQ(to_bits(d.data(), n), combine(ma, mb, 0));
			if (n % 64) {
				EXPECT_EQ(d[(n - 1) / 64] & ~BITMAP_LAST_WORD_MASK(n), 0u) << "tail masked";
			}
			EXPECT_EQ(__bitmap_andnot(d.data(), a.p(), b.p(), sz), combine(ma, mb, 1) != bits(n));
			EXPECT_EQ(to_bits(d.data(), n), combine(ma, mb, 1));
			__bitmap_or(d.data(), a.p(), b.p(), sz);
			EXPECT_EQ(to_bits(d.data(), n), combine(ma, mb, 2));
			EXPECT_EQ(__bitmap_or_equal(a.p(), b.p(), d.data(), sz), true);
			__bitmap_xor(d.data(), a.p(), b.p(), sz);
			bits x(n);
			for (unsigned i = 0; i < n; i++)
				x[i] = ma[i] != mb[i];
			EXPECT_EQ(to_bits(d.data(), n), x);
			__bitmap_complement(d.data(), a.p(), sz);
			EXPECT_EQ(to_bits(d.data(), n), negate(ma));
			__bitmap_replace(d.data(), a.p(), b.p(), m.p(), sz);
			bits mm = m.model();
			for (unsigned i = 0; i < n; i++)
				x[i] = mm[i] ? mb[i] : ma[i];
			EXPECT_EQ(to_bits(d.data(), n), x);

			EXPECT_EQ(__bitmap_intersects(a.p(), b.p(), sz), combine(ma, mb, 0) != bits(n));
			EXPECT_EQ(__bitmap_subset(a.p(), b.p(), sz), combine(ma, mb, 1) == bits(n));
			auto count = [](const bits &v) { return (unsigned)std::count(v.begin(), v.end(), true); };
			EXPECT_EQ(__bitmap_weight(a.p(), sz), count(ma));
			EXPECT_EQ(__bitmap_weight_and(a.p(), b.p(), sz), count(combine(ma, mb, 0)));
			EXPECT_EQ(__bitmap_weight_andnot(a.p(), b.p(), sz), count(combine(ma, mb, 1)));
		}
	}
}

TEST(Bitmap, SetClearRangesAcrossWords)
{
	std::mt19937_64 rng(12);
	for (int round = 0; round < 500; round++) {
		const unsigned n = 300;
		bm a(n, rng);
		bits ma = a.model();
		unsigned start = rng() % n, len = rng() % (n - start + 1);
		bool set = rng() & 1;
		std::vector<unsigned long> before = a.w;
		if (set)
			__bitmap_set(a.p(), start, len);
		else
			__bitmap_clear(a.p(), start, len);
		for (unsigned i = start; i < start + len; i++)
			ma[i] = set;
		ASSERT_EQ(a.model(), ma) << start << "+" << len;
		EXPECT_EQ(a.w.back(), before.back()) << "wrote past the bitmap";
	}
}

TEST(Bitmap, ShiftsAndCut)
{
	std::mt19937_64 rng(13);
	for (unsigned int n : sizes) {
		for (unsigned shift : {0u, 1u, 5u, 63u, 64u, 65u, 130u, n, n + 70}) {
			bm a(n, rng);
			bits ma = a.model();
			std::vector<unsigned long> d(BITS_TO_LONGS(n), 0x5aUL);
			__bitmap_shift_right(d.data(), a.p(), shift, n);
			bits want(n);
			for (unsigned i = 0; i + shift < n; i++)
				want[i] = ma[i + shift];
			ASSERT_EQ(to_bits(d.data(), n), want) << n << ">>" << shift;

			__bitmap_shift_left(d.data(), a.p(), shift, n);
			want.assign(n, false);
			for (unsigned i = shift; i < n; i++)
				want[i] = ma[i - shift];
			ASSERT_EQ(to_bits(d.data(), n), want) << n << "<<" << shift;
		}
		for (int round = 0; round < 10; round++) {
			bm a(n, rng);
			bits ma = a.model();
			unsigned first = rng() % n, cut = rng() % (n - first + 1);
			// In place, as callers use it.
			bitmap_cut(a.p(), a.p(), first, cut, n);
			bits want(ma.begin(), ma.begin() + first);
			want.insert(want.end(), ma.begin() + first + cut, ma.end());
			bits got = to_bits(a.p(), n - cut);
			ASSERT_EQ(got, want) << n << " cut " << first << "+" << cut;
		}
	}
	unsigned long seven = 0x7f, out = 0;
	bitmap_cut(&out, &seven, 5, 2, 7);
	EXPECT_EQ(out & 0x7f, 0x1fu);
}

TEST(Bitmap, Arr32RoundTripMasksTail)
{
	u32 in[5] = {0xffffffff, 0x12345678, 0xffffffff, 0xffffffff, 0xffffffff};
	unsigned long m[3];
	memset(m, 0xff, sizeof(m));
	bitmap_from_arr32(m, in, 100);
	EXPECT_EQ(m[0], 0x12345678ffffffffUL);
	EXPECT_EQ(m[1], ~0UL >> 28);
	u32 out[5] = {0, 0, 0, 0, 0xabcd};
	m[1] = ~0UL;
	bitmap_to_arr32(out, m, 100);
	EXPECT_EQ(out[1], 0x12345678u);
	EXPECT_EQ(out[3], 0xfu); // 100 mod 32 = 4 low bits
	EXPECT_EQ(out[4], 0xabcdu);
}

TEST(Bitmap, RemapAndOrdinals)
{
	const unsigned n = 130;
	std::mt19937_64 rng(14);
	for (int round = 0; round < 50; round++) {
		bm src(n, rng), old(n, rng, 30), nw(n, rng, round % 5 ? 20 : 0);
		bits ms = src.model(), mo = old.model(), mn = nw.model();
		unsigned w = std::count(mn.begin(), mn.end(), true);
		bits want(n);
		for (unsigned b = 0; b < n; b++) {
			if (!ms[b])
				continue;
			int ord = mo[b] ? (int)std::count(mo.begin(), mo.begin() + b, true) : -1;
			EXPECT_EQ(bitmap_pos_to_ord(old.p(), b, n), ord);
			unsigned to = (ord < 0 || w == 0) ? b : naive_nth(mn, ord % w);
			want[to] = true;
			EXPECT_EQ(bitmap_bitremap(b, old.p(), nw.p(), n), (int)to);
		}
		std::vector<unsigned long> d(BITS_TO_LONGS(n), ~0UL);
		bitmap_remap(d.data(), src.p(), old.p(), nw.p(), n);
		ASSERT_EQ(to_bits(d.data(), n), want);
	}
	unsigned long one = 1;
	EXPECT_EQ(bitmap_pos_to_ord(&one, 1, 64), -1);
	EXPECT_EQ(bitmap_pos_to_ord(&one, 64, 64), -1);
}

TEST(Bitmap, NextZeroArea)
{
	// First zero at 3, aligned to 8: bits 8.. are clear.
	unsigned long m[2] = {0x7, 0};
	EXPECT_EQ(bitmap_find_next_zero_area(m, 128, 0, 4, 7), 8u);
	EXPECT_EQ(bitmap_find_next_zero_area_off(m, 128, 0, 4, 7, 1), 7u);
	// A set bit inside the candidate pushes the search on.
	m[0] = 0x7 | 1UL << 10;
	EXPECT_EQ(bitmap_find_next_zero_area(m, 128, 0, 4, 7), 16u);
	EXPECT_GT(bitmap_find_next_zero_area(m, 128, 0, 200, 0), 128u);

	std::mt19937_64 rng(15);
	for (int round = 0; round < 300; round++) {
		const unsigned n = 200;
		bm a(n, rng, 80);
		bits ma = a.model();
		unsigned nr = 1 + rng() % 6, start = rng() % n;
		unsigned long mask = (1UL << (rng() % 4)) - 1;
		unsigned long got = bitmap_find_next_zero_area(a.p(), n, start, nr, mask);
		unsigned long want = ~0UL;
		for (unsigned long i = start; i + nr <= n; i++) {
			if (i & mask)
				continue;
			bool ok = true;
			for (unsigned k = 0; k < nr; k++)
				ok &= !ma[i + k];
			if (ok) {
				want = i;
				break;
			}
		}
		if (want == ~0UL) {
			ASSERT_GT(got, n - nr);
		} else {
			ASSERT_EQ(got, want);
		}
	}
}

TEST(Bitmap, MemweightUnaligned)
{
	alignas(8) unsigned char buf[32];
	for (int i = 0; i < 32; i++)
		buf[i] = (unsigned char)(i * 37 + 1);
	for (size_t off : {0, 1, 7}) {
		for (size_t len : {0, 1, 9, 17, 24}) {
			size_t want = 0;
			for (size_t i = 0; i < len; i++)
				want += __builtin_popcount(buf[off + i]);
			EXPECT_EQ(memweight(buf + off, len), want) << off << "+" << len;
		}
	}
}

TEST(Bitmap, Allocation)
{
	unsigned long *m = bitmap_zalloc(130, GFP_KERNEL);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(bitmap_empty(m, 130));
	bitmap_set(m, 60, 10);
	EXPECT_EQ(bitmap_weight(m, 130), 10u);
	EXPECT_EQ(find_next_zero_bit(m, 130, 60), 70u);
	bitmap_free(m);
}

namespace {
// Driver-core stand-in for this test: records release actions, or refuses them.
struct devm_action {
	void (*action)(void *);
	void *data;
};
std::vector<devm_action> devm_actions;
int devm_add_result;
} // namespace

extern "C" int devm_add_action(struct device *, void (*action)(void *), void *data)
{
	if (devm_add_result)
		return devm_add_result;
	devm_actions.push_back({action, data});
	return 0;
}

// The device's release action frees the bitmap; a refused registration frees it at once.
TEST(Bitmap, DeviceManaged)
{
	auto *dev = reinterpret_cast<struct device *>(0x1000);
	long live = host_alloc_live();

	devm_actions.clear();
	devm_add_result = 0;
	unsigned long *m = devm_bitmap_zalloc(dev, 130, GFP_KERNEL);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(bitmap_empty(m, 130));
	ASSERT_EQ(devm_actions.size(), 1u);
	EXPECT_EQ(devm_actions[0].data, m);
	devm_actions[0].action(devm_actions[0].data);
	EXPECT_EQ(host_alloc_live(), live);

	devm_add_result = -ENOMEM;
	EXPECT_EQ(devm_bitmap_alloc(dev, 64, GFP_KERNEL), nullptr);
	EXPECT_EQ(host_alloc_live(), live);
	devm_add_result = 0;
}
