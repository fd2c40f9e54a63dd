/*
 * The page dump: a descriptor's state, read from a snapshot, line by line.
 */
#include <vorex/hex.h>
#include <vorex/mm.h>
#include <vorex/printk.h>

static const char *const page_type_names[] = {
	"buddy", "offline", "table", "guard", "hugetlb", "slab", nullptr, "unaccepted",
};

static const char *page_type_name(unsigned int page_type)
{
	unsigned int i = (page_type >> 24) - 0xf0;
	if (i >= sizeof(page_type_names) / sizeof(page_type_names[0]))
		return "unknown";
	return page_type_names[i];
}

void __dump_page(const struct page *page)
{
	struct page_snapshot ps;

	snapshot_page(&ps, page);
	const struct folio *folio = &ps.folio_snapshot;
	const struct page *p = &ps.page_snapshot;
	if (!(ps.flags & PAGE_SNAPSHOT_FAITHFUL))
		pr_warn("page does not match folio\n");

	int mapcount = page_has_type(p) ? 0 : atomic_read(&p->_mapcount) + 1;
	pr_warn("page: refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", atomic_read(&folio->_refcount),
		mapcount, folio_mapping(folio), folio->index + ps.idx, ps.pfn);
	bool large = PageHead(&folio->page);
	if (large)
		pr_warn("head: order:%u mapcount:%d entire_mapcount:%d nr_pages_mapped:%d pincount:%d\n",
			(unsigned int)(folio->_flags_1 & 0xff), atomic_read(&folio->_large_mapcount) + 1,
			atomic_read(&folio->_entire_mapcount) + 1, atomic_read(&folio->_nr_pages_mapped) & 0x7fffff,
			atomic_read(&folio->_pincount));
	if (folio->memcg_data)
		pr_warn("memcg:%lx\n", folio->memcg_data);

	const char *kind = "";
	unsigned long mapping = reinterpret_cast<unsigned long>(folio->mapping);
	if (mapping & 1)
		kind = "anon ";
	else if (mapping)
		dump_mapping(folio_mapping(folio));
	pr_warn("%sflags: %pGp%s\n", kind, &folio->flags.f, "");
	if (page_has_type(&folio->page))
		pr_warn("page_type: %x(%s)\n", folio->page.page_type >> 24, page_type_name(folio->page.page_type));

	print_hex_dump(KERN_WARNING, "raw: ", DUMP_PREFIX_NONE, 32, 8, p, sizeof(*p), false);
	if (large)
		print_hex_dump(KERN_WARNING, "head: ", DUMP_PREFIX_NONE, 32, 8, folio, 2 * sizeof(struct page), false);
}

void dump_page(const struct page *page, const char *reason)
{
	if (page->flags.f == ~0UL)
		pr_warn("page:%p is uninitialized and poisoned\n", page);
	else
		__dump_page(page);
	if (reason)
		pr_warn("page dumped because: %s\n", reason);
}
