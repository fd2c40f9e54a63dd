/*
 * Virtually contiguous kernel memory: ranges of the vmalloc area described
 * by a vm_struct, filled with pages (vmalloc), mapped over pages the caller
 * owns (vmap, vm_map_ram) or only reserved (get_vm_area, ioremap, per-CPU
 * chunks).
 */
#pragma once

#include <asm/pgtable.h>
#include <vorex/compiler.h>
#include <vorex/gfp.h>
#include <vorex/types.h>

struct page;
struct notifier_block;
struct vm_area_struct;
struct iov_iter;

/* vm_struct flags. */
#define VM_IOREMAP 0x00000001UL	      /* ioremap or frame-number area */
#define VM_VMALLOC 0x00000002UL	      /* pages allocated by vmalloc */
#define VM_VMAP 0x00000004UL	      /* pages mapped by vmap */
#define VM_USER 0x00000008UL	      /* may be mapped to user space */
#define VM_DMA_COHERENT 0x00000010UL  /* coherent DMA buffer */
#define VM_UNPOPULATED 0x00000020UL   /* still being filled by vmalloc */
#define VM_NO_GUARD_PAGE 0x00000040UL /* no guard page after the range */
#define VM_RESET_PERMS 0x00000100UL   /* reset direct-map attributes on free */
#define VM_OWN_PAGES 0x00000200UL     /* the area owns the vmap'd page array */
#define VM_HUGE_OK 0x00000400UL	      /* 2 MiB mappings allowed */
#define VM_SPARSE 0x00001000UL	      /* pages mapped piecemeal */

/* Alignment cap of ioremap areas: the next power of two of the size, at most 1 GiB. */
#define IOREMAP_MAX_ORDER 30

struct vm_struct {
	struct vm_struct *next; /* early list link (boot only) */
	void *addr;
	unsigned long size; /* including the guard page unless VM_NO_GUARD_PAGE */
	unsigned long flags;
	struct page **pages;
	unsigned int page_order;
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
	unsigned long requested_size;
};

/* The vmalloc range is [VMALLOC_START, VMALLOC_END] (asm/pgtable.h), the
 * module range [MODULES_VADDR, MODULES_END) (asm/page_types.h). */

/* Bytes of a range usable by its owner: the size without the guard page. */
static inline size_t get_vm_area_size(const struct vm_struct *area)
{
	if (!(area->flags & VM_NO_GUARD_PAGE))
		return area->size - 4096;
	return area->size;
}

extern "C" {
/* ---- Allocation ---- */
void *__vmalloc_node_range_noprof(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
				  gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags, int node,
				  const void *caller) __must_check;
void *__vmalloc_node_noprof(unsigned long size, unsigned long align, gfp_t gfp_mask, int node,
			    const void *caller) __must_check;
void *__vmalloc_noprof(unsigned long size, gfp_t gfp_mask) __must_check;
void *vmalloc_noprof(unsigned long size) __must_check;
void *vzalloc_noprof(unsigned long size) __must_check;
void *vmalloc_node_noprof(unsigned long size, int node) __must_check;
void *vzalloc_node_noprof(unsigned long size, int node) __must_check;
void *vmalloc_32_noprof(unsigned long size) __must_check;
void *vmalloc_user_noprof(unsigned long size) __must_check;
void *vmalloc_32_user_noprof(unsigned long size) __must_check;
void *vmalloc_huge_node_noprof(unsigned long size, gfp_t gfp_mask, int node) __must_check;
void *vrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags,
				 int nid) __must_check;

void vfree(const void *addr);
void vfree_atomic(const void *addr);

/* ---- Mapping existing memory ---- */
void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
void *vmap_pfn(unsigned long *pfns, unsigned int count, pgprot_t prot);
void vunmap(const void *addr);
void *vm_map_ram(struct page **pages, unsigned int count, int node);
void vm_unmap_ram(const void *mem, unsigned int count);
void vm_unmap_aliases(void);

/* ---- Reserving ranges ---- */
struct vm_struct *get_vm_area(unsigned long size, unsigned long flags);
struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller);
struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
				     unsigned long flags, unsigned long start, unsigned long end, int node,
				     gfp_t gfp_mask, const void *caller);
void free_vm_area(struct vm_struct *area);
struct vm_struct *remove_vm_area(const void *addr);
struct vm_struct *find_vm_area(const void *addr);
unsigned int get_vm_area_page_order(struct vm_struct *vm);

/* Boot-time areas registered before vmalloc_init. */
void vm_area_add_early(struct vm_struct *vm);
void vm_area_register_early(struct vm_struct *vm, size_t align);

/* ---- Mapping kernel ranges ---- */
int vmap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot);
int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot);
void vunmap_range(unsigned long addr, unsigned long end);
int vm_area_map_pages(struct vm_struct *area, unsigned long start, unsigned long end, struct page **pages);
void vm_area_unmap_pages(struct vm_struct *area, unsigned long start, unsigned long end);

/* ---- Queries ---- */
struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
unsigned long vmalloc_nr_pages(void);
bool vmalloc_dump_obj(void *object);

long vread_iter(struct iov_iter *iter, const char *addr, size_t count);
int remap_vmalloc_range_partial(struct vm_area_struct *vma, unsigned long uaddr, void *kaddr,
				unsigned long pgoff, unsigned long size);
int remap_vmalloc_range(struct vm_area_struct *vma, void *addr, unsigned long pgoff);

/* ---- Congruent area groups for the per-CPU allocator ---- */
struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
				     size_t align);
void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms);

/* Called when the kernel virtual space is exhausted; subscribers add the
 * pages they freed to the unsigned long counter passed as data. */
int register_vmap_purge_notifier(struct notifier_block *nb);
int unregister_vmap_purge_notifier(struct notifier_block *nb);

void vmalloc_init(void);
}

static inline bool is_vmalloc_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;
	return addr >= VMALLOC_START && addr < VMALLOC_END;
}

static inline bool is_vmalloc_or_module_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;
	if (addr >= MODULES_VADDR && addr < MODULES_END)
		return true;
	return is_vmalloc_addr(x);
}

/* Unprofiled wrappers. */
#define vmalloc(...) vmalloc_noprof(__VA_ARGS__)
#define vzalloc(...) vzalloc_noprof(__VA_ARGS__)
#define vmalloc_node(...) vmalloc_node_noprof(__VA_ARGS__)
#define vzalloc_node(...) vzalloc_node_noprof(__VA_ARGS__)
#define vmalloc_32(...) vmalloc_32_noprof(__VA_ARGS__)
#define vmalloc_user(...) vmalloc_user_noprof(__VA_ARGS__)
#define vmalloc_32_user(...) vmalloc_32_user_noprof(__VA_ARGS__)
#define vmalloc_huge_node(...) vmalloc_huge_node_noprof(__VA_ARGS__)
#define vmalloc_huge(size, gfp) vmalloc_huge_node_noprof(size, gfp, -1)
#define __vmalloc(...) __vmalloc_noprof(__VA_ARGS__)
#define __vmalloc_node_range(...) __vmalloc_node_range_noprof(__VA_ARGS__)
#define vrealloc_node_align(...) vrealloc_node_align_noprof(__VA_ARGS__)
#define vrealloc(p, size, gfp) vrealloc_node_align_noprof(p, size, 1, gfp, -1)
