/* Boot-time memory: allocations made before the page allocator runs. */
#pragma once

#include <cstddef>

/* Zeroed memory of size bytes at the given alignment, or nullptr. */
void *memblock_alloc(size_t size, size_t align);
void memblock_free(void *ptr, size_t size);
