/* Concatenation of null-terminated pointer arrays. */
#pragma once

#include <vorex/types.h>

/* A new array holding a's entries then b's, null-terminated; null when out of memory. */
extern "C" void **__memcat_p(void **a, void **b);

template <typename T>
static inline T **memcat_p(T **a, T **b)
{
	return reinterpret_cast<T **>(__memcat_p(reinterpret_cast<void **>(a), reinterpret_cast<void **>(b)));
}
