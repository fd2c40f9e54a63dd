/*
 * Out-of-line half of the list corruption checks: called only after an
 * inline check failed, it names the first broken precondition, dumps what is
 * known of the suspect neighbour, warns, and tells the caller to skip the
 * operation.
 */
#include <vorex/bug.h>
#include <vorex/list.h>
#include <vorex/slab.h>

/*
 * Stand-in until the memory allocators can describe an object: prints
 * nothing. The allocator's own definition replaces it.
 */
extern "C" __weak void mem_dump_obj(void *object)
{
}

/* Warns on every occurrence (not once per site) with the given message. */
#define CHECK_DATA_CORRUPTION(condition, addr, fmt, ...)        \
	({                                                      \
		bool __corrupt = !!(condition);                 \
		if (unlikely(__corrupt)) {                      \
			if (addr)                               \
				mem_dump_obj(addr);             \
			WARN(1, fmt, ##__VA_ARGS__);            \
		}                                               \
		__corrupt;                                      \
	})

extern "C" bool __list_add_valid_or_report(struct list_head *new_, struct list_head *prev, struct list_head *next)
{
	if (CHECK_DATA_CORRUPTION(prev == nullptr, nullptr, "list_add corruption. prev is NULL.\n") ||
	    CHECK_DATA_CORRUPTION(next == nullptr, nullptr, "list_add corruption. next is NULL.\n") ||
	    CHECK_DATA_CORRUPTION(next->prev != prev, next,
				  "list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n",
				  prev, next->prev, next) ||
	    CHECK_DATA_CORRUPTION(prev->next != next, prev,
				  "list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n",
				  next, prev->next, prev) ||
	    CHECK_DATA_CORRUPTION(new_ == prev || new_ == next, nullptr,
				  "list_add double add: new=%px, prev=%px, next=%px.\n", new_, prev, next))
		return false;
	return true;
}

extern "C" bool __list_del_entry_valid_or_report(struct list_head *entry)
{
	struct list_head *prev = entry->prev;
	struct list_head *next = entry->next;

	if (CHECK_DATA_CORRUPTION(next == nullptr, nullptr, "list_del corruption, %px->next is NULL\n", entry) ||
	    CHECK_DATA_CORRUPTION(prev == nullptr, nullptr, "list_del corruption, %px->prev is NULL\n", entry) ||
	    CHECK_DATA_CORRUPTION(next == LIST_POISON1, next,
				  "list_del corruption, %px->next is LIST_POISON1 (%px)\n", entry, LIST_POISON1) ||
	    CHECK_DATA_CORRUPTION(prev == LIST_POISON2, prev,
				  "list_del corruption, %px->prev is LIST_POISON2 (%px)\n", entry, LIST_POISON2) ||
	    CHECK_DATA_CORRUPTION(prev->next != entry, prev,
				  "list_del corruption. prev->next should be %px, but was %px. (prev=%px)\n", entry,
				  prev->next, prev) ||
	    CHECK_DATA_CORRUPTION(next->prev != entry, next,
				  "list_del corruption. next->prev should be %px, but was %px. (next=%px)\n", entry,
				  next->prev, next))
		return false;
	return true;
}
