/*
 * Protected-mode image of the boot image. Linked at 0: symbol values are
 * image offsets. The file part ends at _edata; the zero-filled part (stack,
 * variables, heap, page-table pool, spare page) ends at _end.
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(decompressor_entry32)

SECTIONS
{
	. = 0;
	.head.text : {
		KEEP(*(.head.text))
	}
	.rodata..compressed : {
		*(.rodata..compressed)
	}
	.text : {
		_text = .;
		*(.text .text.*)
		_etext = .;
	}
	.rodata : {
		_rodata = .;
		*(.rodata .rodata.*)
		_erodata = .;
	}
	.rela.dyn : {
		__rela_dyn_start = .;
		*(.rela.dyn) *(.rela.*)
		__rela_dyn_end = .;
	}
	.dynsym : { *(.dynsym) }
	.dynstr : { *(.dynstr) }
	.hash : { *(.hash) }
	.gnu.hash : { *(.gnu.hash) }
	.dynamic : { *(.dynamic) }
	.got : { *(.got) *(.igot.*) }
	.got.plt : { *(.got.plt) *(.igot.plt) }
	.plt : { *(.plt) *(.plt.*) }

	/* The writable part starts on a page: the PE .data section. */
	. = ALIGN(4096);
	.data : {
		_data = .;
		*(.data .data.*)
		. = ALIGN(0x200);
		_edata = .;
	}
	.bss (NOLOAD) : {
		_bss = .;
		*(.bss.stack)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
		*(.bss.heap)
		. = ALIGN(8);
		_ebss = .;
	}
	.pgtable (NOLOAD) : {
		. = ALIGN(4096);
		*(.pgtable)
		. = ALIGN(4096);
		_end = .;
	}

	/DISCARD/ : {
		*(.comment) *(.note .note.*) *(.eh_frame) *(.interp) *(.discard.*)
	}

	/* Image offsets for the build tool. */
	z_image_extent = ABSOLUTE(_end);
	z_copy_size = ABSOLUTE(_bss);
	z_file_size = ABSOLUTE(_edata);
	z_data_start = ABSOLUTE(_data);
}

ASSERT(decompressor_entry64 == 0x200, "64-bit entry must be at image offset 0x200")
ASSERT(SIZEOF(.got) == 0, "GOT entries left: the boot image must be position independent")
ASSERT(SIZEOF(.got.plt) == 0 || SIZEOF(.got.plt) == 0x18, "PLT entries left in the boot image")
ASSERT(SIZEOF(.plt) == 0, "PLT entries left in the boot image")
ASSERT(_bss == _edata, "zero-filled area must follow the file part")
ASSERT(_bss % 8 == 0, "copy size must be a multiple of 8")
