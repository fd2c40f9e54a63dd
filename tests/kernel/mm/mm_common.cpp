#include <vorex/list.h>
#include <vorex/string.h>

#include "../../../kernel/printk/printk_ringbuffer.h"
#include "mm_common.h"

unsigned long mm_settled_free_pages(void)
{
	drain_all_pages(nullptr);
	refresh_cpu_vm_stats(false);
	return global_zone_page_state(NR_FREE_PAGES);
}

bool mm_free_block_exists(enum zone_type highest, unsigned int order)
{
	drain_all_pages(nullptr);
	for (int t = 0; t <= highest; t++) {
		struct zone *zone = &contig_page_data.node_zones[t];
		for (unsigned int o = order; o < NR_PAGE_ORDERS; o++)
			for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
				if (!list_empty(&zone->free_area[o].free_list[mt]))
					return true;
	}
	return false;
}

u64 mm_log_next_seq(void)
{
	return prb_next_reserve_seq(prb);
}

unsigned int mm_log_count_since(u64 seq, const char *needle)
{
	static struct printk_info info;
	static char text[1024];
	struct printk_record r;
	unsigned int n = 0;

	for (;;) {
		prb_rec_init_rd(&r, &info, text, sizeof(text) - 1);
		if (!prb_read_valid(prb, seq, &r))
			return n;
		text[info.text_len < sizeof(text) - 1 ? info.text_len : sizeof(text) - 1] = 0;
		if (strstr(text, needle))
			n++;
		seq = info.seq + 1;
	}
}

void mm_chain_init(struct mm_block_chain *c)
{
	INIT_LIST_HEAD(&c->head);
	c->blocks = 0;
}

void mm_chain_add(struct mm_block_chain *c, struct page *page, unsigned int order)
{
	set_page_private(page, order);
	list_add(&page->lru, &c->head);
	c->blocks++;
}

void mm_chain_free(struct mm_block_chain *c)
{
	while (!list_empty(&c->head)) {
		struct page *page = reinterpret_cast<struct page *>(reinterpret_cast<char *>(c->head.next) - offsetof(struct page, lru));
		unsigned int order = page_private(page);
		list_del_init(&page->lru);
		set_page_private(page, 0);
		__free_pages(page, order);
	}
	c->blocks = 0;
}
