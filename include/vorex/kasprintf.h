/* Formatted strings in fresh allocations. */
#pragma once

#include <cstdarg>
#include <vorex/compiler.h>
#include <vorex/gfp.h>

__printf(2, 3) char *kasprintf(gfp_t gfp, const char *fmt, ...);
__printf(2, 0) char *kvasprintf(gfp_t gfp, const char *fmt, va_list args);
/* May return a constant string shared with the caller: release with kfree_const. */
__printf(2, 0) const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args);

/* The constant-aware duplicate and free of the allocator's utilities. */
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
