/*
 * First 0x26c bytes of bootimage and the real-mode entry.
 *
 * One byte sequence serves three readers: the DOS stub and PE32+/COFF headers
 * for UEFI firmware, the boot-protocol 2.15 setup header at 0x1f1 for legacy
 * loaders, and the protected-mode image that tools/build appends at 0x4000.
 *
 * Fields marked "build" are filled by tools/build.cpp after linking, from the
 * decompressor's symbol table: sizes, payload place, init_size, kernel_info,
 * and the EFI entry points. Those entries (efi_pe_entry for
 * AddressOfEntryPoint, efi64_stub_entry for handover_offset) are defined by
 * the EFI stub in efi-stub/; the image also links without it: the build then
 * finds no such symbol, leaves AddressOfEntryPoint and handover_offset 0 and
 * clears the EFI hand-over bit of xloadflags (an EFI stub that is linked in
 * only needs to define those two global symbols in the protected-mode image).
 */
#include <asm/boot.h>

#define PE_MACHINE_X86_64	0x8664
#define PE_SCN_CNT_CODE		0x00000020
#define PE_SCN_CNT_INIT_DATA	0x00000040
#define PE_SCN_MEM_DISCARDABLE	0x02000000
#define PE_SCN_MEM_EXECUTE	0x20000000
#define PE_SCN_MEM_READ		0x40000000
#define PE_SCN_MEM_WRITE	0x80000000

	.code16
	.section ".bstext", "ax"
	.globl	bootsect_start
bootsect_start:
	.ascii	"MZ"
	.fill	0x38 - 2, 1, 0
	.long	0x818223cd
	.long	pe_header - bootsect_start


pe_header:
	.ascii	"PE"
	.word	0
coff_header:
	.word	PE_MACHINE_X86_64
	.word	3				/* NumberOfSections */
	.long	0				/* TimeDateStamp */
	.long	0				/* PointerToSymbolTable */
	.long	1				/* NumberOfSymbols */
	.word	section_table - optional_header	/* SizeOfOptionalHeader */
	.word	0x206				/* executable, no line numbers, no debug info */
optional_header:
	.word	0x20b				/* PE32+ */
	.byte	0x02, 0x14			/* linker version 2.20 */
	.long	0				/* SizeOfCode: build */
	.long	0				/* SizeOfInitializedData: build */
	.long	0				/* SizeOfUninitializedData */
	.long	0				/* AddressOfEntryPoint: build (efi_pe_entry) */
	.long	0x4000				/* BaseOfCode */
extra_header_fields:
	.quad	0				/* ImageBase */
	.long	0x1000				/* SectionAlignment */
	.long	0x200				/* FileAlignment */
	.word	0, 0				/* OS version */
	.word	3, 0				/* image version */
	.word	0, 0				/* subsystem version */
	.long	0				/* Win32VersionValue */
	.long	0				/* SizeOfImage: build */
	.long	0x1000				/* SizeOfHeaders */
	.long	0				/* CheckSum */
	.word	10				/* EFI application */
	.word	0x100				/* NX compatible */
	.quad	0, 0, 0, 0			/* stack and heap reserve/commit */
	.long	0				/* LoaderFlags */
	.long	6				/* NumberOfRvaAndSizes */
	.quad	0, 0, 0, 0, 0, 0		/* data directories: all empty */
section_table:
	.ascii	".setup\0\0"
	.long	0x3000				/* VirtualSize */
	.long	0x1000				/* VirtualAddress */
	.long	0x3000				/* SizeOfRawData */
	.long	0x1000				/* PointerToRawData */
	.long	0, 0				/* relocations, line numbers */
	.word	0, 0
	.long	PE_SCN_CNT_INIT_DATA | PE_SCN_MEM_DISCARDABLE | PE_SCN_MEM_READ

	.ascii	".text\0\0\0"
	.long	0				/* VirtualSize: build */
	.long	0x4000				/* VirtualAddress */
	.long	0				/* SizeOfRawData: build */
	.long	0x4000				/* PointerToRawData */
	.long	0, 0
	.word	0, 0
	.long	PE_SCN_CNT_CODE | PE_SCN_MEM_EXECUTE | PE_SCN_MEM_READ

	.ascii	".data\0\0\0"
	.long	0				/* VirtualSize: build */
	.long	0				/* VirtualAddress: build */
	.long	0				/* SizeOfRawData: build */
	.long	0				/* PointerToRawData: build */
	.long	0, 0
	.word	0, 0
	.long	PE_SCN_CNT_INIT_DATA | PE_SCN_MEM_READ | PE_SCN_MEM_WRITE
section_table_end:
	.fill	0x1f1 - (section_table_end - bootsect_start), 1, 0xff

	.section ".header", "a"
	.globl	hdr
hdr:
	.byte	SETUP_SECTS			/* setup_sects */
root_flags:	.word 1
syssize:	.long 0				/* build */
ram_size:	.word 0
vid_mode:	.word 0xffff
root_dev:	.word 0
boot_flag:	.word 0xaa55

	.globl	_start
_start:
	.byte	0xeb				/* short jump to the real-mode entry */
	.byte	start_of_setup - 1f
1:
	.ascii	"HdrS"
	.word	0x020f				/* boot protocol 2.15 */
realmode_swtch:	.word 0, 0
start_sys_seg:	.word 0x1000
		.word kernel_version_str - 512	/* kernel_version */
type_of_loader:	.byte 0
loadflags:	.byte 0x01			/* LOADED_HIGH */
setup_move_size: .word 0x8000
code32_start:	.long CODE32_START
ramdisk_image:	.long 0
ramdisk_size:	.long 0
bootsect_kludge: .long 0
heap_end_ptr:	.word _end + 0x400 - 512	/* loader may overwrite */
ext_loader_ver:	.byte 0
ext_loader_type: .byte 0
cmd_line_ptr:	.long 0
initrd_addr_max: .long INITRD_ADDR_MAX
kernel_alignment: .long CONFIG_PHYSICAL_ALIGN
relocatable_kernel: .byte 1
min_alignment:	.byte MIN_KERNEL_ALIGN_LG2
xloadflags:	.word 0x007b
cmdline_size:	.long BOOT_CMDLINE_SIZE_MAX
hardware_subarch: .long 0
hardware_subarch_data: .quad 0
payload_offset:	.long 0				/* build */
payload_length:	.long 0				/* build */
setup_data:	.quad 0
pref_address:	.quad PREF_ADDRESS
init_size:	.long 0				/* build */
handover_offset: .long 0			/* build */
kernel_info_offset: .long 0			/* build */

/* Real-mode entry at 0x26c. */
	.section ".entrytext", "ax"
	.globl	start_of_setup
start_of_setup:
	movw	%ds, %ax
	movw	%ax, %es
	cld

	/* Stack: keep SP when SS = DS, else put it above the heap or the image. */
	movw	%ss, %dx
	cmpw	%ax, %dx
	movw	%sp, %dx
	je	2f
	movw	$_end, %dx
	testb	$0x80, loadflags		/* CAN_USE_HEAP */
	jz	1f
	movw	heap_end_ptr, %dx
1:	addw	$0x400, %dx
	jnc	2f
	xorw	%dx, %dx
2:	andw	$~3, %dx
	jnz	3f
	movw	$0xfffc, %dx
3:	movw	%ax, %ss
	movzwl	%dx, %esp
	sti

	/* CS = DS */
	pushw	%ds
	pushw	$6f
	lretw
6:
	cmpl	$SETUP_SIGNATURE, setup_sig
	jne	setup_bad

	/* Zero the zero-filled area in 4-byte units. */
	movw	$__bss_start, %di
	movw	$_end + 3, %cx
	xorl	%eax, %eax
	subw	%di, %cx
	shrw	$2, %cx
	rep	stosl

	calll	real_mode_main
	/* not reached */

setup_bad:
	/*
	 * The zero-filled area holds whatever the memory held: clear the
	 * serial port so the message goes to the BIOS console only, not to
	 * a port number left in memory.
	 */
	movl	$0, early_serial_base
	movl	$setup_corrupt, %eax
	calll	puts
die_loop:
	hlt
	jmp	die_loop

	.section ".rodata", "a"
setup_corrupt:
	.byte	7
	.string	"No setup signature found...\n"

	.section .note.GNU-stack, "", @progbits
