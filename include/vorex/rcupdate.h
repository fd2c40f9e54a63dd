/* Read-copy-update: readers, publication and deferred frees. */
#pragma once

#include <vorex/atomic.h>
#include <vorex/compiler.h>
#include <vorex/types.h>

extern "C" {
void call_rcu(struct rcu_head *head, rcu_callback_t func);
void synchronize_rcu(void);
void rcu_barrier(void);
}

#ifdef VOREX_HOST_TEST
/* Host unit tests run readers on threads: the shim tracks them for real. */
extern "C" {
void rcu_read_lock(void);
void rcu_read_unlock(void);
}
#else
/*
 * Without preemption a read-side critical section is simply not left by
 * scheduling. The nesting count lets the grace-period stand-in check that
 * no reader is inside when it runs callbacks.
 */
extern int rcu_seam_read_nesting;
static __always_inline void rcu_read_lock(void)
{
	rcu_seam_read_nesting++;
	barrier();
}
static __always_inline void rcu_read_unlock(void)
{
	barrier();
	rcu_seam_read_nesting--;
}
#endif

/* Loads an RCU-protected pointer; dependent loads are ordered after it. */
#define rcu_dereference(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_dereference_raw(p) rcu_dereference(p)
#define rcu_dereference_check(p, c) rcu_dereference(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_access_pointer(p) READ_ONCE(p)
/* Publishes v: everything written before is visible to readers that see it. */
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) WRITE_ONCE(p, v)
