/* The tree of device-memory reservations. */
#pragma once

#include <asm/pgtable_types.h>
#include <vorex/printk.h>
#include <vorex/rbtree.h>

extern int pat_debug_on;

#define dprintk(fmt, ...)                                              \
	do {                                                           \
		if (pat_debug_on)                                      \
			pr_info("x86/PAT: " fmt, ##__VA_ARGS__);       \
	} while (0)

struct memtype {
	u64 start;
	u64 end;	/* one past the last byte */
	u64 subtree_max_end;
	enum page_cache_mode type;
	struct rb_node rb;
};

static inline const char *cattr_name(enum page_cache_mode pcm)
{
	switch (pcm) {
	case _PAGE_CACHE_MODE_UC:		return "uncached";
	case _PAGE_CACHE_MODE_UC_MINUS:		return "uncached-minus";
	case _PAGE_CACHE_MODE_WB:		return "write-back";
	case _PAGE_CACHE_MODE_WC:		return "write-combining";
	case _PAGE_CACHE_MODE_WT:		return "write-through";
	case _PAGE_CACHE_MODE_WP:		return "write-protected";
	default:				return "broken";
	}
}

/* Called with memtype_tree_lock held. */
int memtype_check_insert(struct memtype *entry_new, enum page_cache_mode *new_type);
struct memtype *memtype_erase(u64 start, u64 end);
struct memtype *memtype_lookup(u64 addr);
int memtype_copy_nth_element(struct memtype *entry_out, loff_t pos);
