/*
 * Kernel-log dumpers. The list changes under a spin lock with interrupts
 * off and is walked under RCU, so a dump may run in any context, often a
 * panic with the other CPUs stopped.
 */
#include <vorex/container_of.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/kmsg_dump.h>
#include <vorex/kstrtox.h>
#include <vorex/list.h>
#include <vorex/rcupdate.h>
#include <vorex/spinlock.h>

bool always_kmsg_dump;

/* "printk.always_kmsg_dump=": a boolean; no value means true. 1 if taken. */
int __init always_kmsg_dump_param(char *str)
{
	return kstrtobool(str && *str ? str : "1", &always_kmsg_dump) == 0;
}
__setup("printk.always_kmsg_dump=", always_kmsg_dump_param);

static DEFINE_RAW_SPINLOCK(dump_list_lock);
static struct list_head dump_list = {&dump_list, &dump_list};

/* Publish an entry at the tail: readers see it whole or not at all. */
static void dump_list_add_tail_rcu(struct list_head *entry, struct list_head *head)
{
	struct list_head *prev = head->prev;

	entry->next = head;
	entry->prev = prev;
	rcu_assign_pointer(prev->next, entry);
	head->prev = entry;
}

/* Unlink an entry; readers standing on it still find their way on. */
static void dump_list_del_rcu(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	WRITE_ONCE(entry->prev->next, entry->next);
	entry->prev = nullptr;
}

int kmsg_dump_register(struct kmsg_dumper *dumper)
{
	unsigned long flags;
	int err = -EBUSY;

	if (!dumper->dump)
		return -EINVAL;

	raw_spin_lock_irqsave(&dump_list_lock, flags);
	if (!dumper->registered) {
		dumper->registered = true;
		dump_list_add_tail_rcu(&dumper->list, &dump_list);
		err = 0;
	}
	raw_spin_unlock_irqrestore(&dump_list_lock, flags);
	return err;
}

int kmsg_dump_unregister(struct kmsg_dumper *dumper)
{
	unsigned long flags;
	int err = -EINVAL;

	raw_spin_lock_irqsave(&dump_list_lock, flags);
	if (dumper->registered) {
		dumper->registered = false;
		dump_list_del_rcu(&dumper->list);
		err = 0;
	}
	raw_spin_unlock_irqrestore(&dump_list_lock, flags);
	/* Walkers may still be in the dumper: the caller frees it only after this. */
	if (!err)
		synchronize_rcu();
	return err;
}

const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason)
{
	switch (reason) {
	case KMSG_DUMP_PANIC:
		return "Panic";
	case KMSG_DUMP_OOPS:
		return "Oops";
	case KMSG_DUMP_EMERG:
		return "Emergency";
	case KMSG_DUMP_SHUTDOWN:
		return "Shutdown";
	default:
		return "Unknown";
	}
}

void kmsg_dump_desc(enum kmsg_dump_reason reason, const char *desc)
{
	struct kmsg_dump_detail detail = {.reason = reason, .description = desc};

	rcu_read_lock();
	for (struct list_head *pos = rcu_dereference(dump_list.next); pos != &dump_list;
	     pos = rcu_dereference(pos->next)) {
		struct kmsg_dumper *dumper = container_of(pos, &kmsg_dumper::list);
		enum kmsg_dump_reason max_reason = dumper->max_reason;

		/* Unless a dumper says otherwise, it wants panics and oopses only. */
		if (max_reason == KMSG_DUMP_UNDEF)
			max_reason = always_kmsg_dump ? KMSG_DUMP_MAX : KMSG_DUMP_OOPS;
		if (reason > max_reason)
			continue;
		dumper->dump(dumper, &detail);
	}
	rcu_read_unlock();
}
