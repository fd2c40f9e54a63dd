/* The interval tree over interval_tree_node. */
#include <vorex/interval_tree.h>
#include <vorex/interval_tree_generic.h>

static unsigned long itn_start(const struct interval_tree_node *node) { return node->start; }
static unsigned long itn_last(const struct interval_tree_node *node) { return node->last; }

using itn_ops = interval_tree_ops<interval_tree_node, unsigned long, &interval_tree_node::rb,
				  &interval_tree_node::__subtree_last, itn_start, itn_last>;

extern "C" void interval_tree_augment_rotate(struct rb_node *rb_old, struct rb_node *rb_new)
{
	itn_ops::augment::callbacks.rotate(rb_old, rb_new);
}

extern "C" void interval_tree_insert(struct interval_tree_node *node, struct rb_root_cached *root)
{
	itn_ops::insert(node, root);
}

extern "C" void interval_tree_remove(struct interval_tree_node *node, struct rb_root_cached *root)
{
	itn_ops::remove(node, root);
}

extern "C" struct interval_tree_node *interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
							       unsigned long last)
{
	return itn_ops::iter_first(root, start, last);
}

extern "C" struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node, unsigned long start,
							      unsigned long last)
{
	return itn_ops::iter_next(node, start, last);
}
