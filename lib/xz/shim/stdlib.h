/* Freestanding stand-in: there is no C heap. The kernel always hands liblzma
 * an lzma_allocator; its fallback to the C heap finds nothing here. */
#pragma once

#include <stddef.h>

static inline void *malloc(size_t size)
{
	(void)size;
	return NULL;
}
static inline void *calloc(size_t nmemb, size_t size)
{
	(void)nmemb;
	(void)size;
	return NULL;
}
static inline void free(void *ptr)
{
	(void)ptr;
}
