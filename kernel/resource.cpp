// The resource trees: physical memory-mapped address space and I/O ports.
// Firmware ranges, bus windows and device registers are nodes; each node's
// children are sorted, disjoint and inside it. Drivers claim the exact
// ranges they drive as busy leaves, so two drivers never share registers.
#define pr_fmt(fmt) "resource: " fmt

#include <asm/e820.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <vorex/bug.h>
#include <vorex/cmdline.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/ioport.h>
#include <vorex/minmax.h>
#include <vorex/mm.h>
#include <vorex/printk.h>
#include <vorex/rwlock.h>
#include <vorex/sched.h>
#include <vorex/sched/debug.h>
#include <vorex/slab.h>
#include <vorex/string.h>
#include <vorex/wait.h>

struct resource ioport_resource = {
	.start = 0,
	.end = 0xffff,
	.name = "PCI IO",
	.flags = IORESOURCE_IO,
};

struct resource iomem_resource = {
	.start = 0,
	.end = ~(resource_size_t)0,
	.name = "PCI mem",
	.flags = IORESOURCE_MEM,
};

/* Guards both trees. */
static DEFINE_RWLOCK(resource_lock);

/* Claimers of a muxed range wait here for its holder to release it. */
static DECLARE_WAIT_QUEUE_HEAD(muxed_resource_wait);

/* Off by default: user space may map busy ranges unless they are exclusive. */
static int strict_iomem_checks;

// The next resource in depth-first address order, not leaving subtree_root
// (nullptr: the whole tree).
static struct resource *next_resource(struct resource *p, bool skip_children, struct resource *subtree_root)
{
	if (!skip_children && p->child)
		return p->child;
	while (!p->sibling && p->parent) {
		p = p->parent;
		if (p == subtree_root)
			return nullptr;
	}
	return p->sibling;
}

static struct resource *alloc_resource(gfp_t flags)
{
	return static_cast<struct resource *>(kzalloc(sizeof(struct resource), flags));
}

// Resources made from the boot allocator are never freed; only slab
// objects are handed back.
static bool resource_from_slab(const struct resource *res)
{
#ifdef VOREX_HOST_TEST
	return true;	/* host tests allocate every resource with kzalloc */
#else
	return __virt_addr_valid(reinterpret_cast<unsigned long>(res)) && PageSlab(compound_head(virt_to_page(res)));
#endif
}

static void free_resource(struct resource *res)
{
	if (res && resource_from_slab(res))
		kfree(res);
}

/* Return the conflict entry if you can't request it. */
static struct resource *__request_resource(struct resource *root, struct resource *new_)
{
	resource_size_t start = new_->start, end = new_->end;
	struct resource *tmp, **p;

	if (end < start)
		return root;
	if (start < root->start)
		return root;
	if (end > root->end)
		return root;
	p = &root->child;
	for (;;) {
		tmp = *p;
		if (!tmp || tmp->start > end) {
			new_->sibling = tmp;
			*p = new_;
			new_->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

// Unlink old; its children go with it, or move up into its place.
static int __release_resource(struct resource *old, bool release_child)
{
	struct resource *tmp, **p, *chd;

	/* Not in any tree: nothing to unlink from. */
	if (!old->parent)
		return -EINVAL;
	p = &old->parent->child;
	for (;;) {
		tmp = *p;
		if (!tmp)
			break;
		if (tmp == old) {
			if (release_child || !tmp->child) {
				*p = tmp->sibling;
			} else {
				for (chd = tmp->child;; chd = chd->sibling) {
					chd->parent = tmp->parent;
					if (!chd->sibling)
						break;
				}
				*p = tmp->child;
				chd->sibling = tmp->sibling;
			}
			old->parent = nullptr;
			return 0;
		}
		p = &tmp->sibling;
	}
	return -EINVAL;
}

static void __release_child_resources(struct resource *r)
{
	struct resource *tmp, *p;
	resource_size_t size;

	p = r->child;
	r->child = nullptr;
	while (p) {
		tmp = p;
		p = p->sibling;

		tmp->parent = nullptr;
		tmp->sibling = nullptr;
		__release_child_resources(tmp);

		printk(KERN_DEBUG "release child resource %pR\n", tmp);
		/* Keep the size and flags; the range no longer means anything. */
		size = resource_size(tmp);
		tmp->start = 0;
		tmp->end = size - 1;
	}
}

void release_child_resources(struct resource *r)
{
	write_lock(&resource_lock);
	__release_child_resources(r);
	write_unlock(&resource_lock);
}

struct resource *request_resource_conflict(struct resource *root, struct resource *new_)
{
	struct resource *conflict;

	write_lock(&resource_lock);
	conflict = __request_resource(root, new_);
	write_unlock(&resource_lock);
	return conflict;
}

int request_resource(struct resource *root, struct resource *new_)
{
	return request_resource_conflict(root, new_) ? -EBUSY : 0;
}

int release_resource(struct resource *old)
{
	int retval;

	write_lock(&resource_lock);
	retval = __release_resource(old, true);
	write_unlock(&resource_lock);
	return retval;
}

static void resource_clip(struct resource *res, resource_size_t min, resource_size_t max)
{
	if (res->start < min)
		res->start = min;
	if (res->end > max)
		res->end = max;
}

// Find room for size bytes among the children of root, treating old's own
// range (when old is given) as free.
static int __find_resource_space(struct resource *root, struct resource *old, struct resource *new_,
				 resource_size_t size, struct resource_constraint *constraint)
{
	struct resource *this_ = root->child;
	struct resource tmp = *new_, avail, alloc;
	resource_alignf alignf = constraint->alignf;

	tmp.start = root->start;
	/* Skip past an allocated resource that starts at 0. */
	if (this_ && this_->start == root->start) {
		tmp.start = (this_ == old) ? old->start : this_->end + 1;
		this_ = this_->sibling;
	}
	for (;;) {
		if (this_)
			tmp.end = (this_ == old) ? this_->end : this_->start - 1;
		else
			tmp.end = root->end;

		if (tmp.end < tmp.start)
			goto next;

		resource_clip(&tmp, constraint->min, constraint->max);
		arch_remove_reservations(&tmp);

		/* Check for overflow after ALIGN(). */
		avail.start = ALIGN(tmp.start, constraint->align);
		avail.end = tmp.end;
		avail.flags = new_->flags & ~IORESOURCE_UNSET;
		if (avail.start >= tmp.start) {
			alloc.flags = avail.flags;
			if (alignf)
				alloc.start = alignf(constraint->alignf_data, &avail, size, constraint->align);
			else
				alloc.start = avail.start;
			alloc.end = alloc.start + size - 1;
			if (alloc.start <= alloc.end && resource_contains(&avail, &alloc)) {
				new_->start = alloc.start;
				new_->end = alloc.end;
				return 0;
			}
		}

next:
		if (!this_ || this_->end == root->end)
			break;

		if (this_ != old)
			tmp.start = this_->end + 1;
		this_ = this_->sibling;
	}
	return -EBUSY;
}

int find_resource_space(struct resource *root, struct resource *new_, resource_size_t size,
			struct resource_constraint *constraint)
{
	return __find_resource_space(root, nullptr, new_, size, constraint);
}

// Move an allocated resource to room that fits newsize.
static int reallocate_resource(struct resource *root, struct resource *old, resource_size_t newsize,
			       struct resource_constraint *constraint)
{
	int err = 0;
	struct resource new_ = *old;
	struct resource *conflict;

	write_lock(&resource_lock);

	if ((err = __find_resource_space(root, old, &new_, newsize, constraint)))
		goto out;

	if (resource_contains(&new_, old)) {
		old->start = new_.start;
		old->end = new_.end;
		goto out;
	}

	if (old->child) {
		err = -EBUSY;
		goto out;
	}

	if (resource_contains(old, &new_)) {
		old->start = new_.start;
		old->end = new_.end;
	} else {
		__release_resource(old, true);
		*old = new_;
		conflict = __request_resource(root, old);
		BUG_ON(conflict);
	}
out:
	write_unlock(&resource_lock);
	return err;
}

int allocate_resource(struct resource *root, struct resource *new_, resource_size_t size,
		      resource_size_t min, resource_size_t max, resource_size_t align,
		      resource_alignf alignf, void *alignf_data)
{
	int err;
	struct resource_constraint constraint = {
		.min = min,
		.max = max,
		.align = align,
		.alignf = alignf,
		.alignf_data = alignf_data,
	};

	if (new_->parent)
		return reallocate_resource(root, new_, size, &constraint);

	write_lock(&resource_lock);
	err = find_resource_space(root, new_, size, &constraint);
	if (err >= 0 && __request_resource(root, new_))
		err = -EBUSY;
	write_unlock(&resource_lock);
	return err;
}

struct resource *lookup_resource(struct resource *root, resource_size_t start)
{
	struct resource *res;

	read_lock(&resource_lock);
	for (res = root->child; res; res = res->sibling) {
		if (res->start == start)
			break;
	}
	read_unlock(&resource_lock);
	return res;
}

// Insert new below the deepest resource that contains it, adopting the
// entries it covers. Returns the conflicting resource, or nullptr.
static struct resource *__insert_resource(struct resource *parent, struct resource *new_)
{
	struct resource *first, *next;

	for (;; parent = first) {
		first = __request_resource(parent, new_);
		if (!first)
			return first;

		if (first == parent)
			return first;
		/* Already linked here: inserted twice. */
		if (WARN_ON(first == new_))
			return first;

		if ((first->start > new_->start) || (first->end < new_->end))
			break;
		if ((first->start == new_->start) && (first->end == new_->end))
			break;
	}

	for (next = first;; next = next->sibling) {
		/* Partial overlap? Bad, and unfixable. */
		if (next->start < new_->start || next->end > new_->end)
			return next;
		if (!next->sibling)
			break;
		if (next->sibling->start > new_->end)
			break;
	}

	new_->parent = parent;
	new_->sibling = next->sibling;
	new_->child = first;

	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = new_;

	if (parent->child == first) {
		parent->child = new_;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = new_;
	}
	return nullptr;
}

struct resource *insert_resource_conflict(struct resource *parent, struct resource *new_)
{
	struct resource *conflict;

	write_lock(&resource_lock);
	conflict = __insert_resource(parent, new_);
	write_unlock(&resource_lock);
	return conflict;
}

int insert_resource(struct resource *parent, struct resource *new_)
{
	return insert_resource_conflict(parent, new_) ? -EBUSY : 0;
}

void insert_resource_expand_to_fit(struct resource *root, struct resource *new_)
{
	if (new_->parent)
		return;

	write_lock(&resource_lock);
	for (;;) {
		struct resource *conflict;

		conflict = __insert_resource(root, new_);
		if (!conflict)
			break;
		if (conflict == root)
			break;

		/* Ok, expand resource to cover the conflict, then try again. */
		if (conflict->start < new_->start)
			new_->start = conflict->start;
		if (conflict->end > new_->end)
			new_->end = conflict->end;

		pr_info("Expanded resource %s due to conflict with %s\n", new_->name, conflict->name);
	}
	write_unlock(&resource_lock);
}

int remove_resource(struct resource *old)
{
	int retval;

	write_lock(&resource_lock);
	retval = __release_resource(old, false);
	write_unlock(&resource_lock);
	return retval;
}

static int __adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	struct resource *tmp, *parent = res->parent;
	resource_size_t end = start + size - 1;

	if (!parent)
		goto skip;

	if ((start < parent->start) || (end > parent->end))
		return -EBUSY;

	if (res->sibling && (res->sibling->start <= end))
		return -EBUSY;

	tmp = parent->child;
	if (tmp != res) {
		while (tmp->sibling != res)
			tmp = tmp->sibling;
		if (start <= tmp->end)
			return -EBUSY;
	}

skip:
	for (tmp = res->child; tmp; tmp = tmp->sibling) {
		if ((tmp->start < start) || (tmp->end > end))
			return -EBUSY;
	}

	res->start = start;
	res->end = end;
	return 0;
}

int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	int result;

	write_lock(&resource_lock);
	result = __adjust_resource(res, start, size);
	write_unlock(&resource_lock);
	return result;
}

static void __reserve_region_with_split(struct resource *root, resource_size_t start, resource_size_t end,
					const char *name)
{
	struct resource *parent = root;
	struct resource *conflict;
	struct resource *res = alloc_resource(GFP_ATOMIC);
	struct resource *next_res = nullptr;
	unsigned long type = resource_type(root);

	if (!res)
		return;

	res->name = name;
	res->start = start;
	res->end = end;
	res->flags = type | IORESOURCE_BUSY;
	res->desc = IORES_DESC_NONE;

	for (;;) {
		conflict = __request_resource(parent, res);
		if (!conflict) {
			if (!next_res)
				break;
			res = next_res;
			next_res = nullptr;
			continue;
		}

		/* The conflict covers what is left of this part. */
		if (conflict->start <= res->start && conflict->end >= res->end) {
			free_resource(res);
			WARN_ON(next_res);
			break;
		}

		/* Cut the part before the conflict; queue what lies beyond it. */
		if (conflict->start > res->start) {
			end = res->end;
			res->end = conflict->start - 1;
			if (conflict->end < end) {
				next_res = alloc_resource(GFP_ATOMIC);
				if (!next_res) {
					free_resource(res);
					break;
				}
				next_res->name = name;
				next_res->start = conflict->end + 1;
				next_res->end = end;
				next_res->flags = type | IORESOURCE_BUSY;
				next_res->desc = IORES_DESC_NONE;
			}
		} else {
			res->start = conflict->end + 1;
		}
	}
}

void reserve_region_with_split(struct resource *root, resource_size_t start, resource_size_t end,
			       const char *name)
{
	bool abort = false;

	write_lock(&resource_lock);
	if (root->start > start || root->end < end) {
		pr_err("requested range [0x%llx-0x%llx] not in root %pr\n", (unsigned long long)start,
		       (unsigned long long)end, root);
		if (start > root->end || end < root->start) {
			abort = true;
		} else {
			if (end > root->end)
				end = root->end;
			if (start < root->start)
				start = root->start;
			pr_err("fixing request to [0x%llx-0x%llx]\n", (unsigned long long)start,
			       (unsigned long long)end);
		}
		dump_stack();
	}
	if (!abort)
		__reserve_region_with_split(root, start, end, name);
	write_unlock(&resource_lock);
}

resource_size_t resource_alignment(struct resource *res)
{
	switch (res->flags & (IORESOURCE_SIZEALIGN | IORESOURCE_STARTALIGN)) {
	case IORESOURCE_SIZEALIGN:
		return resource_size(res);
	case IORESOURCE_STARTALIGN:
		return res->start;
	default:
		return 0;
	}
}

static int muxed_wake(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	return wake_up_process(static_cast<struct task_struct *>(wq_entry->private_));
}

// Sleep until a muxed range is released; the resource lock is dropped meanwhile.
static void wait_for_muxed_release(void)
{
	struct wait_queue_entry wait = { .flags = 0, .private_ = current, .func = muxed_wake, .entry = {} };
	unsigned long flags;

	raw_spin_lock_irqsave(&muxed_resource_wait.lock, flags);
	list_add_tail(&wait.entry, &muxed_resource_wait.head);
	raw_spin_unlock_irqrestore(&muxed_resource_wait.lock, flags);

	write_unlock(&resource_lock);
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule_timeout(MAX_SCHEDULE_TIMEOUT);

	raw_spin_lock_irqsave(&muxed_resource_wait.lock, flags);
	list_del(&wait.entry);
	raw_spin_unlock_irqrestore(&muxed_resource_wait.lock, flags);
	write_lock(&resource_lock);
}

static int __request_region_locked(struct resource *res, struct resource *parent, resource_size_t start,
				   resource_size_t n, const char *name, int flags)
{
	res->name = name;
	res->start = start;
	res->end = start + n - 1;

	for (;;) {
		struct resource *conflict;

		res->flags = resource_type(parent) | (parent->flags & IORESOURCE_SYSRAM);
		res->flags |= IORESOURCE_BUSY | flags;
		res->desc = parent->desc;

		conflict = __request_resource(parent, res);
		if (!conflict)
			break;
		if (parent == &iomem_resource && conflict->desc == IORES_DESC_DEVICE_PRIVATE_MEMORY) {
			pr_warn("Unaddressable device %s %pR conflicts with %pR\n", conflict->name, conflict, res);
		}
		/* A window or bus range: claim inside it. */
		if (conflict != parent && !(conflict->flags & IORESOURCE_BUSY)) {
			parent = conflict;
			continue;
		}
		if (conflict->flags & flags & IORESOURCE_MUXED) {
			wait_for_muxed_release();
			continue;
		}
		return -EBUSY;
	}
	return 0;
}

struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
				  const char *name, int flags)
{
	struct resource *res = alloc_resource(GFP_KERNEL);
	int ret;

	if (!res)
		return nullptr;

	write_lock(&resource_lock);
	ret = __request_region_locked(res, parent, start, n, name, flags);
	write_unlock(&resource_lock);

	if (ret) {
		free_resource(res);
		return nullptr;
	}
	return res;
}

void __release_region(struct resource *parent, resource_size_t start, resource_size_t n)
{
	struct resource **p;
	resource_size_t end;

	p = &parent->child;
	end = start + n - 1;

	write_lock(&resource_lock);
	for (;;) {
		struct resource *res = *p;

		if (!res)
			break;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & IORESOURCE_BUSY)) {
				p = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			write_unlock(&resource_lock);
			if (res->flags & IORESOURCE_MUXED)
				__wake_up(&muxed_resource_wait, TASK_NORMAL, 0, nullptr);
			free_resource(res);
			return;
		}
		p = &res->sibling;
	}
	write_unlock(&resource_lock);

	pr_warn("Trying to free nonexistent resource <%pa-%pa>\n", &start, &end);
}

static bool is_type_match(const struct resource *p, unsigned long flags, unsigned long desc)
{
	return (p->flags & flags) == flags && (desc == IORES_DESC_NONE || desc == p->desc);
}

// The first resource in [start, end] with all of flags and a matching
// descriptor, clipped to the range, copied into res.
static int find_next_iomem_res(resource_size_t start, resource_size_t end, unsigned long flags,
			       unsigned long desc, struct resource *res)
{
	struct resource *p;
	bool skip = false;

	if (!res)
		return -EINVAL;
	if (start >= end)
		return -EINVAL;

	read_lock(&resource_lock);
	for (p = iomem_resource.child; p; p = next_resource(p, skip, nullptr)) {
		skip = false;
		/* If we passed the resource we are looking for, stop. */
		if (p->start > end) {
			p = nullptr;
			break;
		}
		/* Skip until we find a range that matches what we look for. */
		if (p->end < start) {
			skip = true;
			continue;
		}
		if (!is_type_match(p, flags, desc))
			continue;
		break;
	}
	if (p) {
		*res = (struct resource){
			.start = max(start, p->start),
			.end = min(end, p->end),
			.name = nullptr,
			.flags = p->flags,
			.desc = p->desc,
			.parent = p->parent,
			.sibling = nullptr,
			.child = nullptr,
		};
	}
	read_unlock(&resource_lock);
	return p ? 0 : -ENODEV;
}

static int __walk_iomem_res_desc(resource_size_t start, resource_size_t end, unsigned long flags,
				 unsigned long desc, void *arg, int (*func)(struct resource *, void *))
{
	struct resource res;
	int ret = -EINVAL;

	while (start < end && !find_next_iomem_res(start, end, flags, desc, &res)) {
		ret = (*func)(&res, arg);
		if (ret)
			break;
		start = res.end + 1;
	}
	return ret;
}

int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, flags, desc, arg, func);
}

int walk_system_ram_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY, IORES_DESC_NONE, arg,
				     func);
}

int walk_mem_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, IORESOURCE_MEM | IORESOURCE_BUSY, IORES_DESC_NONE, arg, func);
}

int walk_system_ram_res_rev(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *))
{
	const unsigned long flags = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
	struct resource res, *rams;
	int rams_size = 16, i;
	int ret = -1;

	rams = static_cast<struct resource *>(kmalloc_array(rams_size, sizeof(struct resource), GFP_KERNEL));
	if (!rams)
		return ret;

	i = 0;
	while ((start < end) && !find_next_iomem_res(start, end, flags, IORES_DESC_NONE, &res)) {
		if (i >= rams_size) {
			struct resource *rams_new = static_cast<struct resource *>(
				krealloc(rams, (rams_size + 16) * sizeof(struct resource), GFP_KERNEL));
			if (!rams_new)
				goto out;
			rams = rams_new;
			rams_size += 16;
		}
		rams[i++] = res;
		start = res.end + 1;
	}

	for (i--; i >= 0; i--) {
		ret = (*func)(&rams[i], arg);
		if (ret)
			break;
	}
out:
	kfree(rams);
	return ret;
}

int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *))
{
	resource_size_t start, end;
	unsigned long flags;
	struct resource res;
	unsigned long pfn, end_pfn;
	int ret = -EINVAL;

	start = (u64)start_pfn << PAGE_SHIFT;
	end = ((u64)(start_pfn + nr_pages) << PAGE_SHIFT) - 1;
	flags = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
	while (start < end && !find_next_iomem_res(start, end, flags, IORES_DESC_NONE, &res)) {
		pfn = PFN_UP(res.start);
		end_pfn = PFN_DOWN(res.end + 1);
		if (end_pfn > pfn)
			ret = (*func)(pfn, end_pfn - pfn, arg);
		if (ret)
			break;
		start = res.end + 1;
	}
	return ret;
}

static int __is_ram(unsigned long pfn, unsigned long nr_pages, void *arg)
{
	return 1;
}

int page_is_ram(unsigned long pfn)
{
	return walk_system_ram_range(pfn, 1, nullptr, __is_ram) == 1;
}

static int __region_intersects(struct resource *parent, resource_size_t start, size_t size,
			       unsigned long flags, unsigned long desc)
{
	int type = 0, other = 0;
	struct resource *p, *dp;
	struct resource res, o;
	bool covered;

	res.start = start;
	res.end = start + size - 1;

	/*
	 * Parts of the range outside every resource count as other too: a
	 * range only partly backed by what was asked for is mixed.
	 */
	resource_size_t next = res.start;	/* first byte not yet covered */
	bool reached_end = false, gap = false;

	for (p = parent->child; p; p = p->sibling) {
		if (!resource_overlaps(p, &res))
			continue;
		if (!reached_end) {
			if (p->start > next)
				gap = true;
			if (p->end >= res.end)
				reached_end = true;
			else
				next = p->end + 1;
		}
		if (is_type_match(p, flags, desc)) {
			type++;
			continue;
		}
		/*
		 * A non-matching resource may hold matching descendants: it
		 * counts as other unless they cover the overlap from its start
		 * without a gap.
		 */
		covered = false;
		o.start = max(p->start, res.start);
		o.end = min(p->end, res.end);
		for (dp = p->child; dp; dp = next_resource(dp, false, p)) {
			if (!resource_overlaps(dp, &o))
				continue;
			if (is_type_match(dp, flags, desc)) {
				type++;
				if (dp->start > o.start)
					break;
				if (dp->end >= o.end) {
					covered = true;
					break;
				}
				o.start = max(o.start, dp->end + 1);
			}
		}
		if (!covered)
			other++;
	}

	if (gap || !reached_end)
		other++;

	if (type == 0)
		return REGION_DISJOINT;
	if (other == 0)
		return REGION_INTERSECTS;
	return REGION_MIXED;
}

int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc)
{
	int ret;

	read_lock(&resource_lock);
	ret = __region_intersects(&iomem_resource, start, size, flags, desc);
	read_unlock(&resource_lock);
	return ret;
}

int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	resource_size_t end = addr + size - 1;
	struct resource *p;
	int err = 0;

	read_lock(&resource_lock);
	for (p = iomem_resource.child; p; p = next_resource(p, false, nullptr)) {
		if (p->start > end)
			continue;
		if (p->end < addr)
			continue;
		if (PFN_DOWN(p->start) <= PFN_DOWN(addr) && PFN_DOWN(p->end) >= PFN_DOWN(end))
			continue;
		/* A claimed range is a driver's own: only windows are checked. */
		if (p->flags & IORESOURCE_BUSY)
			continue;

		pr_warn("resource sanity check: requesting [mem %pa-%pa], which spans more than %s %pR\n", &addr,
			&end, p->name, p);
		err = -1;
		break;
	}
	read_unlock(&resource_lock);
	return err;
}

bool resource_is_exclusive(struct resource *root, u64 addr, resource_size_t size)
{
	const resource_size_t end = addr + size - 1;
	bool skip_children = false;
	struct resource *p;
	bool err = false;

	read_lock(&resource_lock);
	for (p = root->child; p; p = next_resource(p, skip_children, nullptr)) {
		if (p->start > end)
			break;
		if (p->end < addr) {
			skip_children = true;
			continue;
		}
		skip_children = false;

		/* System RAM marked exclusive is never mapped by user space. */
		if ((p->flags & IORESOURCE_SYSTEM_RAM) == IORESOURCE_SYSTEM_RAM &&
		    (p->flags & IORESOURCE_EXCLUSIVE)) {
			err = true;
			break;
		}
		if (!strict_iomem_checks || !(p->flags & IORESOURCE_BUSY))
			continue;
		if (p->flags & IORESOURCE_EXCLUSIVE) {
			err = true;
			break;
		}
	}
	read_unlock(&resource_lock);
	return err;
}

bool iomem_is_exclusive(u64 addr)
{
	return resource_is_exclusive(&iomem_resource, addr & PAGE_MASK, PAGE_SIZE);
}

struct resource_entry *resource_list_create_entry(struct resource *res, size_t extra_size)
{
	struct resource_entry *entry =
		static_cast<struct resource_entry *>(kzalloc(sizeof(*entry) + extra_size, GFP_KERNEL));

	if (entry) {
		INIT_LIST_HEAD(&entry->node);
		entry->res = res ? res : &entry->__res;
	}
	return entry;
}

void resource_list_free(struct list_head *head)
{
	for (struct resource_entry *entry : list_entries_safe(head, &resource_entry::node)) {
		list_del(&entry->node);
		kfree(entry);
	}
}

// "iomem=": "strict" keeps user space off busy exclusive ranges too;
// "relaxed" turns that off. "strict" wins when both appear.
static int __init strict_iomem(char *str)
{
	if (strstr(str, "relaxed"))
		strict_iomem_checks = 0;
	if (strstr(str, "strict"))
		strict_iomem_checks = 1;
	return 1;
}
__setup("iomem=", strict_iomem);

#define MAXRESERVE 4

// "reserve=start,size[,start,size...]": mark up to four ranges busy as
// "reserved"; ranges below 0x10000 are I/O ports.
static int __init reserve_setup(char *str)
{
	static int reserved;
	static struct resource reserve[MAXRESERVE];

	for (;;) {
		int io_start, io_num;
		int x = reserved;
		struct resource *parent;

		if (get_option(&str, &io_start) != 2)
			break;
		if (get_option(&str, &io_num) == 0)
			break;
		if (x < MAXRESERVE) {
			struct resource *res = reserve + x;
			unsigned int s = static_cast<unsigned int>(io_start);
			unsigned int n = static_cast<unsigned int>(io_num);

			parent = s < 0x10000 ? &ioport_resource : &iomem_resource;
			res->name = "reserved";
			res->start = s;
			res->end = (resource_size_t)s + n - 1;
			res->flags = resource_type(parent) | IORESOURCE_BUSY;
			res->desc = IORES_DESC_NONE;
			res->child = nullptr;
			if (request_resource(parent, res) == 0)
				reserved = x + 1;
		}
	}
	return 1;
}
__setup("reserve=", reserve_setup);
