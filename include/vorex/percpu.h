/*
 * Per-CPU variables. Each lives in the per-CPU section; CPU n's copy sits
 * __per_cpu_offset[n] bytes from the link-time one. In the kernel every
 * offset is 0 for now: the boot CPU works on the link-time copy. Host unit
 * tests get one real copy per CPU number (see tests/unit/host/).
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/smp.h>

#ifndef NR_CPUS
#define NR_CPUS 512
#endif

extern "C" unsigned long __per_cpu_offset[];

#ifdef VOREX_HOST_TEST
#define PER_CPU_SECTION "vx_percpu"
#else
#define PER_CPU_SECTION ".data..percpu"
#endif

#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name
#define DEFINE_PER_CPU(type, name) __section(PER_CPU_SECTION) __typeof__(type) name
#define DEFINE_PER_CPU_ALIGNED(type, name) __section(PER_CPU_SECTION) __aligned(64) __typeof__(type) name
#define DEFINE_PER_CPU_SHARED_ALIGNED(type, name) DEFINE_PER_CPU_ALIGNED(type, name)
#define DECLARE_PER_CPU_ALIGNED(type, name) DECLARE_PER_CPU(type, name)
#define DECLARE_PER_CPU_SHARED_ALIGNED(type, name) DECLARE_PER_CPU(type, name)

template <typename T>
static __always_inline T *per_cpu_ptr(T *ptr, unsigned int cpu)
{
	return reinterpret_cast<T *>(reinterpret_cast<unsigned long>(ptr) + __per_cpu_offset[cpu]);
}

#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), (cpu)))
#define raw_cpu_ptr(ptr) per_cpu_ptr((ptr), raw_smp_processor_id())
#define this_cpu_ptr(ptr) raw_cpu_ptr(ptr)

/* Reads and writes of this CPU's copy: single untorn accesses. */
#define raw_cpu_read(var) READ_ONCE(*raw_cpu_ptr(&(var)))
#define raw_cpu_write(var, val) WRITE_ONCE(*raw_cpu_ptr(&(var)), (val))
#define __this_cpu_read(var) raw_cpu_read(var)
#define __this_cpu_write(var, val) raw_cpu_write(var, val)
#define this_cpu_read(var) raw_cpu_read(var)
#define this_cpu_write(var, val) raw_cpu_write(var, val)

/* Read-modify-write of this CPU's copy. The this_cpu_ forms are safe
 * against an interrupt on the same CPU; the __this_cpu_/raw_cpu_ forms
 * expect the caller to have interrupts or migration off as needed. */
#define raw_cpu_add(var, val) ((void)(*raw_cpu_ptr(&(var)) += (val)))
#define raw_cpu_sub(var, val) ((void)(*raw_cpu_ptr(&(var)) -= (val)))
#define raw_cpu_inc(var) raw_cpu_add(var, 1)
#define raw_cpu_dec(var) raw_cpu_sub(var, 1)
#define __this_cpu_add(var, val) raw_cpu_add(var, val)
#define __this_cpu_sub(var, val) raw_cpu_sub(var, val)
#define __this_cpu_inc(var) raw_cpu_inc(var)
#define __this_cpu_dec(var) raw_cpu_dec(var)
#define this_cpu_add(var, val) ((void)__atomic_fetch_add(raw_cpu_ptr(&(var)), (val), __ATOMIC_RELAXED))
#define this_cpu_sub(var, val) ((void)__atomic_fetch_sub(raw_cpu_ptr(&(var)), (val), __ATOMIC_RELAXED))
#define this_cpu_inc(var) this_cpu_add(var, 1)
#define this_cpu_dec(var) this_cpu_sub(var, 1)
#define this_cpu_inc_return(var) __atomic_add_fetch(raw_cpu_ptr(&(var)), 1, __ATOMIC_RELAXED)
#define this_cpu_dec_return(var) __atomic_sub_fetch(raw_cpu_ptr(&(var)), 1, __ATOMIC_RELAXED)
#define this_cpu_xchg(var, val) __atomic_exchange_n(raw_cpu_ptr(&(var)), (val), __ATOMIC_RELAXED)
