// XArray against a model: random operation sequences checked step by step
// against std::map and the structural checker, and lockless readers against
// one writer.
#include "xa_check.h"

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Model {
	std::map<unsigned long, void *> entries;
	std::map<unsigned long, unsigned> marks;

	bool marked(unsigned long i, xa_mark_t m) const
	{
		auto it = marks.find(i);
		return it != marks.end() && (it->second >> m & 1);
	}

	// First index >= start (<= max) that is present / carries the mark.
	bool find(unsigned long start, unsigned long max, xa_mark_t filter, unsigned long *found) const
	{
		for (auto it = entries.lower_bound(start); it != entries.end() && it->first <= max; ++it) {
			if (filter == XA_PRESENT || marked(it->first, filter)) {
				*found = it->first;
				return true;
			}
		}
		return false;
	}
};

unsigned long pick_index(std::mt19937_64 &rng)
{
	switch (rng() % 8) {
	case 0:
	case 1:
	case 2:
		return rng() % 200;
	case 3:
	case 4:
		return rng() % (1UL << 20);
	case 5:
		return ULONG_MAX - rng() % 130;
	case 6:
		return (rng() % 4) << 30 | (rng() % 64);
	default:
		return rng();
	}
}

void *pick_entry(std::mt19937_64 &rng)
{
	unsigned long n = rng() % 100000;
	return rng() % 2 ? xa_mk_value(n) : xa_ptr(n);
}

class XArrayModel : public testing::TestWithParam<unsigned> {};

TEST_P(XArrayModel, RandomSingleIndexOperations)
{
	std::mt19937_64 rng(GetParam());
	struct xarray xa;
	xa_init(&xa);
	Model m;
	long base_nodes = xa_live_nodes();

	for (int step = 0; step < 3000; step++) {
		unsigned long idx = rng() % 3 && !m.entries.empty()
					    ? std::next(m.entries.begin(), rng() % m.entries.size())->first
					    : pick_index(rng);
		auto present = m.entries.find(idx);
		void *cur = present == m.entries.end() ? nullptr : present->second;
		xa_mark_t mark = (xa_mark_t)(rng() % 3);
		unsigned op = rng() % 9;
		SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " index " << idx);

		switch (op) {
		case 0:
		case 1: {
			void *e = pick_entry(rng);
			ASSERT_EQ(xa_store(&xa, idx, e, GFP_KERNEL), cur);
			m.entries[idx] = e;
			break;
		}
		case 2:
			ASSERT_EQ(xa_erase(&xa, idx), cur);
			m.entries.erase(idx);
			m.marks.erase(idx);
			break;
		case 3: {
			void *e = pick_entry(rng);
			int err = xa_insert(&xa, idx, e, GFP_KERNEL);
			ASSERT_EQ(err, cur ? -EBUSY : 0);
			if (!cur)
				m.entries[idx] = e;
			break;
		}
		case 4: {
			void *old = rng() % 2 ? cur : pick_entry(rng);
			void *e = rng() % 4 ? pick_entry(rng) : nullptr;
			ASSERT_EQ(xa_cmpxchg(&xa, idx, old, e, GFP_KERNEL), cur);
			if (old == cur) {
				if (e) {
					m.entries[idx] = e;
				} else {
					m.entries.erase(idx);
					m.marks.erase(idx);
				}
			}
			break;
		}
		case 5:
			xa_set_mark(&xa, idx, mark);
			if (cur)
				m.marks[idx] |= 1U << mark;
			break;
		case 6:
			xa_clear_mark(&xa, idx, mark);
			if (cur)
				m.marks[idx] &= ~(1U << mark);
			break;
		case 7: {
			// Searches from a random point, present and marked.
			xa_mark_t filter = rng() % 2 ? XA_PRESENT : mark;
			unsigned long start = rng() % 2 ? idx : pick_index(rng);
			unsigned long max = rng() % 2 ? ULONG_MAX : start + rng() % 5000;
			if (max < start)
				max = ULONG_MAX;
			unsigned long want, got = start;
			bool has = m.find(start, max, filter, &want);
			void *e = xa_find(&xa, &got, max, filter);
			ASSERT_EQ(e != nullptr, has) << "find from " << start << " filter " << filter;
			if (has) {
				ASSERT_EQ(got, want);
				ASSERT_EQ(e, m.entries[want]);
			}
			got = start;
			has = start != ULONG_MAX && m.find(start + 1, max, filter, &want);
			e = xa_find_after(&xa, &got, max, filter);
			ASSERT_EQ(e != nullptr, has) << "find_after " << start;
			if (has)
				ASSERT_EQ(got, want);
			break;
		}
		case 8: {
			// Walk a window with the cursor, forwards then backwards.
			unsigned long start = idx > 40 ? idx - 40 : 0;
			XA_STATE(xas, &xa, start);
			rcu_read_lock();
			void *e = xas_load(&xas);
			for (unsigned long i = start;; e = xas_next(&xas)) {
				ASSERT_EQ(xas.xa_index, i);
				auto it = m.entries.find(i);
				ASSERT_EQ(e, it == m.entries.end() ? nullptr : it->second) << "next at " << i;
				if (i == start + 80 || i == ULONG_MAX)
					break;
				i++;
			}
			for (unsigned long i = xas.xa_index; i > start;) {
				e = xas_prev(&xas);
				i--;
				ASSERT_EQ(xas.xa_index, i);
				auto it = m.entries.find(i);
				ASSERT_EQ(e, it == m.entries.end() ? nullptr : it->second) << "prev at " << i;
			}
			rcu_read_unlock();
			break;
		}
		}

		ASSERT_EQ(xa_load(&xa, idx), m.entries.count(idx) ? m.entries[idx] : nullptr);
		for (xa_mark_t mk = 0; mk < 3; mk++)
			ASSERT_EQ(xa_get_mark(&xa, idx, mk), m.marked(idx, mk));
		xa_contents c;
		std::string err = xa_check(&xa, &c, free_rule::none);
		ASSERT_EQ(err, "");
		ASSERT_EQ(c.entries, m.entries);
	}

	// A full walk with a pause after every entry sees everything once.
	{
		XA_STATE(xas, &xa, 0);
		std::map<unsigned long, void *> seen;
		void *e;
		rcu_read_lock();
		xas_for_each(&xas, e, ULONG_MAX) {
			ASSERT_FALSE(seen.count(xas.xa_index));
			seen[xas.xa_index] = e;
			xas_pause(&xas);
		}
		rcu_read_unlock();
		EXPECT_EQ(seen, m.entries);
	}

	xa_destroy(&xa);
	EXPECT_EQ(xa_live_nodes(), base_nodes);
}

TEST_P(XArrayModel, RandomMultiIndexOperations)
{
	std::mt19937_64 rng(GetParam() * 7 + 1);
	struct xarray xa;
	xa_init(&xa);
	std::map<unsigned long, std::pair<void *, unsigned>> m; // first index -> entry, order
	std::map<unsigned long, unsigned> marks;                 // first index -> marks set
	long base_nodes = xa_live_nodes();

	auto lookup = [&](unsigned long i) -> const std::pair<void *, unsigned> * {
		auto it = m.upper_bound(i);
		if (it == m.begin())
			return nullptr;
		--it;
		unsigned long span_end = it->first + ((1UL << it->second.second) - 1);
		return i <= span_end ? &it->second : nullptr;
	};

	for (int step = 0; step < 1500; step++) {
		unsigned order = rng() % 3 ? rng() % 9 : rng() % 14;
		unsigned long idx = (rng() % 4 == 0 ? (1UL << 34) : 0) + (rng() % (1UL << 15));
		idx &= ~((1UL << order) - 1);
		SCOPED_TRACE(testing::Message() << "step " << step << " index " << idx << " order " << order);
		void *e = pick_entry(rng);

		if (rng() % 4 == 0 && !m.empty()) {
			// Erase through any index of a random entry.
			auto it = std::next(m.begin(), rng() % m.size());
			unsigned long at = it->first + rng() % (1UL << it->second.second);
			ASSERT_EQ(xa_erase(&xa, at), it->second.first);
			marks.erase(it->first);
			m.erase(it);
		} else {
			// Entries overlapping the block: the conflict search finds one of them.
			unsigned long last = idx + (1UL << order) - 1;
			std::vector<unsigned long> overlap;
			for (auto &[first, v] : m) {
				unsigned long end = first + (1UL << v.second) - 1;
				if (first <= last && end >= idx)
					overlap.push_back(first);
			}
			{
				XA_STATE_ORDER(xas, &xa, idx, order);
				xa_lock(&xa);
				void *conflict = xas_find_conflict(&xas);
				xa_unlock(&xa);
				if (overlap.empty()) {
					ASSERT_EQ(conflict, nullptr);
				} else {
					bool known = false;
					for (unsigned long f : overlap)
						known |= m[f].first == conflict;
					ASSERT_TRUE(known);
				}
			}
			for (unsigned long f : overlap) {
				ASSERT_EQ(xa_erase(&xa, f), m[f].first);
				m.erase(f);
				marks.erase(f);
			}
			XA_STATE_ORDER(xas, &xa, idx, order);
			do {
				xas_lock(&xas);
				xas_store(&xas, e);
				xas_unlock(&xas);
			} while (xas_nomem(&xas, GFP_KERNEL));
			ASSERT_EQ(xas_error(&xas), 0);
			m[idx] = {e, order};
			marks[idx] = 0;
		}

		xa_contents c;
		std::string err = xa_check(&xa, &c, free_rule::none);
		ASSERT_EQ(err, "");
		ASSERT_EQ(c.entries.size(), m.size());
		for (auto &[first, v] : m) {
			ASSERT_EQ(c.entries[first], v.first) << first;
			ASSERT_EQ(c.span[first], 1UL << v.second) << first;
		}
		for (int probe = 0; probe < 20; probe++) {
			unsigned long i = probe < 10 && !m.empty()
						  ? std::next(m.begin(), rng() % m.size())->first + rng() % 300
						  : (rng() % 2 ? (1UL << 34) : 0) + rng() % (1UL << 15);
			auto want = lookup(i);
			ASSERT_EQ(xa_load(&xa, i), want ? want->first : nullptr) << i;
			ASSERT_EQ(xa_get_order(&xa, i), want ? (int)want->second : 0) << i;
		}
		// Iteration yields every entry once, at its first index.
		std::vector<unsigned long> order_seen;
		unsigned long index;
		void *entry;
		xa_for_each(&xa, index, entry)
			order_seen.push_back(index);
		ASSERT_EQ(order_seen.size(), m.size());
		size_t k = 0;
		for (auto &[first, v] : m)
			ASSERT_EQ(order_seen[k++], first);

		// A mark changed through any index of an entry belongs to the whole
		// entry; a marked walk yields each marked entry once, at its first index.
		if (!m.empty()) {
			auto it = std::next(m.begin(), rng() % m.size());
			unsigned long at = it->first + rng() % (1UL << it->second.second);
			xa_mark_t mk = (xa_mark_t)(rng() % 3);
			if (rng() % 3) {
				xa_set_mark(&xa, at, mk);
				marks[it->first] |= 1U << mk;
			} else {
				xa_clear_mark(&xa, at, mk);
				marks[it->first] &= ~(1U << mk);
			}
		}
		for (xa_mark_t mk = XA_MARK_0; mk <= XA_MARK_2; mk++) {
			std::vector<unsigned long> want, got;
			for (auto &[first, v] : m) {
				bool set = marks[first] & (1U << mk);
				if (set)
					want.push_back(first);
				ASSERT_EQ(xa_get_mark(&xa, first + (1UL << v.second) - 1, mk), set) << first;
			}
			xa_for_each_marked(&xa, index, entry, mk) {
				got.push_back(index);
				ASSERT_LE(got.size(), m.size()) << "mark " << mk;
			}
			ASSERT_EQ(got, want) << "mark " << mk;
		}
	}
	xa_destroy(&xa);
	EXPECT_EQ(xa_live_nodes(), base_nodes);
}

TEST_P(XArrayModel, RandomAllocationTracking)
{
	std::mt19937_64 rng(GetParam() * 13 + 5);
	struct xarray xa;
	bool zero_busy = GetParam() % 2;
	xa_init_flags(&xa, zero_busy ? XA_FLAGS_ALLOC1 : XA_FLAGS_ALLOC);
	std::map<unsigned long, void *> m; // NULL stands for a stored NULL (allocated)
	u32 next = 0;

	auto lowest_free = [&](u32 min, u32 max, u32 *out) {
		for (unsigned long i = std::max<unsigned long>(min, zero_busy ? 1 : 0); i <= max; i++)
			if (!m.count(i)) {
				*out = (u32)i;
				return true;
			}
		return false;
	};

	for (int step = 0; step < 2000; step++) {
		unsigned op = rng() % 5;
		SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
		u32 min = rng() % 300, max = min + rng() % 100;
		if (rng() % 10 == 0)
			max = 0xFFFFFFFF;
		void *e = rng() % 5 ? pick_entry(rng) : nullptr;
		u32 id = 0xdead, want;
		switch (op) {
		case 0:
		case 1: {
			bool ok = lowest_free(min, max, &want);
			int err = xa_alloc(&xa, &id, e, XA_LIMIT(min, max), GFP_KERNEL);
			if (!ok) {
				ASSERT_EQ(err, -EBUSY);
				ASSERT_EQ(id, 0xdeadU);
			} else {
				ASSERT_EQ(err, 0);
				ASSERT_EQ(id, want);
				m[id] = e;
			}
			break;
		}
		case 2: {
			if (m.empty())
				break;
			auto it = std::next(m.begin(), rng() % m.size());
			ASSERT_EQ(xa_erase(&xa, it->first), it->second);
			m.erase(it);
			break;
		}
		case 3: {
			// Cyclic: from next, else from min (returning 1).
			u32 first;
			bool ok = lowest_free(std::max(min, next), max, &want);
			bool wrapped = false;
			if (!ok && std::max(min, next) > min) {
				ok = lowest_free(min, max, &want);
				wrapped = ok;
			}
			first = want;
			int r = xa_alloc_cyclic(&xa, &id, e, XA_LIMIT(min, max), &next, GFP_KERNEL);
			if (!ok) {
				ASSERT_EQ(r, -EBUSY);
			} else {
				ASSERT_EQ(id, first);
				ASSERT_EQ(r, wrapped ? 1 : 0);
				ASSERT_EQ(next, id + 1);
				m[id] = e;
			}
			break;
		}
		case 4: {
			// Plain store of NULL keeps the index allocated.
			unsigned long i = rng() % 400;
			if (zero_busy && i == 0)
				break;
			void *old = m.count(i) ? m[i] : nullptr;
			ASSERT_EQ(xa_store(&xa, i, e, GFP_KERNEL), old);
			m[i] = e;
			break;
		}
		}
		xa_contents c;
		std::string err = xa_check(&xa, &c, free_rule::strict);
		ASSERT_EQ(err, "");
		std::map<unsigned long, void *> got;
		for (auto &[i, v] : c.entries)
			if (!(zero_busy && i == 0 && xa_is_zero(v)))
				got[i] = xa_is_zero(v) ? nullptr : v;
		ASSERT_EQ(got, m);
	}
	xa_destroy(&xa);
}

INSTANTIATE_TEST_SUITE_P(Seeds, XArrayModel, testing::Values(1u, 2u, 3u, 4u));

// Lockless readers see, at every index, only values that were stored there,
// while one writer grows, shrinks and rewrites the array under them; freed
// nodes would show up as use-after-free under AddressSanitizer.
TEST(XArrayConcurrency, ReadersAgainstOneWriter)
{
	struct xarray xa;
	xa_init(&xa);
	std::atomic<bool> stop{false};
	std::atomic<long> reads{0}, bad{0};
	constexpr unsigned long stride = 1000;

	auto reader = [&](unsigned seed) {
		std::mt19937_64 rng(seed);
		while (!stop.load()) {
			unsigned long i = rng() % 2 ? rng() % 5000 : (rng() % 8) << 24;
			rcu_read_lock();
			void *e = xa_load(&xa, i);
			if (e && (!xa_is_value(e) || xa_to_value(e) / stride != i)) {
				if (bad++ < 5)
					fprintf(stderr, "load %lx got %lx\n", i, (unsigned long)e);
			}
			// A short lockless walk: every entry found belongs to its index.
			XA_STATE(xas, &xa, i);
			int n = 0;
			xas_for_each(&xas, e, ULONG_MAX) {
				if (xas_retry(&xas, e))
					continue;
				if (!xa_is_value(e) || xa_to_value(e) / stride != xas.xa_index) {
					if (bad++ < 5)
						fprintf(stderr, "walk %lx got %lx\n", xas.xa_index, (unsigned long)e);
				}
				if (++n == 20)
					break;
			}
			rcu_read_unlock();
			reads++;
		}
	};

	std::vector<std::thread> readers;
	for (unsigned t = 0; t < 4; t++)
		readers.emplace_back(reader, t + 100);

	std::mt19937_64 rng(42);
	for (int step = 0; step < 40000; step++) {
		unsigned long i = rng() % 2 ? rng() % 5000 : (rng() % 8) << 24;
		if (rng() % 3)
			xa_store(&xa, i, xa_mk_value(i * stride + rng() % stride), GFP_KERNEL);
		else
			xa_erase(&xa, i);
		if (step % 5000 == 4999) {
			// Empty it completely now and then, so the top shrinks away under readers.
			xa_destroy(&xa);
		}
	}
	// Let the readers run on against the final state for a while.
	long target = reads.load() + 1000;
	while (reads.load() < target)
		std::this_thread::yield();
	stop = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(bad.load(), 0);
	xa_destroy(&xa);
	rcu_barrier();
}

} // namespace
