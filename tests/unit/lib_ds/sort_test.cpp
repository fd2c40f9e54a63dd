// Heapsort, list merge sort and binary search against the standard library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <vorex/bsearch.h>
#include <vorex/list_sort.h>
#include <vorex/sort.h>

namespace {

int cmp_calls, swap_calls, last_swap_size, resched_calls;

int cmp_int(const void *a, const void *b)
{
	cmp_calls++;
	int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
	return (x > y) - (x < y);
}

int cmp_int_r(const void *a, const void *b, const void *priv)
{
	int dir = *static_cast<const int *>(priv);
	return dir * cmp_int(a, b);
}

void swap_int(void *a, void *b, int size)
{
	swap_calls++;
	last_swap_size = size;
	std::swap(*static_cast<int *>(a), *static_cast<int *>(b));
}

void swap_int_r(void *a, void *b, int size, const void *priv)
{
	swap_int(a, b, size);
}

} // namespace

extern "C" int __cond_resched(void)
{
	resched_calls++;
	return 0;
}

TEST(Sort, MatchesStdSortInAllVariants)
{
	std::mt19937 rng(21);
	for (size_t num : {0, 1, 2, 3, 4, 5, 7, 8, 31, 100, 257, 1000}) {
		for (int variant = 0; variant < 6; variant++) {
			std::vector<int> v(num);
			for (auto &x : v)
				x = rng() % (num / 2 + 1); // duplicates
			std::vector<int> want = v;
			int dir = variant == 4 ? -1 : 1;
			if (dir > 0) {
				std::sort(want.begin(), want.end());
			} else {
				std::sort(want.begin(), want.end(), std::greater<int>());
			}

			switch (variant) {
			case 0: sort(v.data(), num, sizeof(int), cmp_int, nullptr); break;
			case 1: sort(v.data(), num, sizeof(int), cmp_int, swap_int); break;
			case 2: sort_nonatomic(v.data(), num, sizeof(int), cmp_int, nullptr); break;
			case 3: sort_r(v.data(), num, sizeof(int), cmp_int_r, nullptr, &dir); break;
			case 4: sort_r(v.data(), num, sizeof(int), cmp_int_r, swap_int_r, &dir); break;
			case 5: sort_r_nonatomic(v.data(), num, sizeof(int), cmp_int_r, swap_int_r, &dir); break;
			}
			ASSERT_EQ(v, want) << "num " << num << " variant " << variant;
		}
	}
}

TEST(Sort, ComparisonBoundAndRescheduling)
{
	std::mt19937 rng(22);
	const size_t n = 4096;
	std::vector<int> v(n);
	for (auto &x : v)
		x = rng();
	cmp_calls = 0;
	resched_calls = 0;
	sort(v.data(), n, sizeof(int), cmp_int, nullptr);
	EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
	// Bottom-up sifting: about n log2 n + O(n); the classic sift needs about twice that.
	EXPECT_LT(cmp_calls, (int)(n * std::log2(n) + 2 * n)) << cmp_calls;
	EXPECT_EQ(resched_calls, 0);

	std::shuffle(v.begin(), v.end(), rng);
	sort_nonatomic(v.data(), n, sizeof(int), cmp_int, nullptr);
	EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
	EXPECT_GT(resched_calls, (int)n / 2); // once per sift
}

TEST(Sort, TrivialInputsAndTwoElements)
{
	int a[2] = {2, 1};
	cmp_calls = swap_calls = 0;
	sort(a, 0, sizeof(int), cmp_int, swap_int);
	sort(a, 1, sizeof(int), cmp_int, swap_int);
	sort(a, 2, 0, cmp_int, swap_int);
	EXPECT_EQ(cmp_calls + swap_calls, 0);

	sort(a, 2, sizeof(int), cmp_int, swap_int);
	EXPECT_EQ(cmp_calls, 1);
	EXPECT_EQ(swap_calls, 1);
	EXPECT_EQ(last_swap_size, (int)sizeof(int));
	EXPECT_EQ(a[0], 1);

	cmp_calls = swap_calls = 0;
	sort(a, 2, sizeof(int), cmp_int, swap_int); // in order: no swap
	EXPECT_EQ(cmp_calls, 1);
	EXPECT_EQ(swap_calls, 0);
}

// Records of every size with the built-in swaps, on a misaligned base: payloads move with keys.
TEST(Sort, BuiltinSwapsForEveryElementSize)
{
	std::mt19937 rng(23);
	for (size_t size = 1; size <= 24; size++) {
		const size_t num = 77;
		std::vector<unsigned char> buf(num * size + 1);
		unsigned char *base = buf.data() + 1;
		std::vector<std::vector<unsigned char>> recs(num, std::vector<unsigned char>(size));
		for (size_t i = 0; i < num; i++) {
			for (size_t k = 0; k < size; k++)
				recs[i][k] = rng();
			memcpy(base + i * size, recs[i].data(), size);
		}
		sort(base, num, size,
		     [](const void *a, const void *b) { return memcmp(a, b, 1); }, nullptr);
		// Same multiset of records, ordered by first byte.
		std::vector<std::vector<unsigned char>> got(num);
		for (size_t i = 0; i < num; i++)
			got[i].assign(base + i * size, base + (i + 1) * size);
		for (size_t i = 1; i < num; i++)
			ASSERT_LE(got[i - 1][0], got[i][0]) << "size " << size;
		std::sort(got.begin(), got.end());
		std::sort(recs.begin(), recs.end());
		ASSERT_EQ(got, recs) << "size " << size;
	}
}

// ---- list sort ----

namespace {

struct rec {
	int key;
	int seq;
	struct list_head link;
};

int same_calls;

int cmp_rec(void *priv, const struct list_head *a, const struct list_head *b)
{
	if (a == b)
		same_calls++;
	(*static_cast<int *>(priv))++;
	return list_entry(a, &rec::link)->key - list_entry(b, &rec::link)->key;
}

} // namespace

TEST(ListSort, StableAndLinksIntact)
{
	std::mt19937 rng(24);
	for (int n : {0, 1, 2, 3, 10, 100, 257, 1000}) {
		std::vector<rec> v(n);
		LIST_HEAD(head);
		for (int i = 0; i < n; i++) {
			v[i].key = rng() % 10;
			v[i].seq = i;
			list_add_tail(&v[i].link, &head);
		}
		int calls = 0;
		list_sort(&calls, &head, cmp_rec);
		if (n < 2) {
			EXPECT_EQ(calls, 0);
		}

		std::vector<rec *> want(n);
		for (int i = 0; i < n; i++)
			want[i] = &v[i];
		std::stable_sort(want.begin(), want.end(), [](rec *a, rec *b) { return a->key < b->key; });

		std::vector<rec *> got;
		for (rec *r : list_entries(&head, &rec::link))
			got.push_back(r);
		ASSERT_EQ(got, want) << n;
		// prev links agree with next links all round.
		for (struct list_head *p = head.next; p != &head; p = p->next)
			ASSERT_EQ(p->next->prev, p);
		ASSERT_EQ(head.prev->next, &head);
	}
}

TEST(ListSort, LongSortedTailStillCallsCompare)
{
	const int n = 1000;
	std::vector<rec> v(n);
	LIST_HEAD(head);
	for (int i = 0; i < n; i++) {
		v[i].key = i;
		list_add_tail(&v[i].link, &head);
	}
	int calls = 0;
	same_calls = 0;
	list_sort(&calls, &head, cmp_rec);
	EXPECT_GT(same_calls, 0);
	int k = 0;
	for (rec *r : list_entries(&head, &rec::link))
		EXPECT_EQ(r->key, k++);
}

// ---- binary search ----

TEST(Bsearch, AgainstStd)
{
	cmp_calls = 0;
	int dummy = 0, key = 1;
	EXPECT_EQ(bsearch(&key, &dummy, 0, sizeof(int), cmp_int), nullptr);
	EXPECT_EQ(cmp_calls, 0);

	for (int n : {1, 2, 3, 8, 100, 101}) {
		std::vector<int> v(n);
		for (int i = 0; i < n; i++)
			v[i] = 3 * i;
		for (int k = -2; k <= 3 * n + 2; k++) {
			int *p = static_cast<int *>(bsearch(&k, v.data(), n, sizeof(int), cmp_int));
			if (k >= 0 && k % 3 == 0 && k < 3 * n) {
				ASSERT_NE(p, nullptr) << n << " " << k;
				EXPECT_EQ(*p, k);
			} else {
				ASSERT_EQ(p, nullptr) << n << " " << k;
			}
		}
	}
}
