// vmalloc, vmap and the vm_struct: virtually contiguous kernel memory built
// from pages allocated one by one (or in 2 MiB runs), mappings of pages the
// caller owns, reserved ranges for ioremap and per-CPU chunks, their
// teardown, and the questions asked about vmalloc addresses.
#include <asm/cpufeature.h>
#include <asm/tlbflush.h>
#include <vorex/bug.h>
#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/llist.h>
#include <vorex/memblock.h>
#include <vorex/minmax.h>
#include <vorex/mm.h>
#include <vorex/pgtable.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/sched.h>
#include <vorex/sched/mm.h>
#include <vorex/set_memory.h>
#include <vorex/slab.h>
#include <vorex/string.h>

#include "page_alloc.h"
#include "vmalloc_internal.h"
#include "vmalloc_pgtable.h"

/* Pages held by vmalloc areas. */
static atomic_long_t vmalloc_page_count;

/* Areas registered before vmalloc_init, by address; handed over there. */
static struct vm_struct *vm_early_list;
static bool vmalloc_initialized;

/* vfree from interrupt context: each CPU's areas wait for its work item. */
struct vfree_deferred {
	struct llist_head list;
	struct work_struct wq;
};
static DEFINE_PER_CPU(struct vfree_deferred, vfree_deferred);

/* Normal kernel page reclaim: IO, FS, direct and kswapd reclaim. */
#define GFP_VMALLOC_KERNEL GFP_KERNEL

unsigned long vmalloc_nr_pages(void)
{
	return atomic_long_read(&vmalloc_page_count);
}

/* ---- Reserving ranges ---- */

struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
				     unsigned long flags, unsigned long start, unsigned long end, int node,
				     gfp_t gfp_mask, const void *caller)
{
	unsigned long requested_size = size;
	struct vmap_area *va;
	struct vm_struct *area;

	BUG_ON(in_interrupt());
	size = ALIGN(size, 1UL << shift);
	if (unlikely(!size))
		return nullptr;

	if (flags & VM_IOREMAP)
		align = 1UL << clamp(fls64(size - 1), (int)PAGE_SHIFT, IOREMAP_MAX_ORDER);

	area = static_cast<struct vm_struct *>(kzalloc(sizeof(*area), gfp_mask & GFP_RECLAIM_MASK));
	if (unlikely(!area))
		return nullptr;

	if (!(flags & VM_NO_GUARD_PAGE))
		size += PAGE_SIZE;

	area->flags = flags;
	area->caller = caller;
	area->requested_size = requested_size;

	va = alloc_vmap_area(size, align, start, end, node, gfp_mask, 0, area);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	return area;
}

struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, start, end, NUMA_NO_NODE, GFP_VMALLOC_KERNEL,
				  caller);
}

struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE,
				  GFP_VMALLOC_KERNEL, __builtin_return_address(0));
}

struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE,
				  GFP_VMALLOC_KERNEL, caller);
}

struct vm_struct *find_vm_area(const void *addr)
{
	struct vmap_area *va = find_vmap_area(reinterpret_cast<unsigned long>(addr));

	return va ? va->vm : nullptr;
}

struct vm_struct *remove_vm_area(const void *addr)
{
	struct vmap_area *va;
	struct vm_struct *vm;

	if (WARN(!IS_ALIGNED(reinterpret_cast<unsigned long>(addr), PAGE_SIZE),
		 "Trying to vfree() bad address (%p)\n", addr))
		return nullptr;

	va = find_unlink_vmap_area(reinterpret_cast<unsigned long>(addr));
	if (!va || !va->vm)
		return nullptr;
	vm = va->vm;

	/* Cleared now; the TLB entries go with the purge, before reuse. */
	__vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
	return vm;
}

void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = remove_vm_area(area->addr);

	BUG_ON(ret != area);
	kfree(area);
}

unsigned int get_vm_area_page_order(struct vm_struct *vm)
{
	return vm->page_order;
}

/* ---- Boot registration ---- */

void vm_area_add_early(struct vm_struct *vm)
{
	struct vm_struct *tmp, **p;

	BUG_ON(vmalloc_initialized);
	for (p = &vm_early_list; (tmp = *p) != nullptr; p = &tmp->next) {
		if (tmp->addr >= vm->addr) {
			BUG_ON(static_cast<char *>(tmp->addr) < static_cast<char *>(vm->addr) + vm->size);
			break;
		}
		BUG_ON(static_cast<char *>(tmp->addr) + tmp->size > vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

void vm_area_register_early(struct vm_struct *vm, size_t align)
{
	unsigned long addr = ALIGN(VMALLOC_START, align);
	struct vm_struct *cur, **p;

	BUG_ON(vmalloc_initialized);
	for (p = &vm_early_list; (cur = *p) != nullptr; p = &cur->next) {
		if (reinterpret_cast<unsigned long>(cur->addr) - addr >= vm->size)
			break;
		addr = ALIGN(reinterpret_cast<unsigned long>(cur->addr) + cur->size, align);
	}
	BUG_ON(addr > VMALLOC_END - vm->size);
	vm->addr = reinterpret_cast<void *>(addr);
	vm->next = *p;
	*p = vm;
}

/* ---- Freeing ---- */

static void free_page_array(struct page **pages)
{
	if (is_vmalloc_addr(pages))
		vfree(pages);
	else
		kfree(pages);
}

/* Direct-map aliases of the pages are invalidated and flushed, then restored. */
static void vm_reset_perms(struct vm_struct *area)
{
	unsigned long start = ULONG_MAX, end = 0;
	unsigned int page_order = area->page_order;
	int flush_dmap = 0;

	for (unsigned int i = 0; i < area->nr_pages; i += 1U << page_order) {
		unsigned long addr = reinterpret_cast<unsigned long>(page_address(area->pages[i]));

		if (addr) {
			unsigned long page_size = PAGE_SIZE << page_order;
			start = min(addr, start);
			end = max(addr + page_size, end);
			flush_dmap = 1;
		}
	}

	for (unsigned int i = 0; i < area->nr_pages; i++)
		set_direct_map_invalid_noflush(area->pages[i]);
	_vm_unmap_aliases(start, end, flush_dmap);
	for (unsigned int i = 0; i < area->nr_pages; i++)
		set_direct_map_default_noflush(area->pages[i]);
}

static void delayed_vfree_work(struct work_struct *w)
{
	struct vfree_deferred *p = container_of(w, &vfree_deferred::wq);
	struct llist_node *t, *llnode;

	for (llnode = llist_del_all(&p->list); llnode; llnode = t) {
		t = llnode->next;
		vfree(llnode);
	}
}

void vfree_atomic(const void *addr)
{
	struct vfree_deferred *p = raw_cpu_ptr(&vfree_deferred);

	BUG_ON(in_nmi());
	if (!addr)
		return;
	/* The area's first bytes become the link; the first one queues the work. */
	if (llist_add(static_cast<struct llist_node *>(const_cast<void *>(addr)), &p->list))
		queue_work_on(WORK_CPU_UNBOUND, system_percpu_wq, &p->wq);
}

void vfree(const void *addr)
{
	struct vm_struct *vm;

	if (unlikely(in_interrupt())) {
		vfree_atomic(addr);
		return;
	}
	if (!addr)
		return;

	vm = remove_vm_area(addr);
	if (unlikely(!vm)) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}

	if (unlikely(vm->flags & VM_RESET_PERMS))
		vm_reset_perms(vm);

	for (unsigned int i = 0; i < vm->nr_pages; i++) {
		struct page *page = vm->pages[i];

		BUG_ON(!page);
		/* Runs were split at allocation: every page goes on its own. */
		__free_page(page);
		cond_resched();
	}
	if (!(vm->flags & VM_OWN_PAGES))
		atomic_long_add(-(long)vm->nr_pages, &vmalloc_page_count);
	free_page_array(vm->pages);
	kfree(vm);
}

void vunmap(const void *addr)
{
	struct vm_struct *vm;

	BUG_ON(in_interrupt());
	if (!addr)
		return;
	vm = remove_vm_area(addr);
	if (unlikely(!vm)) {
		WARN(1, KERN_ERR "Trying to vunmap() nonexistent vm area (%p)\n", addr);
		return;
	}
	kfree(vm);
}

/* ---- Mapping pages the caller owns ---- */

void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	struct vm_struct *area;
	unsigned long addr;
	unsigned long size;

	if (WARN_ON_ONCE(flags & VM_RESET_PERMS))
		return nullptr;
	if (WARN_ON_ONCE(flags & VM_NO_GUARD_PAGE))
		flags &= ~VM_NO_GUARD_PAGE;
	if (count > totalram_pages())
		return nullptr;

	size = (unsigned long)count << PAGE_SHIFT;
	area = get_vm_area_caller(size, flags, __builtin_return_address(0));
	if (!area)
		return nullptr;

	addr = reinterpret_cast<unsigned long>(area->addr);
	if (vmap_small_pages_range_noflush(addr, addr + size, __pgprot(pgprot_val(prot) | _PAGE_NX), pages) < 0) {
		vunmap(area->addr);
		return nullptr;
	}

	if (flags & VM_OWN_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}

/* ---- vmalloc ---- */

static unsigned int vm_pages_bulk(gfp_t gfp, int nid, unsigned int nr_pages, struct page **pages)
{
	unsigned int nr_allocated = 0;

	/* Rounds of at most 100 pages keep interrupts and preemption waiting briefly. */
	while (nr_allocated < nr_pages) {
		unsigned int nr_request = min(nr_pages - nr_allocated, 100U);
		unsigned int nr = alloc_pages_bulk_noprof(gfp, nid == NUMA_NO_NODE ? 0 : nid, nullptr,
							  nr_request, pages + nr_allocated);

		if (nr < nr_request) {
			nr_allocated += nr;
			break;
		}
		nr_allocated += nr;
		cond_resched();
	}
	return nr_allocated;
}

static unsigned int vm_area_alloc_pages(gfp_t gfp, int nid, unsigned int order, unsigned int nr_pages,
					struct page **pages)
{
	unsigned int nr_allocated = 0;
	struct page *page;

	if (!order) {
		nr_allocated = vm_pages_bulk(gfp | __GFP_NOWARN, nid, nr_pages, pages);
	} else {
		/* Huge attempts fall back to 4 KiB pages instead of trying hard. */
		gfp &= ~__GFP_NOFAIL;
		gfp |= __GFP_NOWARN;
	}

	while (nr_allocated < nr_pages) {
		if (!(gfp & __GFP_NOFAIL) && fatal_signal_pending_current())
			break;
		if (nid != NUMA_NO_NODE && nid != 0) {
			pr_warn("%pGg allocation from offline node %d\n", &gfp, nid);
			break;
		}
		page = __alloc_pages_noprof(gfp, order, 0, nullptr);
		if (unlikely(!page))
			break;
		if (order)
			split_page(page, order);
		for (unsigned int i = 0; i < (1U << order); i++)
			pages[nr_allocated + i] = page + i;
		cond_resched();
		nr_allocated += 1U << order;
	}
	return nr_allocated;
}

static void vfree_any(const void *addr)
{
	if (in_interrupt())
		vfree_atomic(addr);
	else
		vfree(addr);
}

/* 0 when the pages are in and mapped; the area is freed otherwise. */
static int __vmalloc_area_node(struct vm_struct *area, gfp_t gfp_mask, pgprot_t prot, unsigned int page_shift,
			       int node)
{
	const gfp_t nested_gfp = (gfp_mask & GFP_RECLAIM_MASK) | __GFP_ZERO;
	bool nofail = gfp_mask & __GFP_NOFAIL;
	unsigned long addr = reinterpret_cast<unsigned long>(area->addr);
	unsigned long size = get_vm_area_size(area);
	unsigned long array_size;
	unsigned int nr_small_pages = size >> PAGE_SHIFT;
	unsigned int page_order;
	unsigned int flags;
	int ret;

	array_size = (unsigned long)nr_small_pages * sizeof(struct page *);
	if (!(gfp_mask & (GFP_DMA | GFP_DMA32)))
		gfp_mask |= __GFP_HIGHMEM;

	if (array_size > PAGE_SIZE)
		area->pages = static_cast<struct page **>(
			__vmalloc_node_noprof(array_size, 1, nested_gfp, node, area->caller));
	else
		area->pages = static_cast<struct page **>(kmalloc(array_size, nested_gfp));

	if (!area->pages) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to allocated page array size %lu",
			   nr_small_pages * PAGE_SIZE, array_size);
		free_vm_area(area);
		return -ENOMEM;
	}

	area->page_order = page_shift - PAGE_SHIFT;
	page_order = area->page_order;

	area->nr_pages = vm_area_alloc_pages(gfp_mask, node, page_order, nr_small_pages, area->pages);
	atomic_long_add(area->nr_pages, &vmalloc_page_count);

	if (area->nr_pages != nr_small_pages) {
		/* Quiet for 2 MiB attempts: the caller falls back to 4 KiB pages. */
		if (!fatal_signal_pending_current() && page_order == 0)
			warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to allocate pages",
				   area->nr_pages * PAGE_SIZE);
		goto fail;
	}

	if ((gfp_mask & (__GFP_FS | __GFP_IO)) == __GFP_IO)
		flags = memalloc_nofs_save();
	else if ((gfp_mask & (__GFP_FS | __GFP_IO)) == 0)
		flags = memalloc_noio_save();
	else
		flags = 0;

	do {
		ret = __vmap_pages_range_noflush(addr, addr + size, prot, area->pages, page_shift);
		if (nofail && ret < 0)
			schedule_timeout_uninterruptible_alloc(1);
	} while (nofail && ret < 0);

	if ((gfp_mask & (__GFP_FS | __GFP_IO)) == __GFP_IO)
		memalloc_nofs_restore(flags);
	else if ((gfp_mask & (__GFP_FS | __GFP_IO)) == 0)
		memalloc_noio_restore(flags);

	if (ret < 0) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to map pages",
			   area->nr_pages * PAGE_SIZE);
		goto fail;
	}
	return 0;

fail:
	vfree_any(area->addr);
	return -ENOMEM;
}

void *__vmalloc_node_range_noprof(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
				  gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags, int node,
				  const void *caller)
{
	struct vm_struct *area;
	unsigned long real_size = size;
	unsigned long real_align = align;
	unsigned int shift = PAGE_SHIFT;

	if (WARN_ON_ONCE(!size))
		return nullptr;

	if ((size >> PAGE_SHIFT) > totalram_pages()) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, exceeds total pages", real_size);
		return nullptr;
	}

	if (vmap_allow_huge && (vm_flags & VM_HUGE_OK) && boot_cpu_has(X86_FEATURE_PSE) && size >= PMD_SIZE) {
		shift = PMD_SHIFT;
		align = max(real_align, 1UL << shift);
		size = ALIGN(real_size, 1UL << shift);
	}

again:
	area = __get_vm_area_node(size, align, shift, vm_flags | VM_VMALLOC | VM_UNPOPULATED, start, end, node,
				  gfp_mask, caller);
	if (!area) {
		bool nofail = gfp_mask & __GFP_NOFAIL;
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, vm_struct allocation failed%s", real_size,
			   nofail ? ". Retrying." : "");
		if (nofail) {
			schedule_timeout_uninterruptible_alloc(1);
			goto again;
		}
		goto fail;
	}

	if (__vmalloc_area_node(area, gfp_mask, prot, shift, node))
		goto fail;

	/* Published: /proc/vmallocinfo and readers see it from now on. */
	__atomic_and_fetch(&area->flags, ~VM_UNPOPULATED, __ATOMIC_RELEASE);
	return area->addr;

fail:
	if (shift > PAGE_SHIFT) {
		shift = PAGE_SHIFT;
		align = real_align;
		size = real_size;
		goto again;
	}
	return nullptr;
}

void *__vmalloc_node_noprof(unsigned long size, unsigned long align, gfp_t gfp_mask, int node, const void *caller)
{
	return __vmalloc_node_range_noprof(size, align, VMALLOC_START, VMALLOC_END, gfp_mask, PAGE_KERNEL, 0, node,
					   caller);
}

void *__vmalloc_noprof(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node_noprof(size, 1, gfp_mask, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_noprof(unsigned long size)
{
	return __vmalloc_node_noprof(size, 1, GFP_VMALLOC_KERNEL, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vzalloc_noprof(unsigned long size)
{
	return __vmalloc_node_noprof(size, 1, GFP_VMALLOC_KERNEL | __GFP_ZERO, NUMA_NO_NODE,
				     __builtin_return_address(0));
}

void *vmalloc_node_noprof(unsigned long size, int node)
{
	return __vmalloc_node_noprof(size, 1, GFP_VMALLOC_KERNEL, node, __builtin_return_address(0));
}

void *vzalloc_node_noprof(unsigned long size, int node)
{
	return __vmalloc_node_noprof(size, 1, GFP_VMALLOC_KERNEL | __GFP_ZERO, node, __builtin_return_address(0));
}

void *vmalloc_32_noprof(unsigned long size)
{
	return __vmalloc_node_noprof(size, 1, GFP_VMALLOC_KERNEL | GFP_DMA32, NUMA_NO_NODE,
				     __builtin_return_address(0));
}

void *vmalloc_user_noprof(unsigned long size)
{
	return __vmalloc_node_range_noprof(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END,
					   GFP_VMALLOC_KERNEL | __GFP_ZERO, PAGE_KERNEL, VM_USER, NUMA_NO_NODE,
					   __builtin_return_address(0));
}

void *vmalloc_32_user_noprof(unsigned long size)
{
	return __vmalloc_node_range_noprof(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END,
					   GFP_VMALLOC_KERNEL | GFP_DMA32 | __GFP_ZERO, PAGE_KERNEL, VM_USER,
					   NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_huge_node_noprof(unsigned long size, gfp_t gfp_mask, int node)
{
	return __vmalloc_node_range_noprof(size, 1, VMALLOC_START, VMALLOC_END, gfp_mask, PAGE_KERNEL, VM_HUGE_OK,
					   node, __builtin_return_address(0));
}

void *vrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags, int nid)
{
	struct vm_struct *vm = nullptr;
	size_t alloced_size = 0;
	size_t old_size = 0;
	void *n;

	if (!size) {
		vfree_any(p);
		return nullptr;
	}

	if (p) {
		vm = find_vm_area(p);
		if (unlikely(!vm)) {
			WARN(1, "Trying to vrealloc() nonexistent vm area (%p)\n", p);
			return nullptr;
		}
		alloced_size = get_vm_area_size(vm);
		old_size = vm->requested_size;
		if (WARN(alloced_size < old_size, "vrealloc() has mismatched area vs requested sizes (%p)\n", p))
			return nullptr;
		if (WARN(!IS_ALIGNED(reinterpret_cast<unsigned long>(p), align),
			 "will not reallocate with a bigger alignment (0x%lx)\n", align))
			return nullptr;

		/* A request bound to another node needs a new area. */
		bool other_node = (flags & __GFP_THISNODE) && nid != NUMA_NO_NODE &&
				  page_to_nid(vmalloc_to_page(p)) != nid;
		if (!other_node) {
			if (size <= old_size) {
				if (flags & __GFP_ZERO)
					memset(static_cast<char *>(const_cast<void *>(p)) + size, 0, old_size - size);
				vm->requested_size = size;
				return const_cast<void *>(p);
			}
			/* The bytes past old_size are zero already, or were zeroed on shrinking. */
			if (size <= alloced_size) {
				vm->requested_size = size;
				return const_cast<void *>(p);
			}
		}
	} else {
		return __vmalloc_node_noprof(size, align, flags, nid, __builtin_return_address(0));
	}

	n = __vmalloc_node_noprof(size, align, flags, nid, __builtin_return_address(0));
	if (!n)
		return nullptr;
	memcpy(n, p, min(size, old_size));
	vfree_any(p);
	return n;
}

/* ---- Queries ---- */

struct page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = reinterpret_cast<unsigned long>(vmalloc_addr);
	pgd_t *pgd = pgd_offset_pgd(init_mm.pgd, addr);
	p4d_t *p4d;
	pud_t *pud;
	pmd_t *pmd;
	pte_t pte;

	if (pgd_none(*pgd))
		return nullptr;
	if (WARN_ON_ONCE(pgd_bad(*pgd)))
		return nullptr;
	p4d = p4d_offset(pgd, addr);
	if (p4d_none(*p4d))
		return nullptr;
	if (WARN_ON_ONCE(p4d_bad(*p4d)))
		return nullptr;
	pud = pud_offset(p4d, addr);
	if (pud_none(*pud))
		return nullptr;
	if (pud_leaf(*pud))
		return pfn_to_page(pud_pfn(*pud)) + ((addr & ~PUD_MASK) >> PAGE_SHIFT);
	if (WARN_ON_ONCE(pud_bad(*pud)))
		return nullptr;
	pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return nullptr;
	if (pmd_leaf(*pmd))
		return pfn_to_page(pmd_pfn(*pmd)) + ((addr & ~PMD_MASK) >> PAGE_SHIFT);
	if (WARN_ON_ONCE(pmd_bad(*pmd)))
		return nullptr;
	pte = *pte_offset_kernel(pmd, addr);
	if (pte_present(pte))
		return pfn_to_page(pte_pfn(pte));
	return nullptr;
}

unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	return page_to_pfn(vmalloc_to_page(vmalloc_addr));
}

bool vmalloc_dump_obj(void *object)
{
	unsigned long addr = ALIGN(reinterpret_cast<unsigned long>(object), PAGE_SIZE);
	const void *caller;
	struct vmap_area *va;
	struct vmap_node *vn;
	unsigned long start;
	unsigned int nr_pages;

	if (!vmap_ready)
		return false;
	vn = addr_to_node(addr);
	if (!spin_trylock(&vn->busy.lock))
		return false;
	va = __find_vmap_area(addr, &vn->busy.root);
	if (!va || !va->vm) {
		spin_unlock(&vn->busy.lock);
		return false;
	}
	start = reinterpret_cast<unsigned long>(va->vm->addr);
	caller = va->vm->caller;
	nr_pages = va->vm->nr_pages;
	spin_unlock(&vn->busy.lock);

	pr_cont(" %u-page vmalloc region starting at %#lx allocated at %pS\n", nr_pages, start, caller);
	return true;
}

/* ---- Mapping into reserved areas ---- */

int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	struct vm_struct *area = find_vm_area(reinterpret_cast<void *>(addr));

	if (!area || !(area->flags & VM_IOREMAP)) {
		WARN_ONCE(1, "vm_area at addr %lx is not marked as VM_IOREMAP\n", addr);
		return -EINVAL;
	}
	unsigned long area_start = reinterpret_cast<unsigned long>(area->addr);
	unsigned long area_end = area_start + get_vm_area_size(area);
	if (addr != area_start || end != area_end) {
		WARN_ONCE(1, "ioremap request [%lx,%lx) doesn't match vm_area [%lx, %lx)\n", addr, end, area_start,
			  area_end);
		return -ERANGE;
	}
	return vmap_page_range(addr, end, phys_addr, prot);
}

/* Shared checks of piecemeal mapping: 0, or the error to give. */
static int check_sparse_vm_area(struct vm_struct *area, unsigned long start, unsigned long end)
{
	if (WARN_ON_ONCE(area->flags & VM_RESET_PERMS) || WARN_ON_ONCE(area->flags & VM_NO_GUARD_PAGE) ||
	    WARN_ON_ONCE(!(area->flags & VM_SPARSE)))
		return -EINVAL;
	if ((end - start) >> PAGE_SHIFT > totalram_pages())
		return -E2BIG;
	unsigned long a = reinterpret_cast<unsigned long>(area->addr);
	if (start < a || end > a + get_vm_area_size(area))
		return -ERANGE;
	return 0;
}

int vm_area_map_pages(struct vm_struct *area, unsigned long start, unsigned long end, struct page **pages)
{
	int err = check_sparse_vm_area(area, start, end);

	if (err)
		return err;
	return vmap_small_pages_range_noflush(start, end, PAGE_KERNEL, pages);
}

void vm_area_unmap_pages(struct vm_struct *area, unsigned long start, unsigned long end)
{
	if (check_sparse_vm_area(area, start, end))
		return;
	vunmap_range(start, end);
}

/* ---- Start-up ---- */

void vmalloc_init(void)
{
	vmap_init_area_cache();

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);
		struct vfree_deferred *p = &per_cpu(vfree_deferred, cpu);

		spin_lock_init(&vbq->lock);
		INIT_LIST_HEAD(&vbq->free);
		xa_init(&vbq->vmap_blocks);
		init_llist_head(&p->list);
		INIT_WORK(&p->wq, delayed_vfree_work);
	}

	vmap_init_nodes();
	/* The early areas become busy areas; the free space is what is left. */
	vmap_init_free_space(vm_early_list);
	vmalloc_initialized = true;
	vmap_register_shrinker();
}
