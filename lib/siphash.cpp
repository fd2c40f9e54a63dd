/*
 * SipHash-2-4 (64-bit result) and hsiphash, which on 64-bit machines is
 * SipHash-1-3 with 64-bit lanes truncated to 32 bits.
 */
#include <vorex/compiler.h>
#include <vorex/siphash.h>

#include <bit>

namespace {

struct sip_state {
	u64 v0, v1, v2, v3;

	explicit sip_state(u64 k0, u64 k1)
		: v0(0x736f6d6570736575ULL ^ k0), v1(0x646f72616e646f6dULL ^ k1),
		  v2(0x6c7967656e657261ULL ^ k0), v3(0x7465646279746573ULL ^ k1)
	{
	}

	__always_inline void round()
	{
		v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
		v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
		v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
		v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
	}

	template <int C>
	__always_inline void mix(u64 m)
	{
		v3 ^= m;
		for (int i = 0; i < C; i++)
			round();
		v0 ^= m;
	}

	template <int C, int D>
	__always_inline u64 finish(u64 b)
	{
		mix<C>(b);
		v2 ^= 0xff;
		for (int i = 0; i < D; i++)
			round();
		return (v0 ^ v1) ^ (v2 ^ v3);
	}
};

/* Message words are little-endian; this machine is too, so a plain unaligned load does. */
static __always_inline u64 load_le64(const u8 *p)
{
	u64 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

template <int C, int D>
static u64 sip_bytes(const u8 *data, size_t len, u64 k0, u64 k1)
{
	sip_state s(k0, k1);
	const u8 *end = data + len - (len % sizeof(u64));
	u64 b = (u64)len << 56;

	for (; data != end; data += sizeof(u64))
		s.mix<C>(load_le64(data));

	/* The 0-7 remaining bytes go into the low bytes of the final word. */
	for (size_t i = 0; i < (len & 7); i++)
		b |= (u64)data[i] << (8 * i);
	return s.finish<C, D>(b);
}

} // namespace

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	return sip_bytes<2, 4>(static_cast<const u8 *>(data), len, key->key[0], key->key[1]);
}

u64 __siphash_aligned(const void *data, size_t len, const siphash_key_t *key)
{
	return __siphash_unaligned(data, len, key);
}

u64 siphash_1u64(u64 first, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.mix<2>(first);
	return s.finish<2, 4>(8ULL << 56);
}

u64 siphash_2u64(u64 first, u64 second, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.mix<2>(first);
	s.mix<2>(second);
	return s.finish<2, 4>(16ULL << 56);
}

u64 siphash_3u64(u64 first, u64 second, u64 third, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.mix<2>(first);
	s.mix<2>(second);
	s.mix<2>(third);
	return s.finish<2, 4>(24ULL << 56);
}

u64 siphash_4u64(u64 first, u64 second, u64 third, u64 forth, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.mix<2>(first);
	s.mix<2>(second);
	s.mix<2>(third);
	s.mix<2>(forth);
	return s.finish<2, 4>(32ULL << 56);
}

u64 siphash_1u32(u32 first, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	return s.finish<2, 4>((4ULL << 56) | first);
}

u64 siphash_3u32(u32 first, u32 second, u32 third, const siphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.mix<2>((u64)second << 32 | first);
	return s.finish<2, 4>((12ULL << 56) | third);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return (u32)sip_bytes<1, 3>(static_cast<const u8 *>(data), len, key->key[0], key->key[1]);
}

u32 __hsiphash_aligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return __hsiphash_unaligned(data, len, key);
}

u32 hsiphash_1u32(u32 first, const hsiphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	return (u32)s.finish<1, 3>((4ULL << 56) | first);
}

u32 hsiphash_2u32(u32 first, u32 second, const hsiphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.mix<1>((u64)second << 32 | first);
	return (u32)s.finish<1, 3>(8ULL << 56);
}

u32 hsiphash_3u32(u32 first, u32 second, u32 third, const hsiphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.mix<1>((u64)second << 32 | first);
	return (u32)s.finish<1, 3>((12ULL << 56) | third);
}

u32 hsiphash_4u32(u32 first, u32 second, u32 third, u32 forth, const hsiphash_key_t *key)
{
	sip_state s(key->key[0], key->key[1]);
	s.mix<1>((u64)second << 32 | first);
	s.mix<1>((u64)forth << 32 | third);
	return (u32)s.finish<1, 3>(16ULL << 56);
}
