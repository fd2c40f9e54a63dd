/*
 * Memory utilities: a consistent snapshot of a page descriptor and its
 * folio for diagnostics, and the committed-memory batch.
 */
#include <vorex/init.h>
#include <climits>

#include <vorex/cpumask.h>
#include <vorex/minmax.h>
#include <vorex/mm.h>
#include <vorex/string.h>

static void set_ps_flags(struct page_snapshot *ps, const struct folio *folio, const struct page *page)
{
	if (PageBuddy(page) || (!atomic_read(&folio->_refcount) && is_free_buddy_page(page)))
		ps->flags |= PAGE_SNAPSHOT_PG_BUDDY;
}

void snapshot_page(struct page_snapshot *ps, const struct page *page)
{
	unsigned long info, nr_pages = 1;
	struct folio *foliop;
	int loops = 5;

	ps->pfn = page_to_pfn(page);
	ps->flags = PAGE_SNAPSHOT_FAITHFUL;

again:
	memset(&ps->folio_snapshot, 0, sizeof(struct page) * 3);
	memcpy(&ps->page_snapshot, page, sizeof(*page));
	info = ps->page_snapshot.compound_head;
	if ((info & 1) == 0) {
		ps->idx = 0;
		foliop = reinterpret_cast<struct folio *>(const_cast<struct page *>(page));
		if (!PageHead(&ps->page_snapshot)) {
			set_ps_flags(ps, foliop, page);
			memcpy(&ps->folio_snapshot, foliop, sizeof(struct page));
			return;
		}
	} else {
		foliop = reinterpret_cast<struct folio *>(info - 1);
		ps->idx = page - &foliop->page;
	}

	if (ps->idx < (1UL << 22)) {
		memcpy(&ps->folio_snapshot, foliop, 2 * sizeof(struct page));
		nr_pages = PageHead(&ps->folio_snapshot.page) ? ps->folio_snapshot._nr_pages : 1;
		if (nr_pages > 2)
			memcpy(&ps->folio_snapshot.__page_2, &foliop->__page_2, sizeof(struct page));
		set_ps_flags(ps, foliop, page);
	}

	if (ps->idx < nr_pages)
		return;
	if (loops-- > 0)
		goto again;

	ps->page_snapshot.compound_head = 0;
	memcpy(&ps->folio_snapshot, &ps->page_snapshot, sizeof(struct page));
	ps->flags = 0;
	ps->idx = 0;
}

int vm_committed_as_batch = 32;

/*
 * Each CPU may hold a quarter of its share of RAM in its committed-memory
 * delta (1/256 when never overcommitting, where the count must be close),
 * and at least 2 per CPU, 32 overall.
 */
void mm_compute_batch(int overcommit_policy)
{
	unsigned int nr = num_present_cpus();
	long batch = max(2 * (long)nr, 32L);
	u64 memsized_batch;

	if (overcommit_policy == OVERCOMMIT_NEVER)
		memsized_batch = min_t(u64, totalram_pages() / nr / 256, INT_MAX);
	else
		memsized_batch = min_t(u64, totalram_pages() / nr / 4, INT_MAX);

	vm_committed_as_batch = (int)max_t(u64, memsized_batch, (u64)batch);
}

/* The overcommit policy is the default heuristic one until its sysctl exists. */
static int __init mm_compute_batch_init(void)
{
	mm_compute_batch(0);
	return 0;
}
device_initcall(mm_compute_batch_init);
