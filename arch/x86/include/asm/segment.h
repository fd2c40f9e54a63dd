/* GDT layout and segment selectors of the kernel. */
#pragma once

#define GDT_ENTRY_KERNEL32_CS		1
#define GDT_ENTRY_KERNEL_CS		2
#define GDT_ENTRY_KERNEL_DS		3
#define GDT_ENTRY_DEFAULT_USER32_CS	4
#define GDT_ENTRY_DEFAULT_USER_DS	5
#define GDT_ENTRY_DEFAULT_USER_CS	6
#define GDT_ENTRY_TSS			8
#define GDT_ENTRY_LDT			10
#define GDT_ENTRY_TLS_MIN		12
#define GDT_ENTRY_TLS_MAX		14
#define GDT_ENTRY_CPUNODE		15
#define GDT_ENTRIES			16
#define GDT_SIZE			(GDT_ENTRIES * 8)

#define __KERNEL32_CS	(GDT_ENTRY_KERNEL32_CS * 8)
#define __KERNEL_CS	0x10
#define __KERNEL_DS	0x18
#define __USER32_CS	(GDT_ENTRY_DEFAULT_USER32_CS * 8 + 3)
#define __USER_DS	(GDT_ENTRY_DEFAULT_USER_DS * 8 + 3)
#define __USER_CS	(GDT_ENTRY_DEFAULT_USER_CS * 8 + 3)
/* The per-CPU segment: its limit holds the CPU number (node from bit 12). */
#define __CPUNODE_SEG	(GDT_ENTRY_CPUNODE * 8 + 3)
#define VDSO_CPUNODE_BITS	12
#define CPUNODE_CPU_MASK	((1 << VDSO_CPUNODE_BITS) - 1)

/* Descriptor encodings of the flat segments. */
#define GDT_KERNEL32_CS_DESC	0x00cf9b000000ffff
#define GDT_KERNEL_CS_DESC	0x00af9b000000ffff
#define GDT_KERNEL_DS_DESC	0x00cf93000000ffff
#define GDT_USER32_CS_DESC	0x00cffb000000ffff
#define GDT_USER_DS_DESC	0x00cff3000000ffff
#define GDT_USER_CS_DESC	0x00affb000000ffff
