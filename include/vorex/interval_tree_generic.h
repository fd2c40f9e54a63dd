/*
 * Interval trees over any record type: closed intervals [start, last] in an
 * augmented red-black tree ordered by start, each node holding the largest
 * last of its subtree. Every overlap of a query range is found in order of
 * start at O(log n) per result.
 *
 *   using ops = interval_tree_ops<T, unsigned long, &T::rb, &T::subtree_last,
 *                                 start_of, last_of>;
 *   ops::insert(node, &root); ops::iter_first(&root, s, l); ...
 *
 * Two intervals overlap when a.start <= b.last and b.start <= a.last;
 * comparisons are those of ITTYPE (unsigned for the usual instances).
 */
#pragma once

#include <vorex/rbtree_augmented.h>

template <typename T, typename ITTYPE, struct rb_node T::*RB, ITTYPE T::*SUBTREE_LAST,
	  ITTYPE (*ITSTART)(const T *node), ITTYPE (*ITLAST)(const T *node)>
struct interval_tree_ops {
	using augment = rb_augment_max<T, ITTYPE, RB, SUBTREE_LAST, ITLAST>;

	static T *entry(struct rb_node *rb) { return container_of(rb, RB); }

	static void insert(T *node, struct rb_root_cached *root)
	{
		struct rb_node **link = &root->rb_root.rb_node, *rb_parent = nullptr;
		ITTYPE start = ITSTART(node), last = ITLAST(node);
		bool leftmost = true;

		while (*link) {
			rb_parent = *link;
			T *parent = entry(rb_parent);
			/* The new interval will be below this node. */
			if (parent->*SUBTREE_LAST < last)
				parent->*SUBTREE_LAST = last;
			if (start < ITSTART(parent)) {
				link = &(parent->*RB).rb_left;
			} else {
				link = &(parent->*RB).rb_right;
				leftmost = false;
			}
		}

		node->*SUBTREE_LAST = last;
		rb_link_node(&(node->*RB), rb_parent, link);
		rb_insert_augmented_cached(&(node->*RB), root, leftmost, &augment::callbacks);
	}

	static void remove(T *node, struct rb_root_cached *root)
	{
		rb_erase_augmented_cached(&(node->*RB), root, &augment::callbacks);
	}

	/*
	 * First node in order below (and including) node that overlaps
	 * [start, last]; node's SUBTREE_LAST must reach start.
	 */
	static T *subtree_search(T *node, ITTYPE start, ITTYPE last)
	{
		while (true) {
			struct rb_node *rb = &(node->*RB);
			if (rb->rb_left) {
				T *left = entry(rb->rb_left);
				if (start <= left->*SUBTREE_LAST) {
					/*
					 * Some interval on the left reaches start. If none of
					 * them overlaps, neither does anything further right,
					 * as those all begin at or after node's start.
					 */
					node = left;
					continue;
				}
			}
			if (ITSTART(node) <= last) {
				if (start <= ITLAST(node))
					return node;
				if (rb->rb_right) {
					node = entry(rb->rb_right);
					if (start <= node->*SUBTREE_LAST)
						continue;
				}
			}
			return nullptr;
		}
	}

	static T *iter_first(struct rb_root_cached *root, ITTYPE start, ITTYPE last)
	{
		T *node, *leftmost;

		if (!root->rb_root.rb_node)
			return nullptr;

		/* Nothing reaches the query start. */
		node = entry(root->rb_root.rb_node);
		if (node->*SUBTREE_LAST < start)
			return nullptr;

		/* Everything begins after the query end. */
		leftmost = entry(root->rb_leftmost);
		if (ITSTART(leftmost) > last)
			return nullptr;

		return subtree_search(node, start, last);
	}

	static T *iter_next(T *node, ITTYPE start, ITTYPE last)
	{
		struct rb_node *rb = (node->*RB).rb_right, *prev;

		while (true) {
			/* The right subtree first, if anything in it reaches start. */
			if (rb) {
				T *right = entry(rb);
				if (start <= right->*SUBTREE_LAST)
					return subtree_search(right, start, last);
			}

			/* Climb until we come up from a left child. */
			do {
				rb = rb_parent(&(node->*RB));
				if (!rb)
					return nullptr;
				prev = &(node->*RB);
				node = entry(rb);
				rb = (node->*RB).rb_right;
			} while (prev == rb);

			/* No later node can overlap once one begins after last. */
			if (last < ITSTART(node))
				return nullptr;
			if (start <= ITLAST(node))
				return node;
		}
	}
};
