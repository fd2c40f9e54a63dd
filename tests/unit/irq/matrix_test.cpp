// Vector matrix against a plain model: random allocations, frees,
// reservations and CPU on/offline steps with the counters compared after
// every step, plus the choice rules and error paths one by one.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include <vorex/cpumask.h>
#include <vorex/errno.h>
#include <vorex/irq.h>

#include "../host/host_shim.h"

namespace {

constexpr unsigned int BITS = 256, START = 32, END = 236, NCPU = 4;

cpumask mask_of(std::initializer_list<unsigned int> cpus)
{
	cpumask m;
	cpumask_clear(&m);
	for (unsigned int c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

const cpumask *ptr(const cpumask &m) { return &m; }

struct model_cpu {
	bool online = false, initialized = false;
	std::set<unsigned int> alloc;	   // every allocated vector
	std::set<unsigned int> managed;	   // managed reservations
	std::set<unsigned int> managed_in_use;
	unsigned int available = 0;
};

struct matrix_fixture : ::testing::Test {
	irq_matrix *m = nullptr;
	model_cpu cpu[NCPU];
	std::set<unsigned int> sys;
	unsigned int reserved = 0;

	void SetUp() override
	{
		host_set_cpu(0);
		// The matrix lives forever, as in the kernel.
		__lsan_disable();
		m = irq_alloc_matrix(BITS, START, END);
		__lsan_enable();
		ASSERT_NE(m, nullptr);
	}
	void TearDown() override { host_set_cpu(0); }

	unsigned int sys_in_range() const
	{
		unsigned int n = 0;
		for (unsigned int b : sys)
			n += b >= START && b < END;
		return n;
	}
	void online(unsigned int c)
	{
		host_set_cpu(c);
		irq_matrix_online(m);
		host_set_cpu(0);
		if (!cpu[c].initialized)
			cpu[c].available = END - START - cpu[c].managed.size() - sys_in_range();
		cpu[c].initialized = cpu[c].online = true;
	}
	void offline(unsigned int c)
	{
		host_set_cpu(c);
		irq_matrix_offline(m);
		host_set_cpu(0);
		cpu[c].online = false;
	}

	// Every counter the interface shows, against the model.
	void check()
	{
		unsigned int global = 0;
		for (unsigned int c = 0; c < NCPU; c++) {
			model_cpu &mc = cpu[c];
			if (mc.online)
				global += mc.available;
			if (mc.initialized) {
				unsigned int unmanaged = mc.alloc.size() - mc.managed_in_use.size();
				ASSERT_EQ(mc.available, END - START - mc.managed.size() - sys_in_range() - unmanaged)
					<< "cpu " << c;
			}
			for (unsigned int b : mc.alloc) {
				ASSERT_EQ(sys.count(b), 0u);
				ASSERT_TRUE(b >= START && b < END);
			}
		}
		ASSERT_EQ(irq_matrix_available(m, false), global);
		for (unsigned int c = 0; c < NCPU; c++) {
			host_set_cpu(c);
			ASSERT_EQ(irq_matrix_available(m, true), global - cpu[c].available) << "cpu " << c;
			ASSERT_EQ(irq_matrix_allocated(m), cpu[c].alloc.size() - cpu[c].managed_in_use.size());
		}
		host_set_cpu(0);
		ASSERT_EQ(irq_matrix_reserved(m), reserved);
	}

	unsigned int lowest_free(unsigned int c) const
	{
		unsigned int b = START;
		while (b < END && (cpu[c].alloc.count(b) || cpu[c].managed.count(b) || sys.count(b)))
			b++;
		return b;
	}

	// A managed reservation on each CPU of msk, as the matrix makes it:
	// on failure the CPUs done so far each give back their lowest unused
	// reservation.
	int reserve_managed(const cpumask &msk)
	{
		std::vector<unsigned int> done;
		int expect = 0;
		for (unsigned int c = 0; c < NCPU; c++) {
			if (!cpumask_test_cpu(c, &msk))
				continue;
			unsigned int b = lowest_free(c);
			if (b >= END) {
				expect = -ENOSPC;
				break;
			}
			cpu[c].managed.insert(b);
			if (cpu[c].online)
				cpu[c].available--;
			done.push_back(c);
		}
		if (expect)
			for (unsigned int c : done) {
				for (unsigned int b : cpu[c].managed)
					if (!cpu[c].managed_in_use.count(b)) {
						cpu[c].managed.erase(b);
						break;
					}
				if (cpu[c].online)
					cpu[c].available++;
			}
		int r = irq_matrix_reserve_managed(m, &msk);
		EXPECT_EQ(r, expect);
		return r;
	}

	int alloc(const cpumask &msk, bool res, unsigned int *where)
	{
		int v = irq_matrix_alloc(m, &msk, res, where);
		if (v >= 0) {
			model_cpu &mc = cpu[*where];
			EXPECT_TRUE(mc.online);
			EXPECT_TRUE(mc.alloc.insert(v).second) << "vector handed out twice";
			EXPECT_EQ(mc.managed.count(v), 0u);
			mc.available--;
			if (res)
				reserved--;
		}
		return v;
	}
	void free_vec(unsigned int c, unsigned int v, bool managed)
	{
		irq_matrix_free(m, c, v, managed);
		cpu[c].alloc.erase(v);
		if (managed)
			cpu[c].managed_in_use.erase(v);
		else
			cpu[c].available++;
	}
};

TEST_F(matrix_fixture, first_online_counts_allocatable_minus_system_vectors)
{
	// 204 allocatable vectors, 4 system vectors inside the range, 1 outside.
	for (unsigned int b : {32u, 100u, 200u, 235u, 240u}) {
		irq_matrix_assign_system(m, b, false);
		sys.insert(b);
	}
	online(0);
	EXPECT_EQ(irq_matrix_available(m, false), END - START - 4);
	check();
	// A system vector is never handed out, however full the CPU gets.
	cpumask c0 = mask_of({0});
	unsigned int where, n = 0;
	while (alloc(c0, false, &where) >= 0)
		n++;
	EXPECT_EQ(n, END - START - 4);
	EXPECT_EQ(irq_matrix_alloc(m, &c0, false, &where), -ENOSPC);
	check();
}

TEST_F(matrix_fixture, best_cpu_rules)
{
	for (unsigned int c = 0; c < NCPU; c++)
		online(c);
	unsigned int where;
	cpumask all = mask_of({0, 1, 2, 3});

	// Equal available: lowest CPU. Then the CPU with the most available.
	EXPECT_EQ(alloc(all, false, &where), (int)START);
	EXPECT_EQ(where, 0u);
	EXPECT_EQ(alloc(all, false, &where), (int)START);
	EXPECT_EQ(where, 1u);
	EXPECT_EQ(alloc(mask_of({0, 1, 2}), false, &where), (int)START);
	EXPECT_EQ(where, 2u);
	// Offline CPUs never win.
	offline(3);
	EXPECT_EQ(irq_matrix_alloc(m, ptr(mask_of({3})), false, &where), -ENOSPC);
	EXPECT_EQ(alloc(all, false, &where), (int)START + 1);
	EXPECT_EQ(where, 0u);
	check();

	// Managed: equal managed_allocated picks the highest online CPU.
	cpumask r = mask_of({0, 1, 2});
	ASSERT_EQ(reserve_managed(r), 0);
	check();
	int v = irq_matrix_alloc_managed(m, &r, &where);
	ASSERT_GE(v, 0);
	EXPECT_EQ(where, 2u);
	cpu[2].alloc.insert(v);
	cpu[2].managed_in_use.insert(v);
	v = irq_matrix_alloc_managed(m, &r, &where);
	EXPECT_EQ(where, 1u);
	cpu[1].alloc.insert(v);
	cpu[1].managed_in_use.insert(v);
	check();
	cpumask empty = mask_of({});
	EXPECT_EQ(irq_matrix_alloc_managed(m, &empty, &where), -EINVAL);
	EXPECT_EQ(irq_matrix_alloc(m, &empty, false, &where), -EINVAL);
	// CPU 2's one reservation is in use.
	EXPECT_EQ(irq_matrix_alloc_managed(m, ptr(mask_of({2})), &where), -ENOSPC);
	EXPECT_EQ(irq_matrix_alloc_managed(m, ptr(mask_of({3})), &where), -ENOSPC);
	check();
}

TEST_F(matrix_fixture, managed_free_keeps_reservation)
{
	online(0);
	cpumask c0 = mask_of({0});
	unsigned int where;
	ASSERT_EQ(irq_matrix_reserve_managed(m, &c0), 0);
	int v = irq_matrix_alloc_managed(m, &c0, &where);
	ASSERT_EQ(v, (int)START);
	EXPECT_EQ(irq_matrix_available(m, false), END - START - 1);
	irq_matrix_free(m, 0, v, true);
	EXPECT_EQ(irq_matrix_available(m, false), END - START - 1);
	// The same vector comes back; no unmanaged allocation may take it.
	EXPECT_EQ(irq_matrix_alloc(m, &c0, false, &where), (int)START + 1);
	EXPECT_EQ(irq_matrix_alloc_managed(m, &c0, &where), v);
	irq_matrix_free(m, 0, v, true);
	irq_matrix_remove_managed(m, &c0);
	EXPECT_EQ(irq_matrix_available(m, false), END - START - 1);	 // START+1 still allocated
}

TEST_F(matrix_fixture, failed_managed_reservation_rolls_back)
{
	for (unsigned int c = 0; c < NCPU; c++)
		online(c);
	// Fill CPU 2 completely.
	unsigned int where;
	while (alloc(mask_of({2}), false, &where) >= 0)
		;
	check();
	cpumask all = mask_of({0, 1, 2, 3});
	EXPECT_EQ(reserve_managed(all), -ENOSPC);
	check();	// CPUs 0 and 1 got their reservation back
	// Nothing is left reserved: a managed allocation on 0 or 1 fails.
	EXPECT_EQ(irq_matrix_alloc_managed(m, ptr(mask_of({0, 1})), &where), -ENOSPC);
}

TEST_F(matrix_fixture, misuse_warns_and_changes_nothing)
{
	online(0);
	unsigned int where;
	int v = alloc(mask_of({0}), false, &where);
	int warns = host_warn_count();
	irq_matrix_free(m, 0, v + 1, false);	// not allocated
	irq_matrix_free(m, 0, END, false);	// outside the range
	irq_matrix_assign(m, START - 1);	// outside the range
	irq_matrix_assign(m, v);		// already allocated
	EXPECT_GT(host_warn_count(), warns);
	check();
	irq_matrix_remove_managed(m, ptr(mask_of({0})));	// nothing reserved
	check();
	irq_matrix_assign(m, START + 10);
	cpu[0].alloc.insert(START + 10);
	cpu[0].available--;
	check();
	// Reservations are only counted, and may exceed what is available.
	irq_matrix_reserve(m);
	irq_matrix_reserve(m);
	reserved = 2;
	check();
	alloc(mask_of({0}), true, &where);
	irq_matrix_remove_reserved(m);
	reserved--;
	check();
}

TEST_F(matrix_fixture, offline_cpu_keeps_its_vectors)
{
	online(0);
	online(1);
	unsigned int where;
	int v = alloc(mask_of({1}), false, &where);
	offline(1);
	check();
	EXPECT_EQ(irq_matrix_available(m, false), END - START);
	online(1);
	check();
	// Its vector is still taken.
	EXPECT_NE(alloc(mask_of({1}), false, &where), v);
	check();
}

TEST_F(matrix_fixture, system_vector_replaces_an_allocation)
{
	online(0);
	irq_matrix_assign(m, 100);
	cpu[0].alloc.insert(100);
	cpu[0].available--;
	irq_matrix_assign_system(m, 100, true);
	cpu[0].alloc.erase(100);
	sys.insert(100);
	// The replaced vector no longer counts as allocated; available keeps the
	// value it had (the vector left the pool once, as an allocation).
	EXPECT_EQ(irq_matrix_allocated(m), 0u);
	EXPECT_EQ(irq_matrix_available(m, false), END - START - 1);
}

TEST_F(matrix_fixture, random_steps_against_model)
{
	std::mt19937 rng(1234);
	for (unsigned int c = 0; c < NCPU; c++)
		online(c);
	struct handed {
		unsigned int cpu, vec;
		bool managed;
	};
	std::vector<handed> live;
	for (int step = 0; step < 4000; step++) {
		unsigned int op = rng() % 6, where;
		cpumask msk;
		cpumask_clear(&msk);
		for (unsigned int c = 0; c < NCPU; c++)
			if (rng() & 1)
				cpumask_set_cpu(c, &msk);
		switch (op) {
		case 0:
		case 1: {
			int v = alloc(msk, false, &where);
			if (v >= 0)
				live.push_back({where, (unsigned int)v, false});
			else if (!cpumask_empty(&msk))
				ASSERT_EQ(v, -ENOSPC);
			break;
		}
		case 2: {
			if (live.empty())
				break;
			size_t i = rng() % live.size();
			free_vec(live[i].cpu, live[i].vec, live[i].managed);
			live.erase(live.begin() + i);
			break;
		}
		case 3: {
			// Reservations on online CPUs only: an offline CPU's
			// available count is not adjusted until it returns.
			for (unsigned int c = 0; c < NCPU; c++)
				if (!cpu[c].online)
					cpumask_clear_cpu(c, &msk);
			reserve_managed(msk);
			break;
		}
		case 4: {
			int v = irq_matrix_alloc_managed(m, &msk, &where);
			if (v >= 0) {
				ASSERT_TRUE(cpu[where].managed.count(v));
				ASSERT_TRUE(cpu[where].alloc.insert(v).second);
				cpu[where].managed_in_use.insert(v);
				live.push_back({where, (unsigned int)v, true});
			}
			break;
		}
		case 5: {
			unsigned int c = rng() % NCPU;
			if (c == 0)
				break;
			if (cpu[c].online)
				offline(c);
			else
				online(c);
			break;
		}
		}
		ASSERT_NO_FATAL_FAILURE(check()) << "step " << step << " op " << op;
	}
}

} // namespace
