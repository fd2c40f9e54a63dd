/*
 * Generic radix trees: sparse arrays of fixed-size objects, addressed by
 * byte offset and built from 512-byte nodes. The tree grows in depth on
 * demand; lookups take no lock and nodes are installed by compare-and-swap,
 * so concurrent allocating lookups of different offsets need no lock.
 * Nodes are only freed with the whole tree.
 *
 *   GENRADIX(struct foo) g;        genradix_init(&g);
 *   struct foo *p = genradix_ptr_alloc(&g, 1000, GFP_KERNEL);
 *   for (genradix_iter it = genradix_iter_init(&g, 0);
 *        struct foo *f = genradix_iter_peek(&it, &g); genradix_iter_advance(&it, &g)) ...
 *
 * Objects never straddle a node: each 512-byte leaf holds 512 / size of them.
 */
#pragma once

#include <vorex/gfp.h>
#include <vorex/types.h>

#define GENRADIX_NODE_SHIFT 9
#define GENRADIX_NODE_SIZE (1U << GENRADIX_NODE_SHIFT)

struct genradix_root;

struct __genradix {
	/* Top node's address with the depth in the low 4 bits; null when empty. */
	struct genradix_root *root;
};

struct genradix_node;

struct genradix_iter {
	size_t offset; /* byte offset; all ones once exhausted */
	size_t pos;    /* object index */
};

extern "C" {
void *__genradix_ptr(struct __genradix *radix, size_t offset);
void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, struct genradix_node **preallocated,
			   gfp_t gfp_mask);
int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp_mask);
void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page);
void *__genradix_iter_peek_prev(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page,
				size_t obj_size_plus_page_remainder);
void __genradix_free(struct __genradix *radix);
}

static inline void __genradix_init(struct __genradix *radix)
{
	radix->root = nullptr;
}

/* A radix tree of T. */
template <typename T>
struct genradix {
	static_assert(sizeof(T) <= GENRADIX_NODE_SIZE, "objects must fit a node");
	static constexpr size_t obj_size = sizeof(T);
	static constexpr size_t objs_per_page = GENRADIX_NODE_SIZE / sizeof(T);

	struct __genradix tree;

	static constexpr size_t idx_to_offset(size_t idx)
	{
		/* Powers of two pack without a gap; others leave the page remainder unused. */
		if ((GENRADIX_NODE_SIZE % sizeof(T)) == 0)
			return idx * sizeof(T);
		return (idx / objs_per_page) * GENRADIX_NODE_SIZE + (idx % objs_per_page) * sizeof(T);
	}
};

#define GENRADIX(_type) genradix<_type>
#define __GENRADIX_INITIALIZER {{nullptr}}
#define DEFINE_GENRADIX(_name, _type) GENRADIX(_type) _name = __GENRADIX_INITIALIZER

template <typename T>
static inline void genradix_init(genradix<T> *radix)
{
	__genradix_init(&radix->tree);
}

template <typename T>
static inline void genradix_free(genradix<T> *radix)
{
	__genradix_free(&radix->tree);
}

/* The object at idx, or null when its leaf does not exist. */
template <typename T>
static inline T *genradix_ptr(genradix<T> *radix, size_t idx)
{
	return static_cast<T *>(__genradix_ptr(&radix->tree, genradix<T>::idx_to_offset(idx)));
}

/* The object at idx, creating missing nodes (zeroed); null when out of memory. */
template <typename T>
static inline T *genradix_ptr_alloc(genradix<T> *radix, size_t idx, gfp_t gfp)
{
	return static_cast<T *>(__genradix_ptr_alloc(&radix->tree, genradix<T>::idx_to_offset(idx), nullptr, gfp));
}

/* The same, drawing on a node the caller allocated beforehand (taken and cleared when used). */
template <typename T>
static inline T *genradix_ptr_alloc_preallocated(genradix<T> *radix, size_t idx, struct genradix_node **prealloc,
						 gfp_t gfp)
{
	return static_cast<T *>(__genradix_ptr_alloc(&radix->tree, genradix<T>::idx_to_offset(idx), prealloc, gfp));
}

/* Makes objects 0 .. nr - 1 exist: 0 or -ENOMEM. */
template <typename T>
static inline int genradix_prealloc(genradix<T> *radix, size_t nr, gfp_t gfp)
{
	return __genradix_prealloc(&radix->tree, genradix<T>::idx_to_offset(nr), gfp);
}

template <typename T>
static inline struct genradix_iter genradix_iter_init(genradix<T> *radix, size_t start)
{
	return {genradix<T>::idx_to_offset(start), start};
}

/* The first existing object at or after the iterator (which moves there). */
template <typename T>
static inline T *genradix_iter_peek(struct genradix_iter *iter, genradix<T> *radix)
{
	return static_cast<T *>(__genradix_iter_peek(iter, &radix->tree, genradix<T>::objs_per_page));
}

/* The last existing object at or before the iterator. */
template <typename T>
static inline T *genradix_iter_peek_prev(struct genradix_iter *iter, genradix<T> *radix)
{
	return static_cast<T *>(__genradix_iter_peek_prev(iter, &radix->tree, genradix<T>::objs_per_page,
							  sizeof(T) + GENRADIX_NODE_SIZE % sizeof(T)));
}

template <typename T>
static inline void genradix_iter_advance(struct genradix_iter *iter, genradix<T> *radix)
{
	const size_t obj_size = sizeof(T);

	if (iter->offset + obj_size < iter->offset) {
		iter->offset = SIZE_MAX;
		iter->pos = SIZE_MAX;
		return;
	}

	iter->offset += obj_size;
	/* The next object would straddle the leaf: skip to the next one. */
	if ((iter->offset & (GENRADIX_NODE_SIZE - 1)) + obj_size > GENRADIX_NODE_SIZE)
		iter->offset = (iter->offset + GENRADIX_NODE_SIZE - 1) & ~(size_t)(GENRADIX_NODE_SIZE - 1);
	iter->pos++;
}

template <typename T>
static inline void genradix_iter_rewind(struct genradix_iter *iter, genradix<T> *radix)
{
	const size_t obj_size = sizeof(T);

	if (iter->offset == 0 || iter->offset == SIZE_MAX) {
		iter->offset = SIZE_MAX;
		return;
	}

	if ((iter->offset & (GENRADIX_NODE_SIZE - 1)) == 0)
		iter->offset -= GENRADIX_NODE_SIZE % obj_size;
	iter->offset -= obj_size;
	iter->pos--;
}
