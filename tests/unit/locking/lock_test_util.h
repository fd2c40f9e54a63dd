// Helpers for the lock tests: threads that run as given CPU numbers, and
// waiting for a state another thread reaches.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <asm/paravirt.h>
#include <vorex/spinlock.h>

#include "host_shim.h"

// Spins (yielding) until pred() holds; false after a generous limit, which
// only turns a hang into a failure.
bool wait_until(const std::function<bool()> &pred);

// A thread running fn as CPU cpu.
std::thread on_cpu(int cpu, std::function<void()> fn);

static inline unsigned int lock_word(const raw_spinlock_t *l)
{
	return (unsigned int)__atomic_load_n(&l->raw_lock.val.counter, __ATOMIC_ACQUIRE);
}

// Restores the paravirtual table and the test-and-set switch after a test.
struct pv_ops_saver {
	paravirt_patch_template saved = pv_ops;
	pv_ops_saver() { host_lock_events_reset(); }
	~pv_ops_saver()
	{
		pv_ops = saved;
		static_branch_disable(&virt_tas_lock_key);
	}
};

// Switches the locks to the paravirtual slow path with waits and kicks
// that record what they do (see pv_qspinlock_test.cpp).
void install_fake_pv(void);
