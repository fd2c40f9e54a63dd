/* Closed intervals [start, last] of unsigned longs, searchable by overlap. */
#pragma once

#include <vorex/rbtree.h>

struct interval_tree_node {
	struct rb_node rb;
	unsigned long start;          /* first value */
	unsigned long last;           /* last value, inclusive */
	unsigned long __subtree_last; /* largest last in this subtree */
};

extern "C" {
void interval_tree_insert(struct interval_tree_node *node, struct rb_root_cached *root);
void interval_tree_remove(struct interval_tree_node *node, struct rb_root_cached *root);
struct interval_tree_node *interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
						    unsigned long last);
struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node, unsigned long start,
						   unsigned long last);
void interval_tree_augment_rotate(struct rb_node *rb_old, struct rb_node *rb_new);
}
