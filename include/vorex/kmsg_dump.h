/*
 * Kernel-log dumpers: callbacks that save the log on panic, oops,
 * emergency restart or shutdown (to persistent storage, a hypervisor ...).
 */
#pragma once

#include <vorex/types.h>

enum kmsg_dump_reason : int {
	KMSG_DUMP_UNDEF = 0,
	KMSG_DUMP_PANIC = 1,
	KMSG_DUMP_OOPS = 2,
	KMSG_DUMP_EMERG = 3,
	KMSG_DUMP_SHUTDOWN = 4,
	KMSG_DUMP_MAX = 5,
};

/* What a dump is for. */
struct kmsg_dump_detail {
	enum kmsg_dump_reason reason;
	const char *description;
};

/* A dumper's reading position: records from cur_seq up to (not including) next_seq. */
struct kmsg_dump_iter {
	u64 cur_seq;
	u64 next_seq;
};

struct kmsg_dumper {
	struct list_head list;
	void (*dump)(struct kmsg_dumper *dumper, struct kmsg_dump_detail *detail);
	/* Highest reason it wants to be called for; KMSG_DUMP_UNDEF: panics and oopses. */
	enum kmsg_dump_reason max_reason;
	bool registered;
};

/* "printk.always_kmsg_dump": call default dumpers for every reason. */
extern bool always_kmsg_dump;
/* Its boot word's handler: 1 if the value was taken. */
int always_kmsg_dump_param(char *str);

[[nodiscard]] int kmsg_dump_register(struct kmsg_dumper *dumper);
int kmsg_dump_unregister(struct kmsg_dumper *dumper);
/* Call the registered dumpers that want this reason. */
void kmsg_dump_desc(enum kmsg_dump_reason reason, const char *desc);
const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason);

static inline void kmsg_dump(enum kmsg_dump_reason reason)
{
	kmsg_dump_desc(reason, nullptr);
}

void kmsg_dump_rewind(struct kmsg_dump_iter *iter);
bool kmsg_dump_get_line(struct kmsg_dump_iter *iter, bool syslog, char *line, size_t size, size_t *len);
bool kmsg_dump_get_buffer(struct kmsg_dump_iter *iter, bool syslog, char *buf, size_t size, size_t *len_out);
