/* Load address, alignment and sizes shared by the boot image and the kernel image. */
#pragma once

/* The kernel image is linked for this physical address and needs this alignment. */
#define LOAD_PHYSICAL_ADDR	0x1000000
#define CONFIG_PHYSICAL_ALIGN	0x1000000
#define MIN_KERNEL_ALIGN_LG2	21			/* 2 MiB */
#define MIN_KERNEL_ALIGN	(1 << MIN_KERNEL_ALIGN_LG2)

/* Protected-mode image entries and its place in the file. */
#define SETUP_SECTS		31			/* setup = (31 + 1) * 512 bytes */
#define SETUP_SIZE		((SETUP_SECTS + 1) * 512)
#define STARTUP_64_OFFSET	0x200			/* 64-bit entry in the image */
#define CODE32_START		0x100000
#define PREF_ADDRESS		LOAD_PHYSICAL_ADDR
#define INITRD_ADDR_MAX		0x7fffffff
#define BOOT_CMDLINE_SIZE_MAX	2047

/* Decompressor memory areas. */
#define BOOT_STACK_SIZE		0x4000
#define BOOT_HEAP_SIZE		0x10000
#define BOOT_PGT_SIZE		0x20000			/* identity-map page-table pool */
#define BOOT_PGT_INIT_PAGES	6			/* used by the 32-bit entry's 4 GiB map */
#define BOOT_SCRATCH_SIZE	4096

/* Kernel virtual mapping area the unpacked image must fit in. */
#define KERNEL_IMAGE_SIZE	0x20000000		/* 512 MiB */

/* Boot GDT selectors of the decompressor. */
#define __BOOT_CS32		0x08
#define __KERNEL_CS		0x10
#define __BOOT_DS		0x18
#define __BOOT_TSS		0x20

/* Boot GDT selectors of the real-mode setup's protected-mode switch. */
#define GDT_ENTRY_BOOT_CS	2
#define GDT_ENTRY_BOOT_DS	3
#define GDT_ENTRY_BOOT_TSS	4
#define __SETUP_CS		(GDT_ENTRY_BOOT_CS * 8)
#define __SETUP_DS		(GDT_ENTRY_BOOT_DS * 8)
#define __SETUP_TSS		(GDT_ENTRY_BOOT_TSS * 8)

/* Signature that ends the part of setup a loader must have read. */
#define SETUP_SIGNATURE		0x5a5aaa55
