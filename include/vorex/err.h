/* Error numbers carried in pointer values: the last MAX_ERRNO addresses. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/errno.h>

#define MAX_ERRNO 4095

#define IS_ERR_VALUE(x) unlikely((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)

static __always_inline void *ERR_PTR(long error)
{
	return reinterpret_cast<void *>(error);
}

static __always_inline long PTR_ERR(const void *ptr)
{
	return reinterpret_cast<long>(ptr);
}

static __always_inline bool IS_ERR(const void *ptr)
{
	return IS_ERR_VALUE(reinterpret_cast<unsigned long>(ptr));
}

static __always_inline bool IS_ERR_OR_NULL(const void *ptr)
{
	return unlikely(!ptr) || IS_ERR_VALUE(reinterpret_cast<unsigned long>(ptr));
}

/* Passes an error pointer on as another pointer type. */
static __always_inline void *ERR_CAST(const void *ptr)
{
	return const_cast<void *>(ptr);
}

static __always_inline int PTR_ERR_OR_ZERO(const void *ptr)
{
	return IS_ERR(ptr) ? static_cast<int>(PTR_ERR(ptr)) : 0;
}
