// Spin-lock figures: the queued lock, the same lock in test-and-set mode
// and pthread_spin_lock. Uncontended: ns per lock/unlock pair on one thread.
// Contended: 1 to nproc threads, each pinned to its own processor and
// running as that CPU number, take the lock in a loop for a fixed time; ns
// per acquisition (wall time over all acquisitions) and the fewest and most
// acquisitions of one thread. The shared counter must equal the sum.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <asm/paravirt.h>
#include <vorex/spinlock.h>

#include "host_shim.h"

namespace {

enum kind { QUEUED, TEST_AND_SET, PTHREAD, NKINDS };
const char *const kind_name[NKINDS] = {"qspinlock", "qspinlock-tas", "pthread_spin"};

DEFINE_SPINLOCK(vx_lock);
pthread_spinlock_t pt_lock;
long counter;

void set_mode(kind k)
{
	if (k == TEST_AND_SET)
		static_branch_enable(&virt_tas_lock_key);
	else
		static_branch_disable(&virt_tas_lock_key);
}

inline void lock(kind k)
{
	if (k == PTHREAD)
		pthread_spin_lock(&pt_lock);
	else
		spin_lock(&vx_lock);
}

inline void unlock(kind k)
{
	if (k == PTHREAD)
		pthread_spin_unlock(&pt_lock);
	else
		spin_unlock(&vx_lock);
}

void pin(int cpu)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
	host_set_cpu(cpu);
}

double now_ns()
{
	return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

double uncontended(kind k)
{
	const long pairs = 20000000;
	set_mode(k);
	double t0 = now_ns();
	for (long i = 0; i < pairs; i++) {
		lock(k);
		counter++;
		unlock(k);
	}
	return (now_ns() - t0) / pairs;
}

struct result {
	double ns_per_acq;
	long min, max;
	bool counter_ok;
};

result contended(kind k, int nthreads, int run_ms)
{
	std::atomic<bool> go{false}, stop{false};
	std::atomic<int> ready{0};
	std::vector<long> counts(nthreads);
	std::vector<std::thread> threads;

	set_mode(k);
	counter = 0;
	for (int t = 0; t < nthreads; t++)
		threads.emplace_back([&, t] {
			pin(t);
			ready++;
			while (!go)
				;
			long n = 0;
			while (!stop.load(std::memory_order_relaxed)) {
				lock(k);
				counter++;
				unlock(k);
				n++;
			}
			counts[t] = n;
		});
	while (ready != nthreads)
		;
	double t0 = now_ns();
	go = true;
	std::this_thread::sleep_for(std::chrono::milliseconds(run_ms));
	stop = true;
	for (auto &th : threads)
		th.join();
	double elapsed = now_ns() - t0;

	result r{0, counts[0], counts[0], false};
	long total = 0;
	for (long c : counts) {
		total += c;
		r.min = c < r.min ? c : r.min;
		r.max = c > r.max ? c : r.max;
	}
	r.ns_per_acq = total ? elapsed / total : 0;
	r.counter_ok = counter == total;
	return r;
}

} // namespace

int main()
{
	int nproc = (int)sysconf(_SC_NPROCESSORS_ONLN);
	if (nproc > HOST_NR_CPUS)
		nproc = HOST_NR_CPUS;
	const int run_ms = 200;
	bool ok = true;

	pthread_spin_init(&pt_lock, PTHREAD_PROCESS_PRIVATE);
	pin(0);
	std::printf("spin lock benchmark: %d processors, native pv_ops (%s)\n", nproc,
		    pv_is_native_spin_unlock() ? "native unlock" : "paravirtual unlock");

	std::printf("\nuncontended lock/unlock pair, ns:\n");
	for (int k = 0; k < NKINDS; k++)
		std::printf("  %-14s %8.2f\n", kind_name[k], uncontended((kind)k));

	std::printf("\ncontended, %d ms per run: ns per acquisition [min/max acquisitions per thread]\n", run_ms);
	std::printf("%7s", "threads");
	for (int k = 0; k < NKINDS; k++)
		std::printf("  %-34s", kind_name[k]);
	std::printf("\n");
	for (int n = 1; n <= nproc; n++) {
		std::printf("%7d", n);
		for (int k = 0; k < NKINDS; k++) {
			result r = contended((kind)k, n, run_ms);
			char cell[64];
			std::snprintf(cell, sizeof(cell), "%8.1f [%ld/%ld]%s", r.ns_per_acq, r.min, r.max,
				      r.counter_ok ? "" : " COUNTER WRONG");
			std::printf("  %-34s", cell);
			ok &= r.counter_ok;
		}
		std::printf("\n");
		std::fflush(stdout);
	}
	set_mode(QUEUED);
	if (!ok) {
		std::printf("\nthe shared counter disagrees with the acquisitions: mutual exclusion failed\n");
		return 1;
	}
	return 0;
}
