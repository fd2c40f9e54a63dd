/* Kernel-log dumpers: told on panic, oops and shutdown. */
#pragma once

enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF = 0,
	KMSG_DUMP_PANIC = 1,
	KMSG_DUMP_OOPS = 2,
	KMSG_DUMP_EMERG = 3,
	KMSG_DUMP_SHUTDOWN = 4,
	KMSG_DUMP_MAX = 5,
};

void kmsg_dump_desc(enum kmsg_dump_reason reason, const char *desc);

static inline void kmsg_dump(enum kmsg_dump_reason reason)
{
	kmsg_dump_desc(reason, nullptr);
}
