/*
 * Heapsort: in place, no memory, a guaranteed n log n bound, usable in any
 * context. Bottom-up sift: follow the larger children to a leaf with one
 * comparison per level, then walk back up to where the sifted element
 * belongs, about half the comparisons of the classic sift.
 */
#include <vorex/compiler.h>
#include <vorex/sort.h>

/*
 * Stand-in until the scheduler exists: with a single running context there
 * is nobody to yield to. The scheduler's own definition replaces it.
 */
extern "C" __weak int __cond_resched(void)
{
	return 0;
}

typedef u64 __attribute__((may_alias, aligned(1))) u64_unaligned;
typedef u32 __attribute__((may_alias, aligned(1))) u32_unaligned;

/* Unaligned word access is fine on this processor. */
static void swap_words_64(void *a, void *b, size_t n)
{
	do {
		n -= 8;
		u64 t = *reinterpret_cast<u64_unaligned *>(static_cast<char *>(a) + n);
		*reinterpret_cast<u64_unaligned *>(static_cast<char *>(a) + n) =
			*reinterpret_cast<u64_unaligned *>(static_cast<char *>(b) + n);
		*reinterpret_cast<u64_unaligned *>(static_cast<char *>(b) + n) = t;
	} while (n);
}

static void swap_words_32(void *a, void *b, size_t n)
{
	do {
		n -= 4;
		u32 t = *reinterpret_cast<u32_unaligned *>(static_cast<char *>(a) + n);
		*reinterpret_cast<u32_unaligned *>(static_cast<char *>(a) + n) =
			*reinterpret_cast<u32_unaligned *>(static_cast<char *>(b) + n);
		*reinterpret_cast<u32_unaligned *>(static_cast<char *>(b) + n) = t;
	} while (n);
}

static void swap_bytes(void *a, void *b, size_t n)
{
	do {
		char t = static_cast<char *>(a)[--n];
		static_cast<char *>(a)[n] = static_cast<char *>(b)[n];
		static_cast<char *>(b)[n] = t;
	} while (n);
}

enum swap_kind : u8 { SWAP_WORDS_64, SWAP_WORDS_32, SWAP_BYTES, SWAP_CALLER_R, SWAP_WRAPPER };

/* The plain callbacks of sort(), carried as sort_r()'s private argument. */
struct wrapper {
	cmp_func_t cmp;
	swap_func_t swap;
};

struct sort_ops {
	cmp_r_func_t cmp;
	swap_r_func_t swap;
	swap_kind kind;
	const void *priv;
};

static __always_inline void do_swap(void *a, void *b, size_t size, const sort_ops &ops)
{
	switch (ops.kind) {
	case SWAP_WRAPPER:
		static_cast<const struct wrapper *>(ops.priv)->swap(a, b, (int)size);
		break;
	case SWAP_CALLER_R:
		ops.swap(a, b, (int)size, ops.priv);
		break;
	case SWAP_WORDS_64:
		swap_words_64(a, b, size);
		break;
	case SWAP_WORDS_32:
		swap_words_32(a, b, size);
		break;
	default:
		swap_bytes(a, b, size);
		break;
	}
}

static __always_inline int do_cmp(const void *a, const void *b, const sort_ops &ops)
{
	return ops.cmp(a, b, ops.priv);
}

/* Comparison of sort(): unwraps the plain callback. */
static int cmp_wrapper(const void *a, const void *b, const void *priv)
{
	return static_cast<const struct wrapper *>(priv)->cmp(a, b);
}

/* Byte offset of the parent of the element at byte offset i. */
static __always_inline size_t parent(size_t i, unsigned int lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

static void __sort_r(void *base_, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
		     const void *priv, bool wrapped, bool may_schedule)
{
	char *base = static_cast<char *>(base_);
	/* Byte offsets: a is where sifting starts, n the end of the heap. */
	size_t n = num * size, a = (num / 2) * size;
	const unsigned int lsbit = size & -size;
	unsigned int shift = 0;
	sort_ops ops{cmp_func, swap_func, SWAP_CALLER_R, priv};

	/* Fewer than two elements, or empty ones: nothing to do. */
	if (!a)
		return;

	if (wrapped ? static_cast<const struct wrapper *>(priv)->swap != nullptr : swap_func != nullptr)
		ops.kind = wrapped ? SWAP_WRAPPER : SWAP_CALLER_R;
	else if (size % 8 == 0)
		ops.kind = SWAP_WORDS_64;
	else if (size % 4 == 0)
		ops.kind = SWAP_WORDS_32;
	else
		ops.kind = SWAP_BYTES;

	/* Two elements: one comparison, and a swap only when they are out of order. */
	if (num == 2) {
		if (do_cmp(base, base + size, ops) > 0)
			do_swap(base, base + size, size, ops);
		return;
	}

	/*
	 * Invariants: elements [a, n) form a heap (each at least as large as
	 * its children), elements [n, num * size) are sorted.
	 */
	for (;;) {
		size_t b, c, d;

		if (a) {
			/* Building the heap, or sifting the root after an extraction. */
			a -= size << shift;
		} else if (n > 3 * size) {
			/* Extract the two largest: the root, then the larger child. */
			n -= size;
			do_swap(base, base + n, size, ops);
			shift = do_cmp(base + size, base + 2 * size, ops) <= 0;
			a = size << shift;
			n -= size;
			do_swap(base + a, base + n, size, ops);
		} else {
			break;
		}

		/* Down the path of larger children to a leaf. */
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = do_cmp(base + c, base + d, ops) > 0 ? c : d;
		if (d == n) /* the last leaf has no sibling */
			b = c;

		/* Back up to where the element at a belongs ... */
		while (b != a && do_cmp(base + a, base + b, ops) >= 0)
			b = parent(b, lsbit, size);
		c = b;
		/* ... and rotate it into place along the path. */
		while (b != a) {
			b = parent(b, lsbit, size);
			do_swap(base + b, base + c, size, ops);
		}

		if (may_schedule)
			__cond_resched();
	}

	n -= size;
	do_swap(base, base + n, size, ops);
	if (n == size * 2 && do_cmp(base, base + size, ops) > 0)
		do_swap(base, base + size, size, ops);
}

extern "C" void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
		       const void *priv)
{
	__sort_r(base, num, size, cmp_func, swap_func, priv, false, false);
}

extern "C" void sort_r_nonatomic(void *base, size_t num, size_t size, cmp_r_func_t cmp_func,
				 swap_r_func_t swap_func, const void *priv)
{
	__sort_r(base, num, size, cmp_func, swap_func, priv, false, true);
}

extern "C" void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	struct wrapper w = {cmp_func, swap_func};

	__sort_r(base, num, size, cmp_wrapper, nullptr, &w, true, false);
}

extern "C" void sort_nonatomic(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	struct wrapper w = {cmp_func, swap_func};

	__sort_r(base, num, size, cmp_wrapper, nullptr, &w, true, true);
}
