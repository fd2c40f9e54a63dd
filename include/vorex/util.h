/* Memory utilities (mm/memutil.cpp). */
#pragma once

#include <asm/pgtable_types.h>
#include <vorex/types.h>

struct page;
struct folio;
struct address_space;
struct anon_vma;

char *kstrdup(const char *s, gfp_t gfp) __attribute__((__malloc__));
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);
void *kmemdup_noprof(const void *src, size_t len, gfp_t gfp);
void *kmemdup_array(const void *src, size_t count, size_t element_size, gfp_t gfp);
void *kvmemdup(const void *src, size_t len, gfp_t gfp);
#define kmemdup(...) kmemdup_noprof(__VA_ARGS__)

void *__vmalloc_array_noprof(size_t n, size_t size, gfp_t flags);
void *vmalloc_array_noprof(size_t n, size_t size);
void *__vcalloc_noprof(size_t n, size_t size, gfp_t flags);
void *vcalloc_noprof(size_t n, size_t size);
#define vmalloc_array(...) vmalloc_array_noprof(__VA_ARGS__)
#define vcalloc(...) vcalloc_noprof(__VA_ARGS__)

int memcmp_pages(struct page *page1, struct page *page2);
void folio_copy(struct folio *dst, struct folio *src);
int folio_mc_copy(struct folio *dst, struct folio *src);
struct address_space *folio_mapping(struct folio *folio);
struct anon_vma *folio_anon_vma(const struct folio *folio);
unsigned long randomize_page(unsigned long start, unsigned long range);
unsigned int folio_pte_batch(struct folio *folio, pte_t *ptep, pte_t pte, unsigned int max_nr);
