/*
 * Intrusive red-black trees. The tree code never allocates and never
 * compares keys: the caller embeds an rb_node, walks down with its own
 * comparison, links the node with rb_link_node() and then asks
 * rb_insert_color() to restore the balance.
 */
#pragma once

#include <vorex/atomic.h>
#include <vorex/compiler.h>
#include <vorex/container_of.h>
#include <vorex/rcupdate.h>

struct rb_node {
	/* Parent address with the colour in bit 0 (0 red, 1 black). */
	unsigned long __rb_parent_color;
	struct rb_node *rb_right;
	struct rb_node *rb_left;
} __attribute__((aligned(sizeof(long))));

struct rb_root {
	struct rb_node *rb_node;
};

/* Keeps the leftmost node, so that the first one costs nothing. */
struct rb_root_cached {
	struct rb_root rb_root;
	struct rb_node *rb_leftmost;
};

#define RB_ROOT ((struct rb_root){nullptr})
#define RB_ROOT_CACHED ((struct rb_root_cached){{nullptr}, nullptr})

static __always_inline struct rb_node *rb_parent(const struct rb_node *r)
{
	return reinterpret_cast<struct rb_node *>(r->__rb_parent_color & ~3UL);
}

template <typename T>
static inline T *rb_entry(struct rb_node *ptr, struct rb_node T::*member)
{
	return container_of(ptr, member);
}

template <typename T>
static inline const T *rb_entry(const struct rb_node *ptr, struct rb_node T::*member)
{
	return container_of(ptr, member);
}

template <typename T>
static inline T *rb_entry_safe(struct rb_node *ptr, struct rb_node T::*member)
{
	return ptr ? container_of(ptr, member) : nullptr;
}

static __always_inline bool RB_EMPTY_ROOT(const struct rb_root *root)
{
	return READ_ONCE(root->rb_node) == nullptr;
}

/* A node whose parent field holds its own address is in no tree. */
static __always_inline bool RB_EMPTY_NODE(const struct rb_node *node)
{
	return node->__rb_parent_color == reinterpret_cast<unsigned long>(node);
}

static __always_inline void RB_CLEAR_NODE(struct rb_node *node)
{
	node->__rb_parent_color = reinterpret_cast<unsigned long>(node);
}

extern "C" {
void rb_insert_color(struct rb_node *node, struct rb_root *root);
void rb_erase(struct rb_node *node, struct rb_root *root);

struct rb_node *rb_next(const struct rb_node *node);
struct rb_node *rb_prev(const struct rb_node *node);
struct rb_node *rb_first(const struct rb_root *root);
struct rb_node *rb_last(const struct rb_root *root);

struct rb_node *rb_first_postorder(const struct rb_root *root);
struct rb_node *rb_next_postorder(const struct rb_node *node);

void rb_replace_node(struct rb_node *victim, struct rb_node *new_, struct rb_root *root);
void rb_replace_node_rcu(struct rb_node *victim, struct rb_node *new_, struct rb_root *root);
}

/* Links node as a red leaf at *rb_link under parent. */
static inline void rb_link_node(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = reinterpret_cast<unsigned long>(parent);
	node->rb_left = node->rb_right = nullptr;
	*rb_link = node;
}

/* The same, publishing the node to lock-free readers only once it is set up. */
static inline void rb_link_node_rcu(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = reinterpret_cast<unsigned long>(parent);
	node->rb_left = node->rb_right = nullptr;
	rcu_assign_pointer(*rb_link, node);
}

static inline struct rb_node *rb_first_cached(const struct rb_root_cached *root)
{
	return root->rb_leftmost;
}

static inline void rb_insert_color_cached(struct rb_node *node, struct rb_root_cached *root, bool leftmost)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_color(node, &root->rb_root);
}

/* Returns the new leftmost node when node was the leftmost one, else null. */
static inline struct rb_node *rb_erase_cached(struct rb_node *node, struct rb_root_cached *root)
{
	struct rb_node *leftmost = nullptr;

	if (root->rb_leftmost == node)
		leftmost = root->rb_leftmost = rb_next(node);
	rb_erase(node, &root->rb_root);
	return leftmost;
}

static inline void rb_replace_node_cached(struct rb_node *victim, struct rb_node *new_, struct rb_root_cached *root)
{
	if (root->rb_leftmost == victim)
		root->rb_leftmost = new_;
	rb_replace_node(victim, new_, &root->rb_root);
}

/*
 * Post-order walk over the entries of a tree, each visited after both of
 * its subtrees, so the body may free the entry it is given:
 *   for (T *e : rbtree_postorder(root, &T::rb)) kfree(e);
 */
template <typename T>
class rbtree_postorder_range {
public:
	class iterator {
	public:
		iterator(struct rb_node *pos, struct rb_node T::*member)
			: pos_(pos), next_(pos ? rb_next_postorder(pos) : nullptr), member_(member) {}
		T *operator*() const { return container_of(pos_, member_); }
		iterator &operator++()
		{
			pos_ = next_;
			next_ = pos_ ? rb_next_postorder(pos_) : nullptr;
			return *this;
		}
		bool operator!=(const iterator &o) const { return pos_ != o.pos_; }

	private:
		struct rb_node *pos_;
		struct rb_node *next_;
		struct rb_node T::*member_;
	};

	rbtree_postorder_range(const struct rb_root *root, struct rb_node T::*member) : root_(root), member_(member) {}
	iterator begin() const { return iterator(rb_first_postorder(root_), member_); }
	iterator end() const { return iterator(nullptr, member_); }

private:
	const struct rb_root *root_;
	struct rb_node T::*member_;
};

template <typename T>
static inline auto rbtree_postorder(const struct rb_root *root, struct rb_node T::*member)
{
	return rbtree_postorder_range<T>(root, member);
}
