/*
 * Memory utilities: a consistent snapshot of a page descriptor and its
 * folio for diagnostics.
 */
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
