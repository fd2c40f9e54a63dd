/* Timer queues on a cached red-black tree: the earliest expiry is O(1). */
#include <vorex/bug.h>
#include <vorex/timerqueue.h>

/* Inserts by expiry; equal times keep insertion order. Returns whether node is now the earliest. */
extern "C" bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	struct rb_node **p = &head->rb_root.rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	/* Adding a node that is still queued is a caller error; the links are overwritten. */
	WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node));

	while (*p) {
		parent = *p;
		if (node->expires < rb_entry(parent, &timerqueue_node::node)->expires) {
			p = &parent->rb_left;
		} else {
			p = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&node->node, parent, p);
	rb_insert_color_cached(&node->node, &head->rb_root, leftmost);
	return leftmost;
}

/* Removes node; returns whether the queue still holds nodes. */
extern "C" bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node)
{
	/* A node in no queue has nothing to unlink: leave the queue as it is. */
	if (WARN_ON_ONCE(RB_EMPTY_NODE(&node->node)))
		return !RB_EMPTY_ROOT(&head->rb_root.rb_root);

	rb_erase_cached(&node->node, &head->rb_root);
	RB_CLEAR_NODE(&node->node);
	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

extern "C" struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node)
{
	if (!node)
		return nullptr;
	return rb_entry_safe(rb_next(&node->node), &timerqueue_node::node);
}
