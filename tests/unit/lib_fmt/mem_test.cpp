// Block copy and fill: every length 0..1100 at every source/destination
// alignment against a byte-by-byte reference, with guard bytes around.
#include <gtest/gtest.h>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include <asm/string_64.h>

namespace {

constexpr size_t kMax = 1100;
constexpr size_t kPad = 64;

void fill_pattern(std::vector<uint8_t> &v, uint8_t seed)
{
	for (size_t i = 0; i < v.size(); i++)
		v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
}

TEST(MemCopy, MemcpyAllLengthsAndAlignments)
{
	std::vector<uint8_t> src(kMax + 2 * kPad), dst(kMax + 2 * kPad), ref;
	fill_pattern(src, 1);
	for (size_t soff = 0; soff < 8; soff++)
		for (size_t doff = 0; doff < 8; doff++)
			for (size_t n = 0; n <= kMax; n++) {
				fill_pattern(dst, 99);
				ref = dst;
				for (size_t i = 0; i < n; i++)
					ref[kPad + doff + i] = src[kPad + soff + i];
				void *r = memcpy(&dst[kPad + doff], &src[kPad + soff], n);
				ASSERT_EQ(r, &dst[kPad + doff]);
				ASSERT_EQ(dst, ref) << "n=" << n << " soff=" << soff << " doff=" << doff;
			}
}

// Overlapping moves in both directions, including the equal-alignment
// REP MOVSQ paths for 680 bytes and more (deltas that are multiples of 256
// keep the low address bytes equal: forward and backward with overlap).
TEST(MemCopy, MemmoveOverlapBothDirections)
{
	std::vector<uint8_t> buf(kMax + 2 * kPad + 640), ref;
	static const long deltas[] = {-256, -40, -33, -32, -17, -8, -7, -1, 0,
				      1, 3, 8, 9, 31, 32, 40, 256};
	for (long d : deltas)
		for (size_t n = 0; n <= kMax; n++)
			for (size_t base = kPad; base < kPad + 9; base += 4) {
				fill_pattern(buf, static_cast<uint8_t>(n));
				ref = buf;
				size_t s = base + 300, t = base + 300 + d;
				std::vector<uint8_t> tmp(ref.begin() + s, ref.begin() + s + n);
				std::copy(tmp.begin(), tmp.end(), ref.begin() + t);
				void *r = memmove(&buf[t], &buf[s], n);
				ASSERT_EQ(r, &buf[t]);
				ASSERT_EQ(buf, ref) << "n=" << n << " delta=" << d << " base=" << base;
			}
}

TEST(MemCopy, MemmoveDisjointAllAlignments)
{
	std::vector<uint8_t> src(kMax + 2 * kPad), dst(kMax + 2 * kPad), ref;
	fill_pattern(src, 5);
	for (size_t soff = 0; soff < 8; soff++)
		for (size_t doff = 0; doff < 8; doff += 3)
			for (size_t n = 0; n <= kMax; n++) {
				fill_pattern(dst, 77);
				ref = dst;
				std::copy_n(&src[kPad + soff], n, &ref[kPad + doff]);
				memmove(&dst[kPad + doff], &src[kPad + soff], n);
				ASSERT_EQ(dst, ref) << "n=" << n << " soff=" << soff << " doff=" << doff;
			}
}

TEST(MemCopy, MemsetAllLengthsAndAlignments)
{
	std::vector<uint8_t> dst(kMax + 2 * kPad), ref;
	for (size_t off = 0; off < 8; off++)
		for (size_t n = 0; n <= kMax; n++) {
			fill_pattern(dst, 3);
			ref = dst;
			for (size_t i = 0; i < n; i++)
				ref[kPad + off + i] = 0xa5;
			// Only the low byte of c counts.
			void *r = memset(&dst[kPad + off], 0x12a5, n);
			ASSERT_EQ(r, &dst[kPad + off]);
			ASSERT_EQ(dst, ref) << "n=" << n << " off=" << off;
		}
}

TEST(MemCopy, PageClearAndCopy)
{
	alignas(4096) static uint8_t page[3][4096];
	void (*clears[])(void *) = {clear_page_orig, clear_page_rep, clear_page_erms};
	for (auto clear : clears) {
		std::fill_n(&page[0][0], sizeof(page), 0x5a);
		clear(page[1]);
		for (size_t i = 0; i < 4096; i++) {
			ASSERT_EQ(page[0][i], 0x5a);
			ASSERT_EQ(page[1][i], 0);
			ASSERT_EQ(page[2][i], 0x5a);
		}
	}
	for (size_t i = 0; i < 4096; i++)
		page[0][i] = static_cast<uint8_t>(i * 13 + (i >> 9));
	std::fill_n(page[1], 4096, 0);
	std::fill_n(page[2], 4096, 0xee);
	copy_page(page[1], page[0]);
	ASSERT_TRUE(std::equal(page[1], page[1] + 4096, page[0]));
	for (size_t i = 0; i < 4096; i++)
		ASSERT_EQ(page[2][i], 0xee);
}

} // namespace
