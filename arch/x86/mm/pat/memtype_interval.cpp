// The tree of device-memory reservations: an interval tree over closed
// ranges [start, end - 1] ordered by start. Overlapping records may coexist
// (each mapping of a range holds its own) as long as they agree on the mode.
#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/interval_tree_generic.h>
#include <vorex/sched.h>
#include <vorex/string.h>

#include "memtype.h"

static u64 interval_start(const struct memtype *entry)
{
	return entry->start;
}

static u64 interval_end(const struct memtype *entry)
{
	return entry->end - 1;
}

using memtype_ops = interval_tree_ops<struct memtype, u64, &memtype::rb, &memtype::subtree_max_end,
				      interval_start, interval_end>;

static struct rb_root_cached memtype_rbroot = RB_ROOT_CACHED;

// The record covering exactly [start, end).
static struct memtype *memtype_match(u64 start, u64 end)
{
	struct memtype *entry_match = memtype_ops::iter_first(&memtype_rbroot, start, end - 1);

	while (entry_match && entry_match->start < end) {
		if (entry_match->start == start && entry_match->end == end)
			return entry_match;
		entry_match = memtype_ops::iter_next(entry_match, start, end - 1);
	}
	return nullptr;
}

// Every record overlapping [start, end) must agree on one mode: the first's,
// or the request's when the caller asked strictly (no new_type).
static int memtype_check_conflict(u64 start, u64 end, enum page_cache_mode reqtype,
				  enum page_cache_mode *newtype)
{
	struct memtype *entry_match;
	enum page_cache_mode found_type = reqtype;

	entry_match = memtype_ops::iter_first(&memtype_rbroot, start, end - 1);
	if (!entry_match)
		goto success;

	if (entry_match->type != found_type && !newtype)
		goto failure;

	dprintk("Overlap at 0x%Lx-0x%Lx\n", entry_match->start, entry_match->end);
	found_type = entry_match->type;

	entry_match = memtype_ops::iter_next(entry_match, start, end - 1);
	while (entry_match) {
		if (entry_match->type != found_type)
			goto failure;
		entry_match = memtype_ops::iter_next(entry_match, start, end - 1);
	}
success:
	if (newtype)
		*newtype = found_type;
	return 0;

failure:
	pr_info("x86/PAT: %s:%d conflicting memory types %Lx-%Lx %s<->%s\n", current->comm, current->pid, start, end,
		cattr_name(found_type), cattr_name(entry_match->type));
	return -EBUSY;
}

int memtype_check_insert(struct memtype *entry_new, enum page_cache_mode *ret_type)
{
	int err;

	err = memtype_check_conflict(entry_new->start, entry_new->end, entry_new->type, ret_type);
	if (err)
		return err;

	if (ret_type)
		entry_new->type = *ret_type;

	memtype_ops::insert(entry_new, &memtype_rbroot);
	return 0;
}

struct memtype *memtype_erase(u64 start, u64 end)
{
	struct memtype *data = memtype_match(start, end);

	if (!data)
		return static_cast<struct memtype *>(ERR_PTR(-EINVAL));

	memtype_ops::remove(data, &memtype_rbroot);
	return data;
}

struct memtype *memtype_lookup(u64 addr)
{
	return memtype_ops::iter_first(&memtype_rbroot, addr, addr + PAGE_SIZE - 1);
}

// Copy the pos-th record (from 1) of an in-order walk; the caller prints
// it without the lock.
int memtype_copy_nth_element(struct memtype *entry_out, loff_t pos)
{
	struct memtype *entry_match;
	int i = 1;

	entry_match = memtype_ops::iter_first(&memtype_rbroot, 0, ~0ULL);

	while (entry_match && pos != i) {
		entry_match = memtype_ops::iter_next(entry_match, 0, ~0ULL);
		i++;
	}

	if (entry_match) {
		*entry_out = *entry_match;
		return 0;
	}
	return 1;
}
