/*
 * Memory utilities: duplicating buffers and strings into allocated memory,
 * overflow-checked arrays from vmalloc, copying and comparing page
 * contents, a folio's mapping, runs of page-table entries mapping one
 * folio, a random page address, and describing any pointer in the log.
 */
#include <climits>
#include <cstdint>

#include <asm/pgtable.h>
#include <asm/string_64.h>
#include <vorex/errno.h>
#include <vorex/memblock.h>
#include <vorex/minmax.h>
#include <vorex/mm.h>
#include <vorex/page-flags.h>
#include <vorex/printk.h>
#include <vorex/random.h>
#include <vorex/sched.h>
#include <vorex/slab.h>
#include <vorex/string.h>
#include <vorex/util.h>
#include <vorex/vmalloc.h>

extern "C" char __start_rodata[], __end_rodata[];

/* Duplicating buffers and strings into allocated memory. */

static inline bool is_kernel_rodata(unsigned long addr)
{
	return addr >= reinterpret_cast<unsigned long>(__start_rodata) &&
	       addr < reinterpret_cast<unsigned long>(__end_rodata);
}

/* Frees x unless it lies in the kernel's read-only data. */
void kfree_const(const void *x)
{
	if (!is_kernel_rodata(reinterpret_cast<unsigned long>(x)))
		kfree(x);
}

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *buf = static_cast<char *>(__kmalloc_node_track_caller_noprof(len, nullptr, gfp, NUMA_NO_NODE, _RET_IP_));
	if (buf)
		memcpy(buf, s, len);
	return buf;
}

/* s itself when it lies in read-only data (free with kfree_const). */
const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(reinterpret_cast<unsigned long>(s)))
		return s;
	return kstrdup(s, gfp);
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	char *buf = static_cast<char *>(__kmalloc_node_track_caller_noprof(len + 1, nullptr, gfp, NUMA_NO_NODE, _RET_IP_));
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

void *kmemdup_noprof(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc_node_track_caller_noprof(len, nullptr, gfp, NUMA_NO_NODE, _RET_IP_);
	if (p)
		memcpy(p, src, len);
	return p;
}

/* An overflowing count x size becomes the largest size: the allocation fails. */
void *kmemdup_array(const void *src, size_t count, size_t element_size, gfp_t gfp)
{
	size_t len;
	if (__builtin_mul_overflow(count, element_size, &len))
		len = SIZE_MAX;
	return kmemdup_noprof(src, len, gfp);
}

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	if (!s)
		return nullptr;
	char *buf = static_cast<char *>(__kmalloc_node_track_caller_noprof(len + 1, nullptr, gfp, NUMA_NO_NODE, _RET_IP_));
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

void *kvmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kvmalloc_node_noprof(len, nullptr, 1, gfp, NUMA_NO_NODE);
	if (p)
		memcpy(p, src, len);
	return p;
}

/* Arrays from vmalloc: null when n x size overflows. */
void *__vmalloc_array_noprof(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __vmalloc_noprof(bytes, flags);
}

void *vmalloc_array_noprof(size_t n, size_t size) { return __vmalloc_array_noprof(n, size, GFP_KERNEL); }

void *__vcalloc_noprof(size_t n, size_t size, gfp_t flags) { return __vmalloc_array_noprof(n, size, flags | __GFP_ZERO); }

void *vcalloc_noprof(size_t n, size_t size) { return __vmalloc_array_noprof(n, size, GFP_KERNEL | __GFP_ZERO); }

/* Page contents. */

int memcmp_pages(struct page *page1, struct page *page2)
{
	return memcmp(page_address(page1), page_address(page2), PAGE_SIZE);
}

void folio_copy(struct folio *dst, struct folio *src)
{
	long nr = folio_nr_pages(src);

	for (long i = 0; i < nr; i++) {
		copy_page(page_address(folio_page(dst, i)), page_address(folio_page(src, i)));
		if (i + 1 < nr)
			cond_resched();
	}
}

/* -EHWPOISON at the first page whose copy meets a memory error. */
int folio_mc_copy(struct folio *dst, struct folio *src)
{
	long nr = folio_nr_pages(src);

	for (long i = 0; i < nr; i++) {
		if (copy_mc_to_kernel(page_address(folio_page(dst, i)), page_address(folio_page(src, i)), PAGE_SIZE))
			return -EHWPOISON;
		if (i + 1 < nr)
			cond_resched();
	}
	return 0;
}

/* Folio mappings. */

struct address_space *folio_mapping(struct folio *folio)
{
	if (page_has_pagetype(&folio->page, PGTY_slab))
		return nullptr;
	unsigned long mapping = reinterpret_cast<unsigned long>(folio->mapping);
	if (mapping & 3)
		return nullptr;
	return reinterpret_cast<struct address_space *>(mapping);
}

struct anon_vma *folio_anon_vma(const struct folio *folio)
{
	unsigned long mapping = reinterpret_cast<unsigned long>(folio->mapping);
	if ((mapping & 3) != 1)
		return nullptr;
	return reinterpret_cast<struct anon_vma *>(mapping - 1);
}

/*
 * Entries from ptep on that map the following pages of the folio, counting
 * pte's own: write permission, accessed and dirty state may differ.
 */
static inline pte_t pte_batch_clear_ignored(pte_t pte)
{
	return __pte(pte_val(pte) & ~(_PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_SAVED_DIRTY));
}

static inline pte_t pte_next_pfn(pte_t pte)
{
	/* An entry stored with inverted frame bits moves the other way. */
	if (__pte_needs_invert(pte_val(pte)))
		return __pte(pte_val(pte) - PAGE_SIZE);
	return __pte(pte_val(pte) + PAGE_SIZE);
}

unsigned int folio_pte_batch(struct folio *folio, pte_t *ptep, pte_t pte, unsigned int max_nr)
{
	unsigned long folio_end_pfn = page_to_pfn(&folio->page) + folio_nr_pages(folio);
	unsigned long left = folio_end_pfn - pte_pfn(pte);
	unsigned int nr = 1;

	if (max_nr > left)
		max_nr = (unsigned int)left;
	pte_t expected = pte_batch_clear_ignored(pte_next_pfn(pte));
	for (; nr < max_nr; nr++) {
		pte_t next = pte_batch_clear_ignored(ptep[nr]);
		if (pte_val(next) != pte_val(expected))
			break;
		expected = pte_next_pfn(expected);
	}
	return max_nr ? min(nr, max_nr) : 1;
}

/* A random page address in [start, start + range), page aligned. */
unsigned long randomize_page(unsigned long start, unsigned long range)
{
	if (start & ~PAGE_MASK) {
		range -= ALIGN(start, PAGE_SIZE) - start;
		start = ALIGN(start, PAGE_SIZE);
	}
	if (start > ULONG_MAX - range)
		range = ULONG_MAX - start;
	range >>= PAGE_SHIFT;
	if (range == 0)
		return start;
	u64 r;
	get_random_bytes(&r, sizeof(r));
	return start + (r % range) * PAGE_SIZE;
}

/* What a pointer refers to, as a continuation of the current log line. */
void mem_dump_obj(void *object)
{
	const char *type;

	if (kmem_dump_obj(object))
		return;
	if (vmalloc_dump_obj(object))
		return;
	if (is_vmalloc_addr(object))
		type = "vmalloc memory";
	else if (__virt_addr_valid(reinterpret_cast<unsigned long>(object)))
		type = "non-slab/vmalloc memory";
	else if (!object)
		type = "NULL pointer";
	else if (object == ZERO_SIZE_PTR)
		type = "zero-size pointer";
	else
		type = "non-paged memory";
	pr_cont(" %s\n", type);
}
