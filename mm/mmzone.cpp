/* The construction of an LRU vector (node iteration is inline in mmzone.h). */
#include <vorex/list.h>
#include <vorex/mmzone.h>
#include <vorex/string.h>

void lruvec_init(struct lruvec *lruvec)
{
	memset(lruvec, 0, sizeof(*lruvec));
	spin_lock_init(&lruvec->lru_lock);
	for (int lru = 0; lru < NR_LRU_LISTS; lru++)
		INIT_LIST_HEAD(&lruvec->lists[lru]);
	// Unevictable folios are counted, never listed: their links hold the
	// mlock count. Any use of this list faults on the poison.
	list_del(&lruvec->lists[LRU_UNEVICTABLE]);
}
