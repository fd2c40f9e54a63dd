/* NMI handler lists. */
#pragma once

#include <asm/ptrace.h>
#include <vorex/list.h>
#include <vorex/types.h>

enum {
	NMI_LOCAL = 0,	  /* this CPU's sources: performance counters, watchdog, backtrace */
	NMI_UNKNOWN = 1,  /* tried when nothing else claims the NMI */
	NMI_SERR = 2,	  /* chipset PCI system error */
	NMI_IO_CHECK = 3, /* chipset I/O check */
	NMI_MAX = 4,
};

/* Insert at the head of the type's list. */
#define NMI_FLAG_FIRST 1

/* Returns the number of events handled (0: not mine). */
typedef int (*nmi_handler_t)(unsigned int type, struct pt_regs *regs);

struct nmiaction {
	struct list_head list;
	nmi_handler_t handler;
	u64 max_duration; /* longest run seen, ns */
	unsigned long flags;
	const char *name; /* the key for unregistering */
};

int __register_nmi_handler(unsigned int type, struct nmiaction *action);
void unregister_nmi_handler(unsigned int type, const char *name);
void set_emergency_nmi_handler(unsigned int type, nmi_handler_t handler);

/* A handler and its action record, registered under name. */
#define register_nmi_handler(t, fn, fg, n, ...)                                      \
	({                                                                           \
		static struct nmiaction init_##fn = {                                \
			.list = LIST_HEAD_INIT(init_##fn.list),                      \
			.handler = (fn),                                             \
			.max_duration = 0,                                           \
			.flags = (fg),                                               \
			.name = (n),                                                 \
		};                                                                   \
		__register_nmi_handler((t), &init_##fn);                             \
	})

int nmi_handle(unsigned int type, struct pt_regs *regs);
void default_do_nmi(struct pt_regs *regs);

/* Ignore NMIs (boot-time code patching) and stop ignoring them. */
void stop_nmi(void);
void restart_nmi(void);
/* The idle loop: the next NMI is not back-to-back with the last. */
void local_touch_nmi(void);

/* Platform hook default: the reason byte of port 0x61. */
unsigned char default_get_nmi_reason(void);

/* The chipset's NMI reason port and its bits. */
#define NMI_REASON_PORT		0x61
#define NMI_REASON_SERR		0x80	/* PCI system error */
#define NMI_REASON_IOCHK	0x40	/* I/O channel check */
#define NMI_REASON_MASK		(NMI_REASON_SERR | NMI_REASON_IOCHK)
#define NMI_REASON_CLEAR_SERR	0x04	/* writing clears and disables the SERR line */
#define NMI_REASON_CLEAR_IOCHK	0x08	/* writing clears and disables the IOCHK line */
#define NMI_REASON_CLEAR_MASK	0x0f

/* NMIs taken on cpu (the interrupt statistics' count). */
unsigned int nmi_count(int cpu);

/* Per-CPU counts of NMIs by outcome. */
struct nmi_stats {
	unsigned int normal;
	unsigned int unknown;
	unsigned int external;
	unsigned int swallow;
};
struct nmi_stats *nmi_stats_of(int cpu);

extern int unknown_nmi_panic;
extern int panic_on_unrecovered_nmi;
extern int panic_on_io_nmi;
extern u64 nmi_longest_ns;
