// Page attribute table set-up and memory-type reservations.
//
// The PAT MSR holds eight memory types; an entry's PWT, PCD and PAT bits
// pick one. Boot decides the table and publishes which bits give which
// cache mode. Reservations then keep every mapping of a physical range on
// one mode: device memory in an interval tree of records, RAM in two page
// flags per page.
#include <asm/cacheinfo.h>
#include <asm/cpufeature.h>
#include <asm/memtype.h>
#include <asm/msr.h>
#include <asm/mtrr.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/x86_init.h>
#include <vorex/bug.h>
#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/ioport.h>
#include <vorex/mm.h>
#include <vorex/panic.h>
#include <vorex/sched.h>
#include <vorex/slab.h>
#include <vorex/spinlock.h>
#include <vorex/string.h>

#include "../mm_internal.h"
#include "memtype.h"

/* The table programmed into every CPU; fixed at boot. */
static u64 pat_table_value;
static bool pat_off;
int pat_debug_on;

static DEFINE_SPINLOCK(memtype_tree_lock);

bool pat_enabled(void)
{
	return !pat_off;
}

void __init pat_disable(const char *msg_reason)
{
	if (pat_off)
		return;
	pat_off = true;
	pr_info("x86/PAT: %s\n", msg_reason);
	memory_caching_control &= ~CACHE_PAT;
}

static int __init nopat(char *str)
{
	pat_disable("PAT support disabled via boot option.");
	return 0;
}
early_param("nopat", nopat);

static int __init pat_debug_setup(char *str)
{
	pat_debug_on = 1;
	return 1;
}
__setup("debugpat", pat_debug_setup);

/* Hardware memory-type codes of the PAT MSR. */
enum {
	PAT_UC = 0,
	PAT_WC = 1,
	PAT_WT = 4,
	PAT_WP = 5,
	PAT_WB = 6,
	PAT_UC_MINUS = 7,
};

#define PAT_VALUE(p0, p1, p2, p3, p4, p5, p6, p7)                                              \
	(((u64)PAT_##p0) | ((u64)PAT_##p1 << 8) | ((u64)PAT_##p2 << 16) | ((u64)PAT_##p3 << 24) | \
	 ((u64)PAT_##p4 << 32) | ((u64)PAT_##p5 << 40) | ((u64)PAT_##p6 << 48) | ((u64)PAT_##p7 << 56))

/* The four PWT/PCD combinations, as a machine without PAT has them. */
static_assert(PAT_VALUE(WB, WT, UC_MINUS, UC, WB, WT, UC_MINUS, UC) == 0x0007040600070406ULL);
/* Early processors with PAT errata: no WT or WP slot. */
static_assert(PAT_VALUE(WB, WC, UC_MINUS, UC, WB, WC, UC_MINUS, UC) == 0x0007010600070106ULL);
/* Everything else: WP in slot 5, WT in slot 7. */
static_assert(PAT_VALUE(WB, WC, UC_MINUS, UC, WB, WP, UC_MINUS, WT) == 0x0407050600070106ULL);

// Slot code -> cache mode and its 4-character name; reserved codes 2 and
// 3 count as WB.
static enum page_cache_mode pat_get_cache_mode(unsigned int pat_val, char *msg)
{
	enum page_cache_mode cache;
	const char *cache_mode;

	switch (pat_val) {
	case PAT_UC:       cache = _PAGE_CACHE_MODE_UC;       cache_mode = "UC  "; break;
	case PAT_WC:       cache = _PAGE_CACHE_MODE_WC;       cache_mode = "WC  "; break;
	case PAT_WT:       cache = _PAGE_CACHE_MODE_WT;       cache_mode = "WT  "; break;
	case PAT_WP:       cache = _PAGE_CACHE_MODE_WP;       cache_mode = "WP  "; break;
	case PAT_WB:       cache = _PAGE_CACHE_MODE_WB;       cache_mode = "WB  "; break;
	case PAT_UC_MINUS: cache = _PAGE_CACHE_MODE_UC_MINUS; cache_mode = "UC- "; break;
	default:           cache = _PAGE_CACHE_MODE_WB;       cache_mode = "WB  "; break;
	}

	memcpy(msg, cache_mode, 4);
	return cache;
}

// Publish what each slot of the table means and print it.
static void __init init_cache_modes(u64 pat)
{
	enum page_cache_mode cache;
	char pat_msg[33];
	int i;

	pat_msg[32] = 0;
	for (i = 7; i >= 0; i--) {
		cache = pat_get_cache_mode((pat >> (i * 8)) & 7, pat_msg + 4 * i);
		update_cache_mode_entry(i, cache);
	}
	pr_info("x86/PAT: Configuration [0-7]: %s\n", pat_msg);
}

void __init pat_bp_init(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;

	if (!cpu_feature_enabled(X86_FEATURE_PAT))
		pat_disable("PAT not supported by the CPU.");
	else
		pat_table_value = native_read_msr(MSR_IA32_CR_PAT);

	if (!pat_table_value) {
		pat_disable("PAT support disabled by the firmware.");
		/* What the hardware does without PAT: the PWT/PCD combinations. */
		pat_table_value = PAT_VALUE(WB, WT, UC_MINUS, UC, WB, WT, UC_MINUS, UC);
	}

	if (!pat_off) {
		if (c->x86_vendor == X86_VENDOR_INTEL &&
		    ((c->x86 == 6 && c->x86_model >= 0x1 && c->x86_model <= 0xd) ||
		     (c->x86 == 0xf && c->x86_model >= 0x1 && c->x86_model <= 0x6))) {
			/* Their PAT bit is unreliable: the upper half repeats the lower. */
			pat_table_value = PAT_VALUE(WB, WC, UC_MINUS, UC, WB, WC, UC_MINUS, UC);
		} else {
			pat_table_value = PAT_VALUE(WB, WC, UC_MINUS, UC, WB, WP, UC_MINUS, WT);
		}
		memory_caching_control |= CACHE_PAT;
	}

	init_cache_modes(pat_table_value);
}

void pat_cpu_init(void)
{
	if (!cpu_feature_enabled(X86_FEATURE_PAT)) {
		/* The boot CPU has it: a CPU without it cannot share the tables. */
		panic("x86/PAT: PAT enabled, but not supported by secondary CPU\n");
	}

	native_write_msr(MSR_IA32_CR_PAT, pat_table_value);
	__flush_tlb_all();
}

static pgprot_t pgprot_set_cachemode(pgprot_t prot, enum page_cache_mode pcm)
{
	return __pgprot((pgprot_val(prot) & ~_PAGE_CACHE_MASK) | cachemode2protval(pcm));
}

pgprot_t pgprot_writecombine(pgprot_t prot)
{
	return pgprot_set_cachemode(prot, _PAGE_CACHE_MODE_WC);
}

pgprot_t pgprot_writethrough(pgprot_t prot)
{
	return pgprot_set_cachemode(prot, _PAGE_CACHE_MODE_WT);
}

/*
 * RAM pages keep their mode in PG_arch_1 and PG_arch_2: neither is WB,
 * arch_1 WC, arch_2 UC-, both WT.
 */
#define _PGMT_WB	0UL
#define _PGMT_WC	(1UL << PG_arch_1)
#define _PGMT_UC_MINUS	(1UL << PG_arch_2)
#define _PGMT_WT	((1UL << PG_arch_1) | (1UL << PG_arch_2))
#define _PGMT_MASK	((1UL << PG_arch_1) | (1UL << PG_arch_2))
static_assert(_PGMT_MASK == 0x201000UL);

static enum page_cache_mode get_page_memtype(struct page *pg)
{
	unsigned long pg_flags = READ_ONCE(pg->flags.f) & _PGMT_MASK;

	if (pg_flags == _PGMT_WB)
		return _PAGE_CACHE_MODE_WB;
	if (pg_flags == _PGMT_WC)
		return _PAGE_CACHE_MODE_WC;
	if (pg_flags == _PGMT_UC_MINUS)
		return _PAGE_CACHE_MODE_UC_MINUS;
	return _PAGE_CACHE_MODE_WT;
}

static void set_page_memtype(struct page *pg, enum page_cache_mode memtype)
{
	unsigned long memtype_flags, old_flags, new_flags;

	switch (memtype) {
	case _PAGE_CACHE_MODE_WC:
		memtype_flags = _PGMT_WC;
		break;
	case _PAGE_CACHE_MODE_UC_MINUS:
		memtype_flags = _PGMT_UC_MINUS;
		break;
	case _PAGE_CACHE_MODE_WT:
		memtype_flags = _PGMT_WT;
		break;
	case _PAGE_CACHE_MODE_WB:
	default:
		memtype_flags = _PGMT_WB;
		break;
	}

	/* Only the two mode bits change: other flag updates may race with us. */
	old_flags = READ_ONCE(pg->flags.f);
	do {
		new_flags = (old_flags & ~_PGMT_MASK) | memtype_flags;
	} while (!__atomic_compare_exchange_n(&pg->flags.f, &old_flags, new_flags, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
}

/* Reduce an address to the physical bits the platform supports. */
static u64 sanitize_phys(u64 address)
{
	return address & physical_mask;
}

// For a WB request, what the MTRRs allow: WB only where they say write-back.
static enum page_cache_mode pat_x_mtrr_type(u64 start, u64 end, enum page_cache_mode req_type)
{
	if (req_type == _PAGE_CACHE_MODE_WB) {
		u8 mtrr_type, uniform;

		mtrr_type = mtrr_type_lookup(start, end, &uniform);
		if (mtrr_type != MTRR_TYPE_WRBACK)
			return _PAGE_CACHE_MODE_UC_MINUS;
		return _PAGE_CACHE_MODE_WB;
	}
	return req_type;
}

struct pagerange_state {
	unsigned long cur_pfn;
	int ram;
	int not_ram;
};

static int pagerange_is_ram_callback(unsigned long initial_pfn, unsigned long total_nr_pages, void *arg)
{
	struct pagerange_state *state = static_cast<struct pagerange_state *>(arg);

	state->not_ram |= initial_pfn > state->cur_pfn;
	state->ram |= total_nr_pages > 0;
	state->cur_pfn = initial_pfn + total_nr_pages;

	return state->ram && state->not_ram;
}

// 1: [start, end) is all RAM; 0: none of it; -1: mixed. Frames below 1 MiB
// never count as RAM. RAM that stops before the range ends is mixed too:
// the RAM paths read and write the mode flags of every frame, so every
// frame must be RAM.
static int pat_pagerange_is_ram(resource_size_t start, resource_size_t end)
{
	int ret = 0;
	unsigned long start_pfn = start >> PAGE_SHIFT;
	unsigned long end_pfn = (end + PAGE_SIZE - 1) >> PAGE_SHIFT;
	struct pagerange_state state = { start_pfn, 0, 0 };

	if (start_pfn < ISA_END_ADDRESS >> PAGE_SHIFT)
		start_pfn = ISA_END_ADDRESS >> PAGE_SHIFT;
	if (start_pfn < end_pfn)
		ret = walk_system_ram_range(start_pfn, end_pfn - start_pfn, &state, pagerange_is_ram_callback);

	if (ret > 0)
		return -1;
	if (!state.ram)
		return 0;
	return state.cur_pfn < end_pfn ? -1 : 1;
}

// RAM: every page must still be WB; then all take the requested mode.
// Reservations of RAM are not counted.
static int reserve_ram_pages_type(u64 start, u64 end, enum page_cache_mode req_type,
				  enum page_cache_mode *new_type)
{
	struct page *page;
	u64 pfn;

	if (req_type == _PAGE_CACHE_MODE_WP) {
		if (new_type)
			*new_type = _PAGE_CACHE_MODE_UC_MINUS;
		return -EINVAL;
	}

	if (req_type == _PAGE_CACHE_MODE_UC) {
		/* Strong UC cannot be recorded for RAM. */
		WARN_ON_ONCE(1);
		req_type = _PAGE_CACHE_MODE_UC_MINUS;
	}

	for (pfn = (start >> PAGE_SHIFT); pfn < ((end + PAGE_SIZE - 1) >> PAGE_SHIFT); ++pfn) {
		enum page_cache_mode type;

		page = pfn_to_page(pfn);
		type = get_page_memtype(page);
		if (type != _PAGE_CACHE_MODE_WB) {
			pr_info("x86/PAT: reserve_ram_pages_type failed [mem %#010Lx-%#010Lx], track 0x%x, req 0x%x\n",
				start, end - 1, type, req_type);
			if (new_type)
				*new_type = type;
			return -EBUSY;
		}
	}

	if (new_type)
		*new_type = req_type;

	for (pfn = (start >> PAGE_SHIFT); pfn < ((end + PAGE_SIZE - 1) >> PAGE_SHIFT); ++pfn) {
		page = pfn_to_page(pfn);
		set_page_memtype(page, req_type);
	}
	return 0;
}

static int free_ram_pages_type(u64 start, u64 end)
{
	u64 pfn;

	for (pfn = (start >> PAGE_SHIFT); pfn < ((end + PAGE_SIZE - 1) >> PAGE_SHIFT); ++pfn)
		set_page_memtype(pfn_to_page(pfn), _PAGE_CACHE_MODE_WB);
	return 0;
}

int memtype_reserve(u64 start, u64 end, enum page_cache_mode req_type, enum page_cache_mode *new_type)
{
	struct memtype *entry_new;
	enum page_cache_mode actual_type;
	int is_range_ram;
	int err = 0;

	start = sanitize_phys(start);
	/* end is exclusive: reduce its last byte. */
	end = sanitize_phys(end - 1) + 1;
	if (start >= end) {
		WARN(1, "%s failed: [mem %#010Lx-%#010Lx], req %s\n", __func__, start, end - 1,
		     cattr_name(req_type));
		return -EINVAL;
	}

	if (!pat_enabled()) {
		/* This is identical to page table setting without PAT. */
		if (new_type)
			*new_type = req_type;
		return 0;
	}

	/* The legacy ISA hole is always WB and never tracked. */
	if (x86_platform.is_untracked_pat_range(start, end)) {
		if (new_type)
			*new_type = _PAGE_CACHE_MODE_WB;
		return 0;
	}

	actual_type = pat_x_mtrr_type(start, end, req_type);

	if (new_type)
		*new_type = actual_type;

	is_range_ram = pat_pagerange_is_ram(start, end);
	if (is_range_ram == 1)
		return reserve_ram_pages_type(start, end, req_type, new_type);
	if (is_range_ram < 0)
		return -EINVAL;

	entry_new = static_cast<struct memtype *>(kzalloc(sizeof(struct memtype), GFP_KERNEL));
	if (!entry_new)
		return -ENOMEM;

	entry_new->start = start;
	entry_new->end = end;
	entry_new->type = actual_type;

	spin_lock(&memtype_tree_lock);
	err = memtype_check_insert(entry_new, new_type);
	if (err) {
		pr_info("x86/PAT: memtype_reserve failed [mem %#010Lx-%#010Lx], track %s, req %s\n", start,
			end - 1, cattr_name(entry_new->type), cattr_name(req_type));
		kfree(entry_new);
		spin_unlock(&memtype_tree_lock);
		return err;
	}
	spin_unlock(&memtype_tree_lock);

	dprintk("memtype_reserve added [mem %#010Lx-%#010Lx], track %s, req %s, ret %s\n", start, end - 1,
		cattr_name(entry_new->type), cattr_name(req_type), new_type ? cattr_name(*new_type) : "-");
	return err;
}

int memtype_free(u64 start, u64 end)
{
	int is_range_ram;
	struct memtype *entry_old;

	if (!pat_enabled())
		return 0;

	start = sanitize_phys(start);
	end = sanitize_phys(end);

	if (x86_platform.is_untracked_pat_range(start, end))
		return 0;

	is_range_ram = pat_pagerange_is_ram(start, end);
	if (is_range_ram == 1)
		return free_ram_pages_type(start, end);
	if (is_range_ram < 0)
		return -EINVAL;

	spin_lock(&memtype_tree_lock);
	entry_old = memtype_erase(start, end);
	spin_unlock(&memtype_tree_lock);

	if (IS_ERR(entry_old)) {
		pr_info("x86/PAT: %s:%d freeing invalid memtype [mem %#010Lx-%#010Lx]\n", current->comm,
			current->pid, start, end - 1);
		return -EINVAL;
	}

	kfree(entry_old);
	dprintk("memtype_free request [mem %#010Lx-%#010Lx]\n", start, end - 1);
	return 0;
}

enum page_cache_mode lookup_memtype(u64 paddr)
{
	enum page_cache_mode rettype = _PAGE_CACHE_MODE_WB;
	struct memtype *entry;

	if (x86_platform.is_untracked_pat_range(paddr, paddr + PAGE_SIZE))
		return rettype;

	if (pat_pagerange_is_ram(paddr, paddr + PAGE_SIZE))
		return get_page_memtype(pfn_to_page(paddr >> PAGE_SHIFT));

	spin_lock(&memtype_tree_lock);
	entry = memtype_lookup(paddr);
	if (entry)
		rettype = entry->type;
	else
		rettype = _PAGE_CACHE_MODE_UC_MINUS;
	spin_unlock(&memtype_tree_lock);

	return rettype;
}

bool pat_pfn_immune_to_uc_mtrr(unsigned long pfn)
{
	enum page_cache_mode cm = lookup_memtype(PFN_PHYS(pfn));

	return cm == _PAGE_CACHE_MODE_UC || cm == _PAGE_CACHE_MODE_UC_MINUS || cm == _PAGE_CACHE_MODE_WC;
}

// Whether a mapping that asked for pcm_old may live with pcm_new.
bool is_new_memtype_allowed(u64 paddr, unsigned long size, enum page_cache_mode pcm_old,
			    enum page_cache_mode pcm_new)
{
	/* The ISA hole is WB whatever was asked. */
	if (x86_platform.is_untracked_pat_range(paddr, paddr + size))
		return true;

	/* Caching a mapping that asked for less caching is never acceptable. */
	if ((pcm_old == _PAGE_CACHE_MODE_UC_MINUS && pcm_new == _PAGE_CACHE_MODE_WB) ||
	    (pcm_old == _PAGE_CACHE_MODE_WC && pcm_new == _PAGE_CACHE_MODE_WB) ||
	    (pcm_old == _PAGE_CACHE_MODE_WT && pcm_new == _PAGE_CACHE_MODE_WB) ||
	    (pcm_old == _PAGE_CACHE_MODE_WT && pcm_new == _PAGE_CACHE_MODE_WC))
		return false;

	return true;
}

// The direct map's alias of a RAM range follows the range's mode.
int memtype_kernel_map_sync(u64 base, unsigned long size, enum page_cache_mode pcm)
{
	u64 mapped_end = (u64)max_pfn_mapped << PAGE_SHIFT;
	unsigned long id_sz;

	if (base >= mapped_end)
		return 0;
	if (!page_is_ram(base >> PAGE_SHIFT))
		return 0;

	id_sz = (mapped_end <= base + size) ? mapped_end - base : size;

	if (ioremap_change_attr((unsigned long)__va(base), id_sz, pcm) < 0) {
		pr_info("x86/PAT: %s:%d ioremap_change_attr failed %s for [mem %#010Lx-%#010Lx]\n", current->comm,
			current->pid, cattr_name(pcm), base, (unsigned long long)(base + size - 1));
		return -EINVAL;
	}
	return 0;
}

int memtype_reserve_io(resource_size_t start, resource_size_t end, enum page_cache_mode *type)
{
	resource_size_t size = end - start;
	enum page_cache_mode req_type = *type;
	enum page_cache_mode new_type;
	int ret;

	WARN_ON_ONCE(iomem_map_sanity_check(start, size));

	ret = memtype_reserve(start, end, req_type, &new_type);
	if (ret)
		return ret;

	if (!is_new_memtype_allowed(start, size, req_type, new_type))
		goto out_free;

	if (memtype_kernel_map_sync(start, size, new_type) < 0)
		goto out_free;

	*type = new_type;
	return 0;

out_free:
	memtype_free(start, end);
	return -EBUSY;
}

void memtype_free_io(resource_size_t start, resource_size_t end)
{
	memtype_free(start, end);
}

int arch_io_reserve_memtype_wc(resource_size_t start, resource_size_t size)
{
	enum page_cache_mode type = _PAGE_CACHE_MODE_WC;

	return memtype_reserve_io(start, start + size, &type);
}

void arch_io_free_memtype_wc(resource_size_t start, resource_size_t size)
{
	memtype_free_io(start, start + size);
}

pgprot_t phys_mem_access_prot(struct file *file, unsigned long pfn, unsigned long size, pgprot_t vma_prot)
{
	return vma_prot;
}

// A user mapping of raw frames is about to be made: reserve its mode, or
// for RAM take the mode the pages already have.
static int reserve_pfn_range(u64 paddr, unsigned long size, pgprot_t *vma_prot)
{
	int is_ram;
	int ret;
	enum page_cache_mode want_pcm = pgprot2cachemode(*vma_prot);
	enum page_cache_mode pcm = want_pcm;

	is_ram = pat_pagerange_is_ram(paddr, paddr + size);
	if (is_ram) {
		if (!pat_enabled())
			return 0;

		pcm = lookup_memtype(paddr);
		if (want_pcm != pcm) {
			pr_warn("x86/PAT: %s:%d map pfn RAM range req %s for [mem %#010Lx-%#010Lx], got %s\n",
				current->comm, current->pid, cattr_name(want_pcm), (unsigned long long)paddr,
				(unsigned long long)(paddr + size - 1), cattr_name(pcm));
			*vma_prot = pgprot_set_cachemode(*vma_prot, pcm);
		}
		return 0;
	}

	ret = memtype_reserve(paddr, paddr + size, want_pcm, &pcm);
	if (ret)
		return ret;

	if (pcm != want_pcm) {
		if (!is_new_memtype_allowed(paddr, size, want_pcm, pcm)) {
			memtype_free(paddr, paddr + size);
			pr_err("x86/PAT: %s:%d map pfn expected mapping type %s for [mem %#010Lx-%#010Lx], got %s\n",
			       current->comm, current->pid, cattr_name(want_pcm), (unsigned long long)paddr,
			       (unsigned long long)(paddr + size - 1), cattr_name(pcm));
			return -EINVAL;
		}
		*vma_prot = pgprot_set_cachemode(*vma_prot, pcm);
	}

	if (memtype_kernel_map_sync(paddr, size, pcm) < 0) {
		memtype_free(paddr, paddr + size);
		return -EINVAL;
	}
	return 0;
}

int pfnmap_track(unsigned long pfn, unsigned long size, pgprot_t *prot)
{
	return reserve_pfn_range((u64)pfn << PAGE_SHIFT, size, prot);
}

void pfnmap_untrack(unsigned long pfn, unsigned long size)
{
	u64 paddr = (u64)pfn << PAGE_SHIFT;

	/* RAM is not reference-counted; mixed ranges were never reserved. */
	if (pat_pagerange_is_ram(paddr, paddr + size) == 0)
		memtype_free(paddr, paddr + size);
}

int pfnmap_setup_cachemode(unsigned long pfn, unsigned long size, pgprot_t *prot)
{
	resource_size_t paddr = (resource_size_t)pfn << PAGE_SHIFT;
	enum page_cache_mode pcm;

	if (!pat_enabled())
		return 0;

	pcm = lookup_memtype(paddr);

	/* Every further page must have the same mode. */
	while (size > PAGE_SIZE) {
		size -= PAGE_SIZE;
		paddr += PAGE_SIZE;
		if (pcm != lookup_memtype(paddr))
			return -EINVAL;
	}

	*prot = pgprot_set_cachemode(*prot, pcm);
	return 0;
}
