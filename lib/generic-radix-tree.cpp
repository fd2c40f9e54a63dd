/* Generic radix trees: node allocation, lookups, growth, iteration and freeing. */
#include <vorex/atomic.h>
#include <vorex/compiler.h>
#include <vorex/errno.h>
#include <vorex/generic-radix-tree.h>
#include <vorex/slab.h>

#define GENRADIX_ARY (GENRADIX_NODE_SIZE / sizeof(struct genradix_node *))
#define GENRADIX_ARY_SHIFT 6
#define GENRADIX_MAX_DEPTH 10
#define GENRADIX_DEPTH_MASK 0xfUL

static_assert(GENRADIX_ARY == 1U << GENRADIX_ARY_SHIFT);

struct genradix_node {
	union {
		/* Interior node. */
		struct genradix_node *children[GENRADIX_ARY];
		/* Leaf. */
		u8 data[GENRADIX_NODE_SIZE];
	};
};

static_assert(sizeof(struct genradix_node) == GENRADIX_NODE_SIZE);

static inline unsigned int genradix_depth_shift(unsigned int depth)
{
	return GENRADIX_NODE_SHIFT + GENRADIX_ARY_SHIFT * depth;
}

/* Bytes addressed by one node at this depth (depth < GENRADIX_MAX_DEPTH). */
static inline size_t genradix_depth_size(unsigned int depth)
{
	return (size_t)1 << genradix_depth_shift(depth);
}

/* Whether offset lies beyond a tree of this depth. */
static inline bool genradix_beyond(size_t offset, unsigned int depth)
{
	unsigned int shift = genradix_depth_shift(depth);
	return shift < 64 && (offset >> shift) != 0;
}

static inline struct genradix_node *genradix_root_to_node(struct genradix_root *r)
{
	return reinterpret_cast<struct genradix_node *>(reinterpret_cast<unsigned long>(r) & ~GENRADIX_DEPTH_MASK);
}

static inline unsigned int genradix_root_to_depth(struct genradix_root *r)
{
	return reinterpret_cast<unsigned long>(r) & GENRADIX_DEPTH_MASK;
}

static struct genradix_node *genradix_alloc_node(gfp_t gfp_mask)
{
	return static_cast<struct genradix_node *>(kzalloc(GENRADIX_NODE_SIZE, gfp_mask));
}

static void genradix_free_node(struct genradix_node *node)
{
	kfree(node);
}

extern "C" void *__genradix_ptr(struct __genradix *radix, size_t offset)
{
	struct genradix_root *r = READ_ONCE(radix->root);
	struct genradix_node *n = genradix_root_to_node(r);
	unsigned int level = genradix_root_to_depth(r);

	if (genradix_beyond(offset, level))
		return nullptr;

	while (true) {
		if (!n)
			return nullptr;
		if (!level)
			break;

		level--;
		n = READ_ONCE(n->children[offset >> genradix_depth_shift(level)]);
		offset &= genradix_depth_size(level) - 1;
	}
	return &n->data[offset];
}

extern "C" void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, struct genradix_node **preallocated,
				      gfp_t gfp_mask)
{
	struct genradix_root *v = READ_ONCE(radix->root);
	struct genradix_node *n, *new_node = nullptr;
	unsigned int level;

	if (preallocated) {
		new_node = *preallocated;
		*preallocated = nullptr;
	}

	/* Grow: put a new top above the old one until the offset fits. */
	while (true) {
		struct genradix_root *r = v, *new_root;

		n = genradix_root_to_node(r);
		level = genradix_root_to_depth(r);

		if (n && !genradix_beyond(offset, level))
			break;

		if (!new_node) {
			new_node = genradix_alloc_node(gfp_mask);
			if (!new_node)
				return nullptr;
		}

		new_node->children[0] = n;
		new_root = reinterpret_cast<struct genradix_root *>(reinterpret_cast<unsigned long>(new_node) |
								     (n ? level + 1 : 0));

		struct genradix_root *expected = r;
		if (__atomic_compare_exchange_n(&radix->root, &expected, new_root, false, __ATOMIC_RELEASE,
						__ATOMIC_ACQUIRE)) {
			v = new_root;
			new_node = nullptr;
		} else {
			/* Someone else grew the tree: retry with what they installed. */
			new_node->children[0] = nullptr;
			v = expected;
		}
	}

	/* Descend, creating missing interior nodes and the leaf. */
	while (level--) {
		struct genradix_node **p = &n->children[offset >> genradix_depth_shift(level)];

		offset &= genradix_depth_size(level) - 1;

		n = __atomic_load_n(p, __ATOMIC_ACQUIRE);
		if (!n) {
			if (!new_node) {
				new_node = genradix_alloc_node(gfp_mask);
				if (!new_node)
					return nullptr;
			}

			struct genradix_node *expected = nullptr;
			if (__atomic_compare_exchange_n(p, &expected, new_node, false, __ATOMIC_RELEASE,
							__ATOMIC_ACQUIRE)) {
				n = new_node;
				new_node = nullptr;
			} else {
				/* Lost the race: use the winner's node, keep ours for later. */
				n = expected;
			}
		}
	}

	if (new_node)
		genradix_free_node(new_node);

	return &n->data[offset];
}

extern "C" void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page)
{
	struct genradix_root *r;
	struct genradix_node *n;
	unsigned int level, i;

	if (iter->offset == SIZE_MAX)
		return nullptr;

restart:
	r = READ_ONCE(radix->root);
	if (!r)
		return nullptr;

	n = genradix_root_to_node(r);
	level = genradix_root_to_depth(r);

	if (genradix_beyond(iter->offset, level))
		return nullptr;

	while (level) {
		level--;

		i = (iter->offset >> genradix_depth_shift(level)) & (GENRADIX_ARY - 1);

		while (!READ_ONCE(n->children[i])) {
			size_t objs_per_ptr = genradix_depth_size(level);

			/* Moving past this slot would wrap: nothing further. */
			if (iter->offset + objs_per_ptr < iter->offset) {
				iter->offset = SIZE_MAX;
				iter->pos = SIZE_MAX;
				return nullptr;
			}

			i++;
			iter->offset = (iter->offset + objs_per_ptr) & ~(objs_per_ptr - 1);
			iter->pos = (iter->offset >> GENRADIX_NODE_SHIFT) * objs_per_page;
			if (i == GENRADIX_ARY)
				goto restart;
		}

		n = READ_ONCE(n->children[i]);
	}

	return &n->data[iter->offset & (GENRADIX_NODE_SIZE - 1)];
}

extern "C" void *__genradix_iter_peek_prev(struct genradix_iter *iter, struct __genradix *radix,
					   size_t objs_per_page, size_t obj_size_plus_page_remainder)
{
	struct genradix_root *r;
	struct genradix_node *n;
	unsigned int level, i;

	if (iter->offset == SIZE_MAX)
		return nullptr;

restart:
	r = READ_ONCE(radix->root);
	if (!r)
		return nullptr;

	n = genradix_root_to_node(r);
	level = genradix_root_to_depth(r);

	/* Beyond the tree: start from its last object. */
	if (genradix_beyond(iter->offset, level)) {
		iter->offset = genradix_depth_size(level);
		iter->pos = (iter->offset >> GENRADIX_NODE_SHIFT) * objs_per_page;

		iter->offset -= obj_size_plus_page_remainder;
		iter->pos--;
	}

	while (level) {
		level--;

		i = (iter->offset >> genradix_depth_shift(level)) & (GENRADIX_ARY - 1);

		while (!READ_ONCE(n->children[i])) {
			size_t objs_per_ptr = genradix_depth_size(level);

			/* To the last object of the previous slot's range. */
			iter->offset &= ~(objs_per_ptr - 1);
			iter->pos = (iter->offset >> GENRADIX_NODE_SHIFT) * objs_per_page;
			if (!iter->offset)
				return nullptr;

			iter->offset -= obj_size_plus_page_remainder;
			iter->pos--;

			if (!i)
				goto restart;
			--i;
		}

		n = READ_ONCE(n->children[i]);
	}

	return &n->data[iter->offset & (GENRADIX_NODE_SIZE - 1)];
}

/* Children before parents; leaves have none. */
static void genradix_free_recurse(struct genradix_node *n, unsigned int level)
{
	if (level) {
		for (unsigned int i = 0; i < GENRADIX_ARY; i++)
			if (n->children[i])
				genradix_free_recurse(n->children[i], level - 1);
	}
	genradix_free_node(n);
}

extern "C" int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp_mask)
{
	for (size_t offset = 0; offset < size; offset += GENRADIX_NODE_SIZE)
		if (!__genradix_ptr_alloc(radix, offset, nullptr, gfp_mask))
			return -ENOMEM;
	return 0;
}

extern "C" void __genradix_free(struct __genradix *radix)
{
	struct genradix_root *r = __atomic_exchange_n(&radix->root, nullptr, __ATOMIC_SEQ_CST);

	if (r)
		genradix_free_recurse(genradix_root_to_node(r), genradix_root_to_depth(r));
}
