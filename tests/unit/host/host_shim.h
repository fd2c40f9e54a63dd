// What host unit tests may ask of the shim.
#pragma once

// Number of warnings (WARN, WARN_ON, WARN_ONCE, ...) fired so far in this process.
int host_warn_count();

// Object allocator stand-in (slab_host.cpp).
struct kmem_cache;
// Let n more allocations succeed, then fail every one; -1 = never fail.
void host_fail_alloc_after(long n);
// Called before every allocation with its flags (nullptr: none); the
// allocation fails when it returns false. It may itself allocate.
void host_set_alloc_hook(bool (*hook)(unsigned int flags));
// Objects of a cache / kmalloc objects currently allocated.
long host_kmem_cache_live(struct kmem_cache *s);
long host_kmalloc_live();

// RCU stand-in (rcu_host.cpp): read-side nesting depth of the calling thread.
int host_rcu_read_depth();

// Processor model (x86_cpu_host.cpp): HLT calls the hook, which must not
// return (a test longjmps out of the halted code); without one, HLT aborts.
void host_set_halt_hook(void (*hook)(void));
// Every MSR write after the register is stored (nullptr: none).
void host_set_msr_write_hook(void (*hook)(unsigned int msr, unsigned long long val));

// Per-CPU data and CPU numbers (percpu_host.cpp): each thread runs as the
// CPU number it sets (default: 0 for the main thread, for any other a number
// no other live thread has); per-CPU variables have one copy per CPU.
#define HOST_NR_CPUS 64
void host_set_cpu(int cpu);
// The value local_clock()/sched_clock() return (default 0).
#include <cstdint>
void host_set_clock(uint64_t ns);

// Panic state (panic_host.cpp): who handles a panic, as the panic code would report it.
enum { HOST_PANIC_NONE, HOST_PANIC_THIS_CPU, HOST_PANIC_OTHER_CPU };
void host_set_panic(int owner);

// Lock services (locking_host.cpp). Contention events seen so far on a CPU
// number: begins, ends, the flags of the last begin, the result of the last end.
struct host_lock_events {
	int begin, end;
	unsigned int last_flags;
	int last_ret;
};
host_lock_events host_lock_events_get(int cpu);
void host_lock_events_reset();
