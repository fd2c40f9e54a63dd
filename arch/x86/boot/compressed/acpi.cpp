/*
 * Firmware tables the decompressor looks for: the ACPI root pointer (RSDP)
 * and the unaccepted-memory bitmap of confidential-computing firmware.
 */
#include "misc.h"

#define EINVAL 22

namespace {
struct efi_guid {
	u8 b[16];
};

constexpr efi_guid make_guid(u32 a, u16 b, u16 c, u8 d0, u8 d1, u8 d2, u8 d3, u8 d4, u8 d5,
			     u8 d6, u8 d7)
{
	return { { u8(a), u8(a >> 8), u8(a >> 16), u8(a >> 24), u8(b), u8(b >> 8), u8(c),
		   u8(c >> 8), d0, d1, d2, d3, d4, d5, d6, d7 } };
}

struct efi_unaccepted_memory {
	u32 version;
	u32 unit_size;
	u64 phys_base;
	u64 size;
	unsigned long bitmap[];
};
}

static const efi_guid ACPI_20_TABLE_GUID =
	make_guid(0x8868e871, 0xe4f1, 0x11d3, 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81);
static const efi_guid ACPI_TABLE_GUID =
	make_guid(0xeb9d2d30, 0x2d88, 0x11d3, 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d);
static const efi_guid VOREX_EFI_UNACCEPTED_TABLE_GUID =
	make_guid(0xd5d1de3c, 0x105c, 0x44f9, 0x9e, 0xa9, 0xbc, 0xef, 0x98, 0x12, 0x00, 0x31);

extern "C" {

/* Table in use; shared with the EFI stub, which may set it first. */
struct efi_unaccepted_memory *unaccepted_table;

enum efi_type efi_environment_kind(const struct boot_params *bp)
{
	u32 sig = bp->efi_info.efi_loader_signature;

	if (sig == EFI64_LOADER_SIGNATURE)
		return EFI_TYPE_64;
	if (sig == EFI32_LOADER_SIGNATURE)
		return EFI_TYPE_32;
	boot_putstr("No EFI environment detected.\n");
	return EFI_TYPE_NONE;
}

/* Silent: the callers print the environment line where it belongs. */
unsigned long efi_system_table_address(const struct boot_params *bp)
{
	unsigned long st = bp->efi_info.efi_systab;

	if (bp->efi_info.efi_loader_signature == EFI64_LOADER_SIGNATURE)
		st |= static_cast<u64>(bp->efi_info.efi_systab_hi) << 32;
	return st;
}

static const struct efi_setup_data *find_efi_setup_data(const struct boot_params *bp)
{
	for (u64 pa = bp->hdr.setup_data; pa;) {
		const struct setup_data *d = reinterpret_cast<const struct setup_data *>(pa);
		if (d->type == SETUP_EFI)
			return reinterpret_cast<const struct efi_setup_data *>(d->data);
		pa = d->next;
	}
	return nullptr;
}

int efi_config_table_location(const struct boot_params *bp, unsigned long *addr,
			      unsigned int *count)
{
	unsigned long st = efi_system_table_address(bp);
	enum efi_type kind;

	if (!st) {
		boot_putstr("EFI system table not found.");
		return -EINVAL;
	}
	kind = efi_environment_kind(bp);
	if (kind == EFI_TYPE_64) {
		const struct efi_setup_data *esd = find_efi_setup_data(bp);
		if (esd && esd->tables) {
			*addr = esd->tables;
		} else {
			if (esd)
				boot_putstr("kexec EFI environment missing valid configuration table.\n");
			*addr = *reinterpret_cast<const u64 *>(st + 0x70);
		}
		*count = static_cast<unsigned int>(*reinterpret_cast<const u64 *>(st + 0x68));
		return 0;
	}
	if (kind == EFI_TYPE_32) {
		*addr = *reinterpret_cast<const u32 *>(st + 0x44);
		*count = *reinterpret_cast<const u32 *>(st + 0x40);
		return 0;
	}
	return -EINVAL;
}

unsigned long lookup_vendor_table(const struct boot_params *bp, unsigned long addr,
				  unsigned int count, const u8 guid[16])
{
	bool is64 = bp->efi_info.efi_loader_signature == EFI64_LOADER_SIGNATURE;
	unsigned long esize = is64 ? 24 : 20;

	for (unsigned int i = 0; i < count; i++) {
		const u8 *e = reinterpret_cast<const u8 *>(addr + i * esize);
		if (memcmp(e, guid, 16))
			continue;
		if (is64)
			return *reinterpret_cast<const u64 *>(e + 16);
		return *reinterpret_cast<const u32 *>(e + 16);
	}
	return 0;
}

static bool rsdp_checksum_ok(const u8 *p, unsigned int n)
{
	u8 sum = 0;

	for (unsigned int i = 0; i < n; i++)
		sum += p[i];
	return sum == 0;
}

/* First valid "RSD PTR " structure on a 16-byte boundary of [start, start + length). */
unsigned long scan_rsdp(const u8 *start, unsigned long length)
{
	for (unsigned long off = 0; off + 20 <= length; off += 16) {
		const u8 *p = start + off;
		if (memcmp(p, "RSD PTR ", 8))
			continue;
		if (!rsdp_checksum_ok(p, 20))
			continue;
		if (p[15] >= 2 && (off + 36 > length || !rsdp_checksum_ok(p, 36)))
			continue;
		return reinterpret_cast<unsigned long>(p);
	}
	return 0;
}

static unsigned long efi_rsdp(const struct boot_params *bp)
{
	unsigned long cfg, r;
	unsigned int count;

	if (!efi_system_table_address(bp))
		boot_error("EFI support advertised, but unable to locate system table.");
	if (efi_config_table_location(bp, &cfg, &count) || !cfg)
		boot_error("EFI config table not found.");
	r = lookup_vendor_table(bp, cfg, count, ACPI_20_TABLE_GUID.b);
	if (!r)
		r = lookup_vendor_table(bp, cfg, count, ACPI_TABLE_GUID.b);
	if (!r)
		boot_putstr("Error getting RSDP address.\n");
	return r;
}

unsigned long find_rsdp_address(void)
{
	const struct boot_params *bp = boot_params_ptr;
	unsigned long r;
	u16 ebda_seg;

	if (bp->acpi_rsdp_addr)
		return bp->acpi_rsdp_addr;
	if (efi_environment_kind(bp) != EFI_TYPE_NONE) {
		r = efi_rsdp(bp);
		if (r)
			return r;
	}
	ebda_seg = *reinterpret_cast<const volatile u16 *>(0x40e);
	if (ebda_seg > 0x40) {
		r = scan_rsdp(reinterpret_cast<const u8 *>(static_cast<unsigned long>(ebda_seg) << 4), 1024);
		if (r)
			return r;
	}
	return scan_rsdp(reinterpret_cast<const u8 *>(0xe0000UL), 0x20000);
}

bool find_unaccepted_table(void)
{
	const struct boot_params *bp = boot_params_ptr;
	unsigned long cfg, t;
	unsigned int count;

	if (efi_environment_kind(bp) == EFI_TYPE_NONE)
		return false;
	if (efi_config_table_location(bp, &cfg, &count)) {
		boot_warn("EFI config table not found.");
		return false;
	}
	t = lookup_vendor_table(bp, cfg, count, VOREX_EFI_UNACCEPTED_TABLE_GUID.b);
	if (!t)
		return false;
	if (reinterpret_cast<const struct efi_unaccepted_memory *>(t)->version != 1)
		boot_error("Unknown version of unaccepted memory table\n");
	unaccepted_table = reinterpret_cast<struct efi_unaccepted_memory *>(t);
	return true;
}

static bool bit_set(const unsigned long *map, u64 bit)
{
	return (map[bit / 64] >> (bit % 64)) & 1;
}

static void clear_bit(unsigned long *map, u64 bit)
{
	map[bit / 64] &= ~(1UL << (bit % 64));
}

void accept_marked_memory(u64 start, u64 size)
{
	struct efi_unaccepted_memory *t = unaccepted_table;
	u64 end = start + size, unit, first, last, b;

	if (!t)
		return;
	unit = t->unit_size;
	if (end < t->phys_base)
		return;
	if (start < t->phys_base)
		start = t->phys_base;
	start -= t->phys_base;
	end -= t->phys_base;
	if (end > t->size * unit * 8)
		end = t->size * unit * 8;
	first = start / unit;
	last = (end + unit - 1) / unit;
	for (b = first; b < last;) {
		u64 run;
		if (!bit_set(t->bitmap, b)) {
			b++;
			continue;
		}
		for (run = b; run < last && bit_set(t->bitmap, run); run++)
			clear_bit(t->bitmap, run);
		accept_memory_range(t->phys_base + b * unit, t->phys_base + run * unit);
		b = run;
	}
}

}
