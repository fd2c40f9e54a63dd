/* The task-state segment: interrupt stacks and the I/O permission bitmap. */
#pragma once

#include <asm/page_types.h>
#include <vorex/percpu.h>
#include <vorex/types.h>

/* The processor's 64-bit TSS. */
struct x86_hw_tss {
	u32 reserved1;
	u64 sp0;
	u64 sp1;
	/* Unused by the processor in 64-bit mode: the SYSCALL entry's scratch
	 * slot for the user stack pointer. */
	u64 sp2;
	u64 reserved2;
	u64 ist[7];
	u32 reserved3;
	u32 reserved4;
	u16 reserved5;
	u16 io_bitmap_base;
} __attribute__((packed));
static_assert(sizeof(struct x86_hw_tss) == 104);
static_assert(__builtin_offsetof(struct x86_hw_tss, sp0) == 4);
static_assert(__builtin_offsetof(struct x86_hw_tss, sp2) == 20);
static_assert(__builtin_offsetof(struct x86_hw_tss, ist) == 36);
static_assert(__builtin_offsetof(struct x86_hw_tss, io_bitmap_base) == 102);

#define IO_BITMAP_BITS 65536
#define IO_BITMAP_BYTES (IO_BITMAP_BITS / 8)
#define IO_BITMAP_LONGS (IO_BITMAP_BYTES / sizeof(long))

/* The I/O permission state behind the hardware TSS. */
struct x86_io_bitmap {
	u64 prev_sequence;
	unsigned int prev_max;
	/* One long more than the ports need: the processor reads one byte
	 * past the bitmap. */
	unsigned long bitmap[IO_BITMAP_LONGS + 1];
	/* All ports refused, for tasks whose bitmap was just dropped. */
	unsigned long mapall[IO_BITMAP_LONGS + 1];
};

struct tss_struct {
	struct x86_hw_tss x86_tss;
	struct x86_io_bitmap io_bitmap;
} __attribute__((aligned(PAGE_SIZE)));
static_assert(sizeof(struct tss_struct) == 5 * PAGE_SIZE);

#define IO_BITMAP_OFFSET_VALID_MAP                                                                                     \
	(__builtin_offsetof(struct tss_struct, io_bitmap.bitmap) - __builtin_offsetof(struct tss_struct, x86_tss))
#define IO_BITMAP_OFFSET_VALID_ALL                                                                                     \
	(__builtin_offsetof(struct tss_struct, io_bitmap.mapall) - __builtin_offsetof(struct tss_struct, x86_tss))
/* The TSS limit covers the hardware TSS and the all-refused map. */
#define __KERNEL_TSS_LIMIT (IO_BITMAP_OFFSET_VALID_ALL + IO_BITMAP_BYTES + sizeof(unsigned long) - 1)
/* A bitmap offset beyond the limit: every port access faults. */
#define IO_BITMAP_OFFSET_INVALID (__KERNEL_TSS_LIMIT + 1)
static_assert(__KERNEL_TSS_LIMIT == 0x4087);
static_assert(IO_BITMAP_OFFSET_INVALID == 0x4088);

DECLARE_PER_CPU_PAGE_ALIGNED(struct tss_struct, cpu_tss_rw);

/* Top of the running task's kernel stack. */
DECLARE_PER_CPU(unsigned long, cpu_current_top_of_stack);
