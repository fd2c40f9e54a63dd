/*
 * Real-mode setup image: boot sector with the PE headers, setup header at
 * 0x1f1, entry at 0x26c, code and data, the signature, then the zero-filled
 * area (not part of the file). The file part must fit the 31 setup sectors
 * plus the boot sector (0x4000 bytes).
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
	. = 0;
	.bstext : { KEEP(*(.bstext)) }
	.bsdata : { KEEP(*(.bsdata)) }

	. = 0x1f1;
	.header : { KEEP(*(.header)) }
	.entrytext : { KEEP(*(.entrytext)) }
	.inittext : { *(.inittext) }
	.initdata : { *(.initdata) }
	.text : { *(.text .text.*) }
	.text32 : { *(.text32) }

	. = ALIGN(16);
	.rodata : { *(.rodata .rodata.*) }
	. = ALIGN(16);
	.data : { *(.data .data.*) }

	.signature : {
		setup_sig = .;
		LONG(0x5a5aaa55)
	}
	_esetup_file = .;

	. = ALIGN(16);
	.bss : {
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		__bss_end = .;
	}
	. = ALIGN(16);
	_end = .;

	/DISCARD/ : {
		*(.note*) *(.comment) *(.eh_frame) *(.got*) *(.rel*)
	}
}

ASSERT(hdr == 0x1f1, "The setup header must start at 0x1f1")
ASSERT(start_of_setup == 0x26c, "The real-mode entry must be at 0x26c")
ASSERT(_esetup_file <= 0x4000, "Setup too big: the file part exceeds 0x4000 bytes")
ASSERT(_end <= 0x8000, "Setup too big: code, data and zero-filled area exceed 32 KiB")
