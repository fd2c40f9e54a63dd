// SipHash-2-4 and hsiphash against reference vectors (key 00..0f, message
// 00..n-1 for n = 0..63), and the fixed-arity forms against the byte forms.
#include <gtest/gtest.h>

#include <cstring>

#include <vorex/siphash.h>

namespace {

// Computed from the published construction; entries 0 and 15 are the
// SipHash paper's own examples.
static const u64 siphash_2_4_vectors[64] = {
	0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
	0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
	0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
	0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
	0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
	0xbed65cf21aa2ee98ULL, 0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
	0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL, 0x2f2e6163076bcfadULL,
	0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL, 0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL,
	0x7127512f72f27cceULL, 0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
	0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL, 0x9abfd8766a33735cULL,
	0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL, 0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL,
	0xf935451de4f21df2ULL, 0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
	0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL, 0xa192d576b245165aULL,
	0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL, 0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL,
	0xb78dbfaf3a8d83bdULL, 0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
	0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL, 0x958a324ceb064572ULL,
};
static const u32 hsiphash_vectors[64] = {
	0x050fc4dcU, 0x7d57ca93U, 0x4dc7d44dU, 0xe7ddf7fbU, 0x88d38328U, 0x49533b67U,
	0xc59f22a7U, 0x9bb11140U, 0x8d299a8eU, 0x6c063de4U, 0x92ff097fU, 0xf94dc352U,
	0x57b4d9a2U, 0x1229ffa7U, 0xc0f95d34U, 0x2a519956U, 0x7d908b66U, 0x63dbd80cU,
	0xb473e63eU, 0x8d297d1cU, 0xa6cce040U, 0x2b45f844U, 0xa320872eU, 0xdae6c123U,
	0x67349c8cU, 0x705b0979U, 0xca9913a5U, 0x4ade3b35U, 0xef6cd00dU, 0x4ab1e1f4U,
	0x43c5e663U, 0x8c21d1bcU, 0x16a7b60dU, 0x7a8ff9bfU, 0x1f2a753eU, 0xbf186b91U,
	0xada26206U, 0xa3c33057U, 0xae3a36a1U, 0x7b108392U, 0x99e41531U, 0x3f1ad944U,
	0xc8138825U, 0xc28949a6U, 0xfaf8876bU, 0x9f042196U, 0x68b1d623U, 0x8b5114fdU,
	0xdf074c46U, 0x12cc86b3U, 0x0a52098fU, 0x9d292f9aU, 0xa2f41f12U, 0x43a71ed0U,
	0x73f0bce6U, 0x70a7e980U, 0x243c6d75U, 0xfdb71513U, 0xa67d8a08U, 0xb7e8f148U,
	0xf7a644eeU, 0x0f1837f2U, 0x4b6694e0U, 0xb7bbb3a8U,
};

const siphash_key_t test_key = {{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
const hsiphash_key_t test_hkey = {{0x0706050403020100UL, 0x0f0e0d0c0b0a0908UL}};

TEST(SipHash, ReferenceVectorsAtEveryAlignment)
{
	alignas(8) u8 storage[64 + 8];
	for (size_t off = 0; off < 8; off++) {
		u8 *in = storage + off;
		for (size_t n = 0; n < 64; n++) {
			for (size_t i = 0; i < n; i++)
				in[i] = (u8)i;
			ASSERT_EQ(__siphash_unaligned(in, n, &test_key), siphash_2_4_vectors[n]) << "len " << n << " off " << off;
			ASSERT_EQ(__hsiphash_unaligned(in, n, &test_hkey), hsiphash_vectors[n]) << "len " << n << " off " << off;
		}
	}
}

TEST(SipHash, WordFormsEqualByteForms)
{
	const u64 w[4] = {0x0123456789abcdefULL, 0xfedcba9876543210ULL, 0x1122334455667788ULL, 0x99aabbccddeeff00ULL};
	const u32 h[4] = {0xdeadbeef, 0x01234567, 0x89abcdef, 0xcafef00d};
	siphash_key_t k = {{0x5555aaaa5555aaaaULL, 0x0123012301230123ULL}};
	hsiphash_key_t hk = {{0x5555aaaa5555aaaaUL, 0x0123012301230123UL}};

	EXPECT_EQ(siphash_1u64(w[0], &k), siphash(w, 8, &k));
	EXPECT_EQ(siphash_2u64(w[0], w[1], &k), siphash(w, 16, &k));
	EXPECT_EQ(siphash_3u64(w[0], w[1], w[2], &k), siphash(w, 24, &k));
	EXPECT_EQ(siphash_4u64(w[0], w[1], w[2], w[3], &k), siphash(w, 32, &k));
	EXPECT_EQ(siphash_1u32(h[0], &k), siphash(h, 4, &k));
	EXPECT_EQ(siphash_2u32(h[0], h[1], &k), siphash(h, 8, &k));
	EXPECT_EQ(siphash_3u32(h[0], h[1], h[2], &k), siphash(h, 12, &k));
	EXPECT_EQ(siphash_4u32(h[0], h[1], h[2], h[3], &k), siphash(h, 16, &k));

	EXPECT_EQ(hsiphash_1u32(h[0], &hk), hsiphash(h, 4, &hk));
	EXPECT_EQ(hsiphash_2u32(h[0], h[1], &hk), hsiphash(h, 8, &hk));
	EXPECT_EQ(hsiphash_3u32(h[0], h[1], h[2], &hk), hsiphash(h, 12, &hk));
	EXPECT_EQ(hsiphash_4u32(h[0], h[1], h[2], h[3], &hk), hsiphash(h, 16, &hk));

	// The key matters.
	EXPECT_NE(siphash_1u64(w[0], &k), siphash_1u64(w[0], &test_key));
}

} // namespace
