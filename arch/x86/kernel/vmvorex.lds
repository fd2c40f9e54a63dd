/*
 * Layout of the kernel image. Linked at 0xffffffff81000000, loaded at
 * physical 0x1000000 (virtual minus 0xffffffff80000000). One loadable
 * segment, 2 MiB aligned, so the file carries no padding between parts;
 * text, read-only data, data and the boot-only parts each start on a page
 * boundary so that their protections can be set apart. The ELF entry is the
 * physical address of startup_64.
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(phys_startup_64)

__START_KERNEL_map = 0xffffffff80000000;
LOAD_OFFSET = __START_KERNEL_map;
PHYS_START = 0x1000000;

PHDRS {
	kernel PT_LOAD FLAGS(7);	/* R W X: split by page-table protections */
	note PT_NOTE FLAGS(0);
}

SECTIONS
{
	. = __START_KERNEL_map + PHYS_START;
	phys_startup_64 = ABSOLUTE(startup_64 - LOAD_OFFSET);

	.text : AT(ADDR(.text) - LOAD_OFFSET) {
		_text = .;
		_stext = .;
		/* Start-up code first: it runs from the identity mapping. */
		KEEP(*(.head.text))
		/* The out-of-line lock entries: in_lock_functions() tests this range. */
		. = ALIGN(8);
		__lock_text_start = .;
		*(.spinlock.text)
		__lock_text_end = .;
		*(.text.hot .text.hot.*)
		/* Entry code and what runs before entry accounting is done. */
		__noinstr_text_start = .;
		__entry_text_start = .;
		*(.entry.text)
		__entry_text_end = .;
		*(.noinstr.text)
		__noinstr_text_end = .;
		*(.text .text.*)
		*(.text.unlikely .text.unlikely.*)
		*(.fixup)
		. = ALIGN(16);
		_etext = .;
	} :kernel

	. = ALIGN(4096);
	.rodata : AT(ADDR(.rodata) - LOAD_OFFSET) {
		__start_rodata = .;
		*(.rodata .rodata.*)
		/* In-kernel test cases: only the test image has any. */
		. = ALIGN(8);
		PROVIDE(__start_ktest_cases = .);
		KEEP(*(.ktest_cases))
		PROVIDE(__stop_ktest_cases = .);
		/* Kernel parameters. */
		. = ALIGN(8);
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
	} :kernel
	/* Sorted by instruction address when the image is built. */
	. = ALIGN(8);
	__ex_table : AT(ADDR(__ex_table) - LOAD_OFFSET) {
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
	} :kernel
	.notes : AT(ADDR(.notes) - LOAD_OFFSET) {
		__start_notes = .;
		KEEP(*(.note.*))
		__stop_notes = .;
	} :kernel :note
	. = ALIGN(4096);
	__end_rodata = .;

	. = ALIGN(4096);
	_sdata = .;
	.data : AT(ADDR(.data) - LOAD_OFFSET) {
		/* The initial task's stack, 16 KiB aligned. */
		. = ALIGN(16384);
		KEEP(*(.data..init_stack))
		. = ALIGN(4096);
		*(.data..page_aligned)
		/* The per-CPU template: copied into every CPU's unit at start-up. */
		. = ALIGN(4096);
		__per_cpu_load = .;
		__per_cpu_start = .;
		*(.data..percpu..first)
		. = ALIGN(4096);
		*(.data..percpu..page_aligned)
		. = ALIGN(64);
		*(.data..percpu..read_mostly)
		*(.data..percpu)
		*(.data..percpu..shared_aligned)
		__per_cpu_end = .;
		. = ALIGN(4096);
		__start_ro_after_init = .;
		*(.data..ro_after_init)
		__end_ro_after_init = .;
		*(.data .data.*)
	} :kernel
	/* Written at run time: report_bug sets the done bit of warn-once records. */
	. = ALIGN(8);
	__bug_table : AT(ADDR(__bug_table) - LOAD_OFFSET) {
		__start___bug_table = .;
		KEEP(*(__bug_table))
		__stop___bug_table = .;
		_edata = .;
	} :kernel

	/* Boot-only code and data, released after start-up. */
	. = ALIGN(4096);
	__init_begin = .;
	.init.text : AT(ADDR(.init.text) - LOAD_OFFSET) {
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	} :kernel
	.init.data : AT(ADDR(.init.data) - LOAD_OFFSET) {
		. = ALIGN(4096);
		*(.init.data .init.data.*)
		*(.init.rodata .init.rodata.*)
		. = ALIGN(8);
		__x86_cpu_dev_start = .;
		KEEP(*(SORT(.x86_cpu_dev.*)))
		__x86_cpu_dev_end = .;
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		. = ALIGN(8);
		. = ALIGN(4);
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__initcall0_start = .;
		KEEP(*(.initcall0.init)) KEEP(*(.initcall0s.init))
		__initcall1_start = .;
		KEEP(*(.initcall1.init)) KEEP(*(.initcall1s.init))
		__initcall2_start = .;
		KEEP(*(.initcall2.init)) KEEP(*(.initcall2s.init))
		__initcall3_start = .;
		KEEP(*(.initcall3.init)) KEEP(*(.initcall3s.init))
		__initcall4_start = .;
		KEEP(*(.initcall4.init)) KEEP(*(.initcall4s.init))
		__initcall5_start = .;
		KEEP(*(.initcall5.init)) KEEP(*(.initcall5s.init)) KEEP(*(.initcallrootfs.init))
		__initcall6_start = .;
		KEEP(*(.initcall6.init)) KEEP(*(.initcall6s.init))
		__initcall7_start = .;
		KEEP(*(.initcall7.init)) KEEP(*(.initcall7s.init))
		__initcall_end = .;
	} :kernel
	.exit.text : AT(ADDR(.exit.text) - LOAD_OFFSET) {
		*(.exit.text .exit.text.*)
	} :kernel
	. = ALIGN(4096);
	__init_end = .;

	/* Not in the file: the kernel clears it at start-up. */
	.bss : AT(ADDR(.bss) - LOAD_OFFSET) {
		. = ALIGN(4096);
		__bss_start = .;
		*(.bss..page_aligned)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4096);
		__bss_stop = .;
	} :kernel

	/* The early break area follows the image. */
	.brk (NOLOAD) : AT(ADDR(.brk) - LOAD_OFFSET) {
		__brk_base = .;
		. += 64 * 1024;
		*(.bss..brk)
		__brk_limit = .;
	} :kernel

	. = ALIGN(4096);
	_end = .;

	/DISCARD/ : {
		*(.eh_frame) *(.eh_frame_hdr) *(.comment) *(.note.GNU-stack)
		*(.discard) *(.discard.*)
	}
}

ASSERT(_end - _text <= 0x20000000, "kernel image bigger than the 512 MiB window")
