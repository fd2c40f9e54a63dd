/*
 * The boot-parameter block ("zero page"), the boot-protocol setup header and
 * the typed setup_data record chain: the one interface between the boot image
 * (real-mode setup, EFI stub, decompressor) and the kernel image.
 * All fields are little-endian; offsets are fixed by the boot protocol.
 */
#pragma once

#include <uapi/vorex/types.h>
#include <uapi/asm/e820.h>

#ifndef __ASSEMBLER__
#include <stddef.h>
#endif

/* loadflags */
#define LOADED_HIGH	(1 << 0)	/* protected-mode image at 1 MiB or above */
#define KASLR_FLAG	(1 << 1)	/* reserved for the kernel image; cleared by the decompressor */
#define CAN_USE_HEAP	(1 << 7)	/* heap_end_ptr is valid */

/* xloadflags */
#define XLF_KERNEL_64			(1 << 0)
#define XLF_CAN_BE_LOADED_ABOVE_4G	(1 << 1)
#define XLF_EFI_HANDOVER_32		(1 << 2)
#define XLF_EFI_HANDOVER_64		(1 << 3)
#define XLF_EFI_KEXEC			(1 << 4)
#define XLF_5LEVEL			(1 << 5)
#define XLF_5LEVEL_ENABLED		(1 << 6)
#define XLF_MEM_ENCRYPTION		(1 << 7)

/* setup_data types */
#define SETUP_NONE			0
#define SETUP_E820_EXT			1
#define SETUP_DTB			2
#define SETUP_PCI			3
#define SETUP_EFI			4
#define SETUP_APPLE_PROPERTIES		5
#define SETUP_JAILHOUSE			6
#define SETUP_CC_BLOB			7
#define SETUP_IMA			8
#define SETUP_RNG_SEED			9
#define SETUP_ENUM_MAX			SETUP_RNG_SEED
#define SETUP_INDIRECT			(1U << 31)
#define SETUP_TYPE_MAX			(SETUP_ENUM_MAX | SETUP_INDIRECT)

/* Fixed values of the image's header. */
#define SETUP_HEADER_OFFSET	0x1f1
#define SETUP_HEADER_SIZE	0x7b
#define SETUP_HDR_MAGIC		0x53726448	/* "HdrS" */
#define BOOT_PROTOCOL_VERSION	0x020f		/* 2.15 */
#define BOOT_FLAG_SIGNATURE	0xaa55
#define KERNEL_INFO_MAGIC	0x506f544c	/* "LToP" */
#define EFI64_LOADER_SIGNATURE	0x34364c45	/* "EL64" */
#define EFI32_LOADER_SIGNATURE	0x32334c45	/* "EL32" */
#define OLD_CL_MAGIC		0xa33f
#define OLD_CL_ADDRESS		0x020
#define NEW_CL_POINTER		0x228
#define COMMAND_LINE_SIZE	2048

#ifndef __ASSEMBLER__

struct setup_data {
	__u64 next;
	__u32 type;
	__u32 len;
	__u8 data[];
};

struct setup_indirect {
	__u32 type;
	__u32 reserved;
	__u64 len;
	__u64 addr;
};

struct setup_header {
	__u8 setup_sects;
	__u16 root_flags;
	__u32 syssize;
	__u16 ram_size;
	__u16 vid_mode;
	__u16 root_dev;
	__u16 boot_flag;
	__u16 jump;
	__u32 header;
	__u16 version;
	__u32 realmode_swtch;
	__u16 start_sys_seg;
	__u16 kernel_version;
	__u8 type_of_loader;
	__u8 loadflags;
	__u16 setup_move_size;
	__u32 code32_start;
	__u32 ramdisk_image;
	__u32 ramdisk_size;
	__u32 bootsect_kludge;
	__u16 heap_end_ptr;
	__u8 ext_loader_ver;
	__u8 ext_loader_type;
	__u32 cmd_line_ptr;
	__u32 initrd_addr_max;
	__u32 kernel_alignment;
	__u8 relocatable_kernel;
	__u8 min_alignment;
	__u16 xloadflags;
	__u32 cmdline_size;
	__u32 hardware_subarch;
	__u64 hardware_subarch_data;
	__u32 payload_offset;
	__u32 payload_length;
	__u64 setup_data;
	__u64 pref_address;
	__u32 init_size;
	__u32 handover_offset;
	__u32 kernel_info_offset;
} __attribute__((__packed__));

/* Screen state left by setup or the EFI stub; 64 bytes at offset 0. */
struct screen_info {
	__u8 orig_x;			/* 0x00 */
	__u8 orig_y;			/* 0x01 */
	__u16 ext_mem_k;		/* 0x02 */
	__u16 orig_video_page;		/* 0x04 */
	__u8 orig_video_mode;		/* 0x06 */
	__u8 orig_video_cols;		/* 0x07 */
	__u8 flags;			/* 0x08 */
	__u8 unused2;			/* 0x09 */
	__u16 orig_video_ega_bx;	/* 0x0a */
	__u16 unused3;			/* 0x0c */
	__u8 orig_video_lines;		/* 0x0e */
	__u8 orig_video_isVGA;		/* 0x0f */
	__u16 orig_video_points;	/* 0x10 */
	__u16 lfb_width;		/* 0x12 */
	__u16 lfb_height;		/* 0x14 */
	__u16 lfb_depth;		/* 0x16 */
	__u32 lfb_base;			/* 0x18 */
	__u32 lfb_size;			/* 0x1c */
	__u16 cl_magic, cl_offset;	/* 0x20 */
	__u16 lfb_linelength;		/* 0x24 */
	__u8 red_size;			/* 0x26 */
	__u8 red_pos;
	__u8 green_size;
	__u8 green_pos;
	__u8 blue_size;
	__u8 blue_pos;
	__u8 rsvd_size;
	__u8 rsvd_pos;
	__u16 vesapm_seg;		/* 0x2e */
	__u16 vesapm_off;		/* 0x30 */
	__u16 pages;			/* 0x32 */
	__u16 vesa_attributes;		/* 0x34 */
	__u32 capabilities;		/* 0x36 */
	__u32 ext_lfb_base;		/* 0x3a */
	__u8 _reserved[2];		/* 0x3e */
} __attribute__((__packed__));

#define VIDEO_FLAGS_NOCURSOR	(1 << 0)
#define VIDEO_TYPE_VLFB		0x23	/* linear frame buffer */
#define VIDEO_TYPE_EFI		0x70

struct apm_bios_info {
	__u16 version;
	__u16 cseg;
	__u32 offset;
	__u16 cseg_16;
	__u16 dseg;
	__u16 flags;
	__u16 cseg_len;
	__u16 cseg_16_len;
	__u16 dseg_len;
};

struct ist_info {
	__u32 signature;
	__u32 command;
	__u32 event;
	__u32 perf_level;
};

struct sys_desc_table {
	__u16 length;
	__u8 table[14];
};

struct olpc_ofw_header {
	__u32 ofw_magic;
	__u32 ofw_version;
	__u32 cif_handler;
	__u32 irq_desc_table;
} __attribute__((__packed__));

struct edid_info {
	unsigned char dummy[128];
};

struct efi_info {
	__u32 efi_loader_signature;
	__u32 efi_systab;
	__u32 efi_memdesc_size;
	__u32 efi_memdesc_version;
	__u32 efi_memmap;
	__u32 efi_memmap_size;
	__u32 efi_systab_hi;
	__u32 efi_memmap_hi;
};

#define EDDMAXNR 6
#define EDD_MBR_SIG_MAX 16

struct edd_info {
	__u8 device;
	__u8 version;
	__u16 interface_support;
	__u16 legacy_max_cylinder;
	__u8 legacy_max_head;
	__u8 legacy_sectors_per_track;
	__u8 params[74];
} __attribute__((__packed__));

struct boot_params {
	struct screen_info screen_info;			/* 0x000 */
	struct apm_bios_info apm_bios_info;		/* 0x040 */
	__u8 _pad2[4];					/* 0x054 */
	__u64 tboot_addr;				/* 0x058 */
	struct ist_info ist_info;			/* 0x060 */
	__u64 acpi_rsdp_addr;				/* 0x070 */
	__u8 _pad3[8];					/* 0x078 */
	__u8 hd0_info[16];				/* 0x080 */
	__u8 hd1_info[16];				/* 0x090 */
	struct sys_desc_table sys_desc_table;		/* 0x0a0 */
	struct olpc_ofw_header olpc_ofw_header;		/* 0x0b0 */
	__u32 ext_ramdisk_image;			/* 0x0c0 */
	__u32 ext_ramdisk_size;				/* 0x0c4 */
	__u32 ext_cmd_line_ptr;				/* 0x0c8 */
	__u8 _pad4[112];				/* 0x0cc */
	__u32 cc_blob_address;				/* 0x13c */
	struct edid_info edid_info;			/* 0x140 */
	struct efi_info efi_info;			/* 0x1c0 */
	__u32 alt_mem_k;				/* 0x1e0 */
	__u32 scratch;					/* 0x1e4 */
	__u8 e820_entries;				/* 0x1e8 */
	__u8 eddbuf_entries;				/* 0x1e9 */
	__u8 edd_mbr_sig_buf_entries;			/* 0x1ea */
	__u8 kbd_status;				/* 0x1eb */
	__u8 secure_boot;				/* 0x1ec */
	__u8 _pad5[2];					/* 0x1ed */
	__u8 sentinel;					/* 0x1ef */
	__u8 _pad6[1];					/* 0x1f0 */
	struct setup_header hdr;			/* 0x1f1 */
	__u8 _pad7[0x290 - 0x1f1 - sizeof(struct setup_header)];
	__u32 edd_mbr_sig_buffer[EDD_MBR_SIG_MAX];	/* 0x290 */
	struct boot_e820_entry e820_table[E820_MAX_ENTRIES_ZEROPAGE]; /* 0x2d0 */
	__u8 _pad8[48];					/* 0xcd0 */
	struct edd_info eddbuf[EDDMAXNR];		/* 0xd00 */
	__u8 _pad9[276];				/* 0xeec */
} __attribute__((__packed__));

/* A PCI option-ROM image handed over by the EFI stub (setup_data type 3). */
struct pci_setup_rom {
	__u64 next;		/* setup_data header */
	__u32 type;
	__u32 len;
	__u16 vendor;
	__u16 devid;
	__u64 pcilen __attribute__((__aligned__(8)));
	unsigned long long segment;
	unsigned long long bus;
	unsigned long long device;
	unsigned long long function;
	__u8 romdata[];
};

/* EFI information left by a kexec-style loader (setup_data type 4). */
struct efi_setup_data {
	__u64 fw_vendor;
	__u64 unused;
	__u64 tables;
	__u64 smbios;
	__u64 reserved[8];
};

/* The kernel_info record, found through setup_header.kernel_info_offset. */
struct kernel_info {
	__u32 header;		/* "LToP" */
	__u32 size;		/* fixed part */
	__u32 size_total;	/* fixed part plus variable data */
	__u32 setup_type_max;
};

#define BP_OFF(m) offsetof(struct boot_params, m)
#define SH_OFF(m) (0x1f1 + offsetof(struct setup_header, m))

static_assert(sizeof(struct setup_header) == 0x7b);
static_assert(sizeof(struct screen_info) == 0x40);
static_assert(sizeof(struct apm_bios_info) == 0x14);
static_assert(sizeof(struct ist_info) == 0x10);
static_assert(sizeof(struct efi_info) == 0x20);
static_assert(sizeof(struct edd_info) == 82);
static_assert(sizeof(struct boot_params) == 4096);
static_assert(sizeof(struct setup_data) == 16);
static_assert(sizeof(struct efi_setup_data) == 12 * 8);
static_assert(sizeof(struct kernel_info) == 0x10);

static_assert(offsetof(struct screen_info, ext_mem_k) == 0x002);
static_assert(BP_OFF(apm_bios_info) == 0x040);
static_assert(BP_OFF(tboot_addr) == 0x058);
static_assert(BP_OFF(ist_info) == 0x060);
static_assert(BP_OFF(acpi_rsdp_addr) == 0x070);
static_assert(BP_OFF(hd0_info) == 0x080);
static_assert(BP_OFF(hd1_info) == 0x090);
static_assert(BP_OFF(sys_desc_table) == 0x0a0);
static_assert(BP_OFF(olpc_ofw_header) == 0x0b0);
static_assert(BP_OFF(ext_ramdisk_image) == 0x0c0);
static_assert(BP_OFF(ext_ramdisk_size) == 0x0c4);
static_assert(BP_OFF(ext_cmd_line_ptr) == 0x0c8);
static_assert(BP_OFF(cc_blob_address) == 0x13c);
static_assert(BP_OFF(edid_info) == 0x140);
static_assert(BP_OFF(efi_info) == 0x1c0);
static_assert(BP_OFF(alt_mem_k) == 0x1e0);
static_assert(BP_OFF(scratch) == 0x1e4);
static_assert(BP_OFF(e820_entries) == 0x1e8);
static_assert(BP_OFF(eddbuf_entries) == 0x1e9);
static_assert(BP_OFF(edd_mbr_sig_buf_entries) == 0x1ea);
static_assert(BP_OFF(kbd_status) == 0x1eb);
static_assert(BP_OFF(secure_boot) == 0x1ec);
static_assert(BP_OFF(sentinel) == 0x1ef);
static_assert(BP_OFF(hdr) == 0x1f1);
static_assert(BP_OFF(edd_mbr_sig_buffer) == 0x290);
static_assert(BP_OFF(e820_table) == 0x2d0);
static_assert(BP_OFF(eddbuf) == 0xd00);

static_assert(SH_OFF(setup_sects) == 0x1f1);
static_assert(SH_OFF(root_flags) == 0x1f2);
static_assert(SH_OFF(syssize) == 0x1f4);
static_assert(SH_OFF(ram_size) == 0x1f8);
static_assert(SH_OFF(vid_mode) == 0x1fa);
static_assert(SH_OFF(root_dev) == 0x1fc);
static_assert(SH_OFF(boot_flag) == 0x1fe);
static_assert(SH_OFF(jump) == 0x200);
static_assert(SH_OFF(header) == 0x202);
static_assert(SH_OFF(version) == 0x206);
static_assert(SH_OFF(realmode_swtch) == 0x208);
static_assert(SH_OFF(start_sys_seg) == 0x20c);
static_assert(SH_OFF(kernel_version) == 0x20e);
static_assert(SH_OFF(type_of_loader) == 0x210);
static_assert(SH_OFF(loadflags) == 0x211);
static_assert(SH_OFF(setup_move_size) == 0x212);
static_assert(SH_OFF(code32_start) == 0x214);
static_assert(SH_OFF(ramdisk_image) == 0x218);
static_assert(SH_OFF(ramdisk_size) == 0x21c);
static_assert(SH_OFF(bootsect_kludge) == 0x220);
static_assert(SH_OFF(heap_end_ptr) == 0x224);
static_assert(SH_OFF(ext_loader_ver) == 0x226);
static_assert(SH_OFF(ext_loader_type) == 0x227);
static_assert(SH_OFF(cmd_line_ptr) == 0x228);
static_assert(SH_OFF(initrd_addr_max) == 0x22c);
static_assert(SH_OFF(kernel_alignment) == 0x230);
static_assert(SH_OFF(relocatable_kernel) == 0x234);
static_assert(SH_OFF(min_alignment) == 0x235);
static_assert(SH_OFF(xloadflags) == 0x236);
static_assert(SH_OFF(cmdline_size) == 0x238);
static_assert(SH_OFF(hardware_subarch) == 0x23c);
static_assert(SH_OFF(hardware_subarch_data) == 0x240);
static_assert(SH_OFF(payload_offset) == 0x248);
static_assert(SH_OFF(payload_length) == 0x24c);
static_assert(SH_OFF(setup_data) == 0x250);
static_assert(SH_OFF(pref_address) == 0x258);
static_assert(SH_OFF(init_size) == 0x260);
static_assert(SH_OFF(handover_offset) == 0x264);
static_assert(SH_OFF(kernel_info_offset) == 0x268);

static_assert(offsetof(struct pci_setup_rom, vendor) == 16);
static_assert(offsetof(struct pci_setup_rom, pcilen) == 24);
static_assert(offsetof(struct pci_setup_rom, romdata) == 64);
static_assert(offsetof(struct efi_setup_data, tables) == 16);

#undef BP_OFF
#undef SH_OFF

#endif /* !__ASSEMBLER__ */
