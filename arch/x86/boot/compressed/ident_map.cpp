/*
 * Identity page tables of the decompressor, built on demand: the image, the
 * boot parameters, the command line and the setup_data chain are mapped up
 * front; every other 2 MiB region is mapped by the page-fault handler on its
 * first touch.
 */
#include "misc.h"
#ifndef VOREX_HOST_TEST
#include "io.h"
#endif

#define PAGE_SIZE	4096UL
#define PMD_SIZE	(1UL << 21)
#define PUD_SHIFT	30
#define PMD_SHIFT	21
#define PTRS		512
#define PHYS_MASK	0x000fffffffffffffULL
#define PAGE_MASK_PHYS	(PHYS_MASK & ~(PAGE_SIZE - 1))
#define _PAGE_PRESENT	0x001
#define _PAGE_PSE	0x080
#define _PAGE_TABLE_LINK (1ULL << 58)	/* marks a link to a lower table */
#define KERNPG_DEFAULT	0x63
#define PGT_LOW_WATER	0x1c000

extern "C" {

/* Paging depth; kept in initialised data so the values survive the self-copy. */
__attribute__((section(".data"))) bool pgtable_l5_enabled = false;
__attribute__((section(".data"))) unsigned int pgdir_shift = 39;
__attribute__((section(".data"))) unsigned int ptrs_per_p4d = 1;

unsigned long early_nmi_count;

void *pgt_buf_alloc_page(void *context)
{
	struct alloc_pgt_data *pages = static_cast<struct alloc_pgt_data *>(context);
	void *entry;

	if (pages->pgt_buf_offset >= pages->pgt_buf_size) {
		boot_putstr("out of pgt_buf in arch/x86/boot/compressed/ident_map_64!?\n");
		boot_putstr("pages->pgt_buf_offset: 0x");
		boot_puthex(pages->pgt_buf_offset);
		boot_putstr("\npages->pgt_buf_size: 0x");
		boot_puthex(pages->pgt_buf_size);
		boot_putstr("\n");
		return nullptr;
	}
	if (pages->pgt_buf_offset == PGT_LOW_WATER) {
		boot_putstr("pgt_buf running low in arch/x86/boot/compressed/ident_map_64\n");
		boot_putstr("Need to raise BOOT_PGT_SIZE?\n");
		boot_putstr("pages->pgt_buf_offset: 0x");
		boot_puthex(pages->pgt_buf_offset);
		boot_putstr("\npages->pgt_buf_size: 0x");
		boot_puthex(pages->pgt_buf_size);
		boot_putstr("\n");
	}
	entry = pages->pgt_buf + pages->pgt_buf_offset;
	pages->pgt_buf_offset += PAGE_SIZE;
	return entry;
}

/* The kernel's identity-map builder, compiled here for the decompressor:
 * physical addresses are the decompressor's own addresses. */
#define IDENT_MAP_BOOT
#define IDENT_TOP_T		u64
#define ident_table(e)		reinterpret_cast<unsigned long *>(static_cast<unsigned long>((e) & PAGE_MASK_PHYS))
#define ident_pa(p)		reinterpret_cast<unsigned long>(p)
#define ident_supported_mask	(~0UL)
#define ident_l5()		pgtable_l5_enabled
#define ENOMEM			12
#include "../../mm/ident_map.cpp"

#ifndef VOREX_HOST_TEST

static u64 *entry_table(u64 e)
{
	return reinterpret_cast<u64 *>(static_cast<unsigned long>(e & PAGE_MASK_PHYS));
}

static struct alloc_pgt_data pgt_data;
static struct x86_mapping_info ident_mapping_info;
static u64 *ident_top_table;

extern u8 _head[], _end[], pgt_buf[];
extern void boot_page_fault(void);
extern void boot_nmi(void);

struct idt_gate {
	u16 offset_low;
	u16 segment;
	u8 ist;
	u8 type_attr;
	u16 offset_middle;
	u32 offset_high;
	u32 reserved;
} __attribute__((packed));
static_assert(sizeof(idt_gate) == 16);

/* The early IDT lives in initialised data right after the GDT. */
extern struct idt_gate boot_idt[32];
extern struct desc_ptr boot_idt_desc;

void load_early_idt(void)
{
	boot_idt_desc.size = sizeof(struct idt_gate) * 32 - 1;
	boot_idt_desc.address = reinterpret_cast<unsigned long>(boot_idt);
	load_idt(&boot_idt_desc);
}

static void set_trap_gate(int vector, void (*handler)(void))
{
	unsigned long a = reinterpret_cast<unsigned long>(handler);
	struct idt_gate *g = &boot_idt[vector];

	g->offset_low = a & 0xffff;
	g->segment = __KERNEL_CS;
	g->ist = 0;
	g->type_attr = 0x80 | 0xf;	/* present, DPL 0, 64-bit trap gate */
	g->offset_middle = (a >> 16) & 0xffff;
	g->offset_high = a >> 32;
	g->reserved = 0;
}

void install_fault_handlers(void)
{
	set_trap_gate(14, boot_page_fault);
	set_trap_gate(2, boot_nmi);
	load_early_idt();
}

void drop_early_idt(void)
{
	struct desc_ptr d = { 0, 0 };

	load_idt(&d);
}

void add_identity_range(unsigned long start, unsigned long end)
{
	start &= ~(PMD_SIZE - 1);
	end = (end + PMD_SIZE - 1) & ~(PMD_SIZE - 1);
	if (start >= end)
		return;
	if (kernel_ident_mapping_init(&ident_mapping_info, ident_top_table, start, end))
		boot_error("Error: kernel_ident_mapping_init() failed\n");
}

void setup_identity_maps(struct boot_params *bp)
{
	unsigned long top, cmdline;
	u64 *level4;
	u64 sd;

	ident_mapping_info.alloc_pgt_page = pgt_buf_alloc_page;
	ident_mapping_info.free_pgt_page = nullptr;
	ident_mapping_info.context = &pgt_data;
	ident_mapping_info.page_flag = 0x1e3;
	ident_mapping_info.kernpg_flag = 0x63;
	ident_mapping_info.offset = 0;
	ident_mapping_info.direct_gbpages = false;
	pgt_data.pgt_buf_offset = 0;

	top = read_cr3() & PAGE_MASK_PHYS;
	level4 = reinterpret_cast<u64 *>(top);
	if (pgtable_l5_enabled)
		level4 = entry_table(level4[0]);
	if (reinterpret_cast<u8 *>(level4) == pgt_buf) {
		/* Came through the 32-bit entry: keep its 4 GiB map, use the rest of the pool. */
		pgt_data.pgt_buf = pgt_buf + BOOT_PGT_INIT_PAGES * PAGE_SIZE;
		pgt_data.pgt_buf_size = BOOT_PGT_SIZE - BOOT_PGT_INIT_PAGES * PAGE_SIZE;
		memset(pgt_data.pgt_buf, 0, pgt_data.pgt_buf_size);
		ident_top_table = reinterpret_cast<u64 *>(top);
	} else {
		pgt_data.pgt_buf = pgt_buf;
		pgt_data.pgt_buf_size = BOOT_PGT_SIZE;
		memset(pgt_data.pgt_buf, 0, pgt_data.pgt_buf_size);
		ident_top_table = static_cast<u64 *>(pgt_buf_alloc_page(&pgt_data));
	}

	add_identity_range(reinterpret_cast<unsigned long>(_head), reinterpret_cast<unsigned long>(_end));
	add_identity_range(reinterpret_cast<unsigned long>(bp), reinterpret_cast<unsigned long>(bp) + sizeof(*bp));
	cmdline = boot_cmdline_address(bp);
	if (cmdline)
		add_identity_range(cmdline, cmdline + COMMAND_LINE_SIZE);
	for (sd = bp->hdr.setup_data; sd;) {
		const struct setup_data *d = reinterpret_cast<const struct setup_data *>(sd);
		add_identity_range(sd, sd + sizeof(*d));
		add_identity_range(sd, sd + sizeof(*d) + d->len);
		sd = d->next;
	}
	write_cr3(reinterpret_cast<unsigned long>(ident_top_table));
}

struct boot_regs {
	unsigned long r15, r14, r13, r12, rbp, rbx, r11, r10, r9, r8, rax, rcx, rdx, rsi, rdi;
	unsigned long error_code, rip, cs, flags, sp, ss;
};

void handle_boot_page_fault(struct boot_regs *regs, unsigned long error_code)
{
	unsigned long address = read_cr2() & ~(PMD_SIZE - 1);

	if (error_code & ((1 << 0) | (1 << 2) | (1 << 3))) {
		boot_putstr("Unexpected page-fault:");
		boot_putstr("\nError Code: ");
		boot_puthex(error_code);
		boot_putstr("\nCR2: 0x");
		boot_puthex(address);
		boot_putstr("\nRIP relative to _head: 0x");
		boot_puthex(regs->rip - reinterpret_cast<unsigned long>(_head));
		boot_putstr("\n");
		boot_error("Stopping.\n");
	}
	add_identity_range(address, address + PMD_SIZE);
}

void handle_boot_nmi(struct boot_regs *, unsigned long)
{
	early_nmi_count++;
}

#endif /* !VOREX_HOST_TEST */
}
