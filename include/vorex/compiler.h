/* Compiler attributes and access helpers used throughout the kernel. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#define likely(x)   __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#undef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#define noinline __attribute__((__noinline__))
#define __noreturn __attribute__((__noreturn__))
#define __packed __attribute__((__packed__))
#define __aligned(x) __attribute__((__aligned__(x)))
#define __section(s) __attribute__((__section__(s)))
#define __used __attribute__((__used__))
#define __maybe_unused __attribute__((__unused__))
#define __always_unused __attribute__((__unused__))
#define __weak __attribute__((__weak__))
/* The caller's return address, for allocation trace records. */
#define _RET_IP_ ((unsigned long)__builtin_return_address(0))
/* Keeps stores to p from being dropped as dead. */
#define barrier_data(p) __asm__ __volatile__("" : : "r"(p) : "memory")
#define __cold __attribute__((__cold__))
#define __pure __attribute__((__pure__))
#define __printf(a, b) __attribute__((__format__(printf, a, b)))
#define __scanf(a, b) __attribute__((__format__(scanf, a, b)))
#define __must_check __attribute__((__warn_unused_result__))
#define __visible __attribute__((__externally_visible__))
#define __nocfi
#define notrace __attribute__((__no_instrument_function__))
#define fallthrough __attribute__((__fallthrough__))
#define asmlinkage extern "C"

#define barrier() __asm__ __volatile__("" : : : "memory")

/* Single, untorn accesses the compiler may neither merge nor re-read. */
template <typename T>
static __always_inline T READ_ONCE(const T &x)
{
	return *const_cast<const volatile T *>(&x);
}

template <typename T, typename V>
static __always_inline void WRITE_ONCE(T &x, V val)
{
	*const_cast<volatile T *>(&x) = static_cast<T>(val);
}

#define __stringify_1(x...) #x
#define __stringify(x...) __stringify_1(x)

#define __UNIQUE_ID_CAT(a, b) a##b
#define __UNIQUE_ID_(a, b) __UNIQUE_ID_CAT(a, b)
#define __UNIQUE_ID(prefix) __UNIQUE_ID_(__UNIQUE_ID_(__vx_, prefix), __COUNTER__)

#define __same_type(a, b) std::is_same_v<decltype(a), decltype(b)>
#define is_signed_type(t) std::is_signed_v<t>
#define is_unsigned_type(t) std::is_unsigned_v<t>

#ifndef offsetof
#define offsetof(t, m) __builtin_offsetof(t, m)
#endif
