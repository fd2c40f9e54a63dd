/* Binary search over a sorted array. */
#pragma once

#include <vorex/types.h>

#ifdef VOREX_HOST_TEST
/* The C library has its own bsearch(); host tests must reach ours. */
#define bsearch vx_bsearch
#endif

typedef int (*cmp_func_t)(const void *a, const void *b);

/* A matching element, or null. cmp(key, element) as for sorting. */
extern "C" void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp);
