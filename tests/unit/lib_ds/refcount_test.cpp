// Reference counts: saturation, the decrement-and-lock family, rcuref zones,
// lockref and error sequences.
#include <gtest/gtest.h>

#include <climits>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_alloc.h"
#include "host_shim.h"

#include <vorex/container_of.h>
#include <vorex/errseq.h>
#include <vorex/kref.h>
#include <vorex/lockref.h>
#include <vorex/once.h>
#include <vorex/rcuref.h>
#include <vorex/refcount.h>

// Host stand-in for the sleeping lock.
struct mutex {
	std::mutex m;
	bool held = false;
};

extern "C" void mutex_lock(struct mutex *lock)
{
	lock->m.lock();
	lock->held = true;
}

extern "C" void mutex_unlock(struct mutex *lock)
{
	lock->held = false;
	lock->m.unlock();
}

namespace {
const unsigned int SAT = 0xc0000000u;
}

// Every misuse kind saturates and reports its own text (the first time in this process).
TEST(Refcount, SaturationKinds)
{
	struct {
		const char *what;
		int start;
		void (*op)(refcount_t *);
		const char *msg;
	} cases[] = {
		{"inc at INT_MAX", INT_MAX, [](refcount_t *r) { refcount_inc(r); }, "refcount_t: saturated; leaking memory.\n"},
		{"inc on 0", 0, [](refcount_t *r) { refcount_inc(r); }, "refcount_t: addition on 0; use-after-free.\n"},
		{"inc_not_zero at INT_MAX", INT_MAX, [](refcount_t *r) { EXPECT_TRUE(refcount_inc_not_zero(r)); },
		 "refcount_t: saturated; leaking memory.\n"},
		{"dec_and_test on 0", 0, [](refcount_t *r) { EXPECT_FALSE(refcount_dec_and_test(r)); },
		 "refcount_t: underflow; use-after-free.\n"},
		{"dec to 0", 1, [](refcount_t *r) { refcount_dec(r); }, "refcount_t: decrement hit 0; leaking memory.\n"},
		{"unknown", 1, [](refcount_t *r) { refcount_warn_saturate(r, (refcount_saturation_type)7); },
		 "refcount_t: unknown saturation event!?.\n"},
	};
	for (auto &c : cases) {
		refcount_t r = REFCOUNT_INIT(c.start);
		int warns = host_warn_count();
		testing::internal::CaptureStderr();
		c.op(&r);
		std::string out = testing::internal::GetCapturedStderr();
		EXPECT_EQ(refcount_read(&r), SAT) << c.what;
		EXPECT_EQ(host_warn_count(), warns + 1) << c.what;
		EXPECT_NE(out.find(c.msg), std::string::npos) << c.what << ": " << out;
	}

	// Further misuse keeps the counter pinned near the saturated value, without new warnings.
	struct {
		int start;
		void (*op)(refcount_t *);
	} again[] = {
		{INT_MAX - 1, [](refcount_t *r) { refcount_add(2, r); }},
		{1, [](refcount_t *r) { EXPECT_FALSE(refcount_sub_and_test(2, r)); }},
		{(int)SAT, [](refcount_t *r) { refcount_inc(r); }},
		{(int)SAT, [](refcount_t *r) { EXPECT_FALSE(refcount_dec_and_test(r)); }},
	};
	for (auto &c : again) {
		refcount_t r = REFCOUNT_INIT(c.start);
		int warns = host_warn_count();
		c.op(&r);
		EXPECT_EQ(refcount_read(&r), SAT);
		EXPECT_EQ(host_warn_count(), warns);
	}
}

TEST(Refcount, NormalPathsDoNotWarn)
{
	int warns = host_warn_count();
	refcount_t r = REFCOUNT_INIT(1);
	refcount_inc(&r);
	refcount_add(3, &r);
	EXPECT_EQ(refcount_read(&r), 5u);
	EXPECT_FALSE(refcount_sub_and_test(3, &r));
	EXPECT_FALSE(refcount_dec_and_test(&r));
	EXPECT_TRUE(refcount_dec_and_test(&r));
	EXPECT_FALSE(refcount_inc_not_zero(&r)); // freed stays freed
	EXPECT_EQ(refcount_read(&r), 0u);
	refcount_set(&r, INT_MAX - 1);
	refcount_inc(&r); // up to the largest legal count
	EXPECT_EQ(refcount_read(&r), (unsigned)INT_MAX);
	EXPECT_EQ(host_warn_count(), warns);
}

TEST(Refcount, DecNotOneAndDecIfOne)
{
	refcount_t r = REFCOUNT_INIT(1);
	EXPECT_FALSE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 1u);
	refcount_set(&r, 5);
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 4u);
	refcount_set(&r, (int)SAT);
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), SAT);

	refcount_set(&r, 0);
	int warns = host_warn_count();
	testing::internal::CaptureStderr();
	EXPECT_TRUE(refcount_dec_not_one(&r));
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_NE(out.find("refcount_t: underflow; use-after-free.\n"), std::string::npos);
	EXPECT_EQ(refcount_read(&r), 0u);

	refcount_set(&r, 2);
	EXPECT_FALSE(refcount_dec_if_one(&r));
	EXPECT_EQ(refcount_read(&r), 2u);
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_if_one(&r));
	EXPECT_EQ(refcount_read(&r), 0u);
}

TEST(Refcount, DecAndLockFamily)
{
	DEFINE_SPINLOCK(lock);
	refcount_t r = REFCOUNT_INIT(2);
	EXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 1u);
	EXPECT_TRUE(refcount_dec_and_lock(&r, &lock));
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 0u);
	spin_unlock(&lock);

	unsigned long flags = 0;
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	EXPECT_TRUE(spin_is_locked(&lock));
	spin_unlock_irqrestore(&lock, flags);

	struct mutex m;
	refcount_set(&r, 2);
	EXPECT_FALSE(refcount_dec_and_mutex_lock(&r, &m));
	EXPECT_FALSE(m.held);
	EXPECT_TRUE(refcount_dec_and_mutex_lock(&r, &m));
	EXPECT_TRUE(m.held);
	mutex_unlock(&m);
}

namespace {
struct obj {
	struct kref ref;
	int released = 0;
};
void release_obj(struct kref *k)
{
	container_of(k, &obj::ref)->released++;
}
} // namespace

TEST(Refcount, ConcurrentGetPutReleasesOnce)
{
	obj o;
	kref_init(&o.ref);
	std::vector<std::thread> ts;
	for (int t = 0; t < 8; t++)
		ts.emplace_back([&] {
			for (int i = 0; i < 20000; i++) {
				kref_get(&o.ref);
				kref_put(&o.ref, release_obj);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(o.released, 0);
	EXPECT_EQ(kref_read(&o.ref), 1u);
	EXPECT_EQ(kref_put(&o.ref, release_obj), 1);
	EXPECT_EQ(o.released, 1);
	EXPECT_FALSE(kref_get_unless_zero(&o.ref));
}

// ---- rcuref ----

TEST(Rcuref, ZonesAndSlowPaths)
{
	rcuref_t ref;
	rcuref_init(&ref, 1);
	EXPECT_TRUE(rcuref_get(&ref));
	EXPECT_EQ(rcuref_read(&ref), 2u);
	EXPECT_FALSE(rcuref_put(&ref));
	EXPECT_TRUE(rcuref_put(&ref)); // the last one: dead
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);
	EXPECT_EQ(rcuref_read(&ref), 0u);

	// A get on a dead object fails and stays dead.
	EXPECT_FALSE(rcuref_get(&ref));
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);

	// An imbalanced put warns and restores the dead value.
	int warns = host_warn_count();
	testing::internal::CaptureStderr();
	EXPECT_FALSE(rcuref_put(&ref));
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_NE(out.find("rcuref - imbalanced put()"), std::string::npos);
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);

	// The last-put slow path loses when the counter moved meanwhile.
	atomic_set(&ref.refcnt, 0);
	warns = host_warn_count();
	EXPECT_FALSE(rcuref_put_slowpath(&ref, RCUREF_NOREF));
	EXPECT_EQ(atomic_read(&ref.refcnt), 0);
	EXPECT_EQ(host_warn_count(), warns);

	// Saturation: a get beyond the maximum warns once and pins the counter.
	atomic_set(&ref.refcnt, (int)RCUREF_MAXREF);
	EXPECT_TRUE(rcuref_get(&ref)); // now 0x80000000: in the saturation zone
	testing::internal::CaptureStderr();
	EXPECT_TRUE(rcuref_get(&ref));
	out = testing::internal::GetCapturedStderr();
	EXPECT_NE(out.find("rcuref saturated - leaking memory"), std::string::npos);
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_SATURATED);
	EXPECT_FALSE(rcuref_put(&ref));
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_SATURATED);
}

TEST(Rcuref, ConcurrentLastPutWinsOnce)
{
	for (int round = 0; round < 50; round++) {
		rcuref_t ref;
		rcuref_init(&ref, 8);
		std::atomic<int> freed{0};
		std::vector<std::thread> ts;
		for (int t = 0; t < 8; t++)
			ts.emplace_back([&] {
				for (int i = 0; i < 100; i++) {
					if (rcuref_get(&ref) && rcuref_put(&ref))
						freed++;
				}
				if (rcuref_put(&ref))
					freed++;
			});
		for (auto &t : ts)
			t.join();
		ASSERT_EQ(freed.load(), 1);
		ASSERT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);
	}
}

// ---- lockref ----

TEST(Lockref, CountsAndLocking)
{
	struct lockref lr{};
	spin_lock_init(&lr.lock);
	lr.count = 1;
	EXPECT_EQ(lockref_put_return(&lr), 0);
	EXPECT_EQ(lockref_put_return(&lr), -1);
	EXPECT_FALSE(lockref_get_not_zero(&lr));
	lockref_get(&lr);
	EXPECT_TRUE(lockref_get_not_zero(&lr));
	EXPECT_EQ(lr.count, 2);

	EXPECT_TRUE(lockref_put_or_lock(&lr));
	EXPECT_EQ(lr.count, 1);
	EXPECT_FALSE(spin_is_locked(&lr.lock));
	EXPECT_FALSE(lockref_put_or_lock(&lr)); // count 1: returns with the lock held
	EXPECT_TRUE(spin_is_locked(&lr.lock));
	EXPECT_EQ(lr.count, 1);

	// While the lock is held the lock-free path gives up; put_return never waits.
	EXPECT_EQ(lockref_put_return(&lr), -1);
	EXPECT_EQ(lr.count, 1);

	lockref_mark_dead(&lr);
	EXPECT_EQ(lr.count, -128);
	spin_unlock(&lr.lock);
	EXPECT_FALSE(lockref_get_not_dead(&lr));
	EXPECT_FALSE(lockref_get_not_zero(&lr));
	lr.count = 0;
	EXPECT_TRUE(lockref_get_not_dead(&lr));
	EXPECT_EQ(lr.count, 1);
}

TEST(Lockref, ConcurrentWithLockHolders)
{
	struct lockref lr{};
	spin_lock_init(&lr.lock);
	lr.count = 1;
	std::vector<std::thread> ts;
	for (int t = 0; t < 6; t++)
		ts.emplace_back([&, t] {
			for (int i = 0; i < 20000; i++) {
				if (t == 0) {
					// A lock holder changing the count under the lock.
					spin_lock(&lr.lock);
					lr.count += 2;
					lr.count -= 2;
					spin_unlock(&lr.lock);
				} else {
					lockref_get(&lr);
					if (!lockref_put_or_lock(&lr))
						ADD_FAILURE(), spin_unlock(&lr.lock);
				}
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(lr.count, 1);
}

// ---- errseq ----

TEST(Errseq, ReportsEachErrorOnce)
{
	errseq_t e = 0;
	errseq_t since = errseq_sample(&e);
	EXPECT_EQ(errseq_check(&e, since), 0);

	errseq_set(&e, -5);
	errseq_set(&e, -28); // nobody sampled: counter unchanged, error replaced
	EXPECT_EQ(e, 28u);
	EXPECT_EQ(errseq_check(&e, since), -28);

	EXPECT_EQ(errseq_check_and_advance(&e, &since), -28);
	EXPECT_EQ(e, 28u | 0x1000u);
	EXPECT_EQ(errseq_check_and_advance(&e, &since), 0);

	// A sampler joining now sees only later errors.
	errseq_t late = errseq_sample(&e);
	EXPECT_EQ(late, e);
	EXPECT_EQ(errseq_set(&e, -5), 28u | 0x1000u); // returns the word it replaced
	EXPECT_EQ(e, 0x2000u | 5u);                   // counter moved, seen cleared
	EXPECT_EQ(errseq_check(&e, late), -5);
	EXPECT_EQ(errseq_check_and_advance(&e, &since), -5);

	// An unseen error is reported to a new sampler as well.
	errseq_t fresh = 0;
	errseq_set(&fresh, -12);
	errseq_t s2 = errseq_sample(&fresh);
	EXPECT_EQ(s2, 0u);
	EXPECT_EQ(errseq_check(&fresh, s2), -12);
}

TEST(Errseq, RejectsNonErrors)
{
	for (int bad : {0, 1, -4096}) {
		errseq_t e = 0x2005;
		int warns = host_warn_count();
		testing::internal::CaptureStderr();
		EXPECT_EQ(errseq_set(&e, bad), 0x2005u);
		std::string out = testing::internal::GetCapturedStderr();
		EXPECT_EQ(e, 0x2005u);
		EXPECT_EQ(host_warn_count(), warns + 1);
		EXPECT_NE(out.find("err = " + std::to_string(bad) + "\n"), std::string::npos) << out;
	}
}

// ---- do-once ----

namespace {
std::atomic<int> once_inside{0};

void once_body(std::atomic<int> *runs)
{
	// A second caller inside the body at the same time would find it occupied.
	EXPECT_EQ(once_inside.fetch_add(1), 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(2));
	runs->fetch_add(1);
	once_inside.fetch_sub(1);
}

bool once_site(std::atomic<int> *runs)
{
	return DO_ONCE(once_body, runs);
}

bool once_sleepable_site(std::atomic<int> *runs)
{
	return DO_ONCE_SLEEPABLE(once_body, runs);
}
} // namespace

// Callers released together: one runs the body and reports it, the rest skip it, before and after the
// site's branch is switched off.
TEST(Once, ConcurrentCallersRunTheBodyOnce)
{
	for (auto site : {once_site, once_sleepable_site}) {
		std::atomic<int> runs{0}, winners{0};
		std::atomic<bool> go{false};
		long live = host_alloc_live();
		std::vector<std::thread> ts;
		for (int t = 0; t < 16; t++)
			ts.emplace_back([&] {
				while (!go)
					;
				for (int i = 0; i < 100; i++)
					if (site(&runs))
						winners++;
			});
		go = true;
		for (auto &t : ts)
			t.join();
		EXPECT_EQ(runs, 1);
		EXPECT_EQ(winners, 1);
		EXPECT_FALSE(site(&runs));
		EXPECT_EQ(runs, 1);
		EXPECT_EQ(host_alloc_live(), live);
	}
}

// The done flag is set and the lock released in every case; the branch goes off through the work
// item, and stays on when the work item cannot be allocated.
TEST(Once, DoneFlagAndBranch)
{
	struct {
		const char *what;
		long fail_after;
		bool key_after;
	} cases[] = {
		{"work item allocated", -1, false},
		{"no memory for the work item", 0, true},
	};
	for (auto &c : cases) {
		for (bool sleepable : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (sleepable ? ", sleepable" : ""));
			bool done = false;
			struct static_key_true key = STATIC_KEY_TRUE_INIT;
			unsigned long flags;
			long live = host_alloc_live();

			host_alloc_fail_after(c.fail_after);
			if (sleepable) {
				ASSERT_TRUE(__do_once_sleepable_start(&done));
				__do_once_sleepable_done(&done, &key, THIS_MODULE);
			} else {
				ASSERT_TRUE(__do_once_start(&done, &flags));
				__do_once_done(&done, &key, &flags, THIS_MODULE);
			}
			host_alloc_fail_after(-1);

			EXPECT_TRUE(done);
			EXPECT_EQ(static_key_enabled(&key), c.key_after);
			EXPECT_EQ(host_alloc_live(), live);
			// Both locks were released: starting again returns at once.
			EXPECT_FALSE(__do_once_start(&done, &flags));
			EXPECT_FALSE(__do_once_sleepable_start(&done));
		}
	}
}
