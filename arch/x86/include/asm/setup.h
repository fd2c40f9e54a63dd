/* The boot CPU's start-up interface and the boot data it keeps. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>
#include <asm/page_types.h>
#include <uapi/asm/bootparam.h>

extern "C" {
/* The kernel's copy of the boot-parameter block. */
extern struct boot_params boot_params;

/* Load delta of the kernel image: physical load address minus link address. */
extern unsigned long phys_base;

/* Paging mode, fixed at start-up. */
extern unsigned int __pgtable_l5_enabled;
extern unsigned int pgdir_shift;
extern unsigned int ptrs_per_p4d;
extern unsigned long page_offset_base;
extern unsigned long vmalloc_base;
extern unsigned long vmemmap_base;


/* Symbols of the linker script. */
extern char _text[], _etext[], _end[], __bss_start[], __bss_stop[];
extern char __brk_base[], __brk_limit[];

/* CPU start-up handshake with the start trampoline. */
extern u32 cpu_start_control;
extern u32 *cpu_start_lock;
extern void (*cpu_start_entry)(void *);

/* Zeroed memory from the early break area after the image; the area
 * running out or an alignment that is no power of two is a bug. */
void *extend_brk(size_t size, size_t align);

__noreturn void x86_64_start_kernel(char *real_mode_data);
__noreturn void x86_64_start_reservations(char *real_mode_data);
/* 0 when the processor has every feature the kernel needs, else 1. */
int verify_cpu(void);
void load_trampoline_pgtable(void);
}

static inline bool pgtable_l5_enabled(void) { return __pgtable_l5_enabled; }
