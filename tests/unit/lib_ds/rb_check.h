// Structural checker for red-black trees: colours, black heights and parent links.
#pragma once

#include <gtest/gtest.h>

#include <vorex/rbtree_augmented.h>

// Returns the black height of the subtree, or -1 after recording a failure.
static inline int rb_check_subtree(const struct rb_node *n, const struct rb_node *parent, size_t *count)
{
	if (!n)
		return 1;
	(*count)++;
	if (rb_parent(n) != parent) {
		ADD_FAILURE() << "parent link broken at " << n;
		return -1;
	}
	if ((n->__rb_parent_color & 2) != 0) {
		ADD_FAILURE() << "bit 1 of the parent word set";
		return -1;
	}
	if (rb_is_red(n) && ((n->rb_left && rb_is_red(n->rb_left)) || (n->rb_right && rb_is_red(n->rb_right)))) {
		ADD_FAILURE() << "red node with a red child";
		return -1;
	}
	int l = rb_check_subtree(n->rb_left, n, count);
	int r = rb_check_subtree(n->rb_right, n, count);
	if (l < 0 || r < 0)
		return -1;
	if (l != r) {
		ADD_FAILURE() << "black heights differ: " << l << " vs " << r;
		return -1;
	}
	return l + (rb_is_black(n) ? 1 : 0);
}

// Checks the red-black properties; returns the node count.
static inline size_t rb_check_tree(const struct rb_root *root)
{
	size_t count = 0;
	if (root->rb_node) {
		EXPECT_TRUE(rb_is_black(root->rb_node)) << "red root";
		EXPECT_EQ(root->rb_node->__rb_parent_color, 1UL) << "root's parent word must be 1";
	}
	rb_check_subtree(root->rb_node, nullptr, &count);
	return count;
}
