// Unaccepted memory of confidential guests: the bitmap table handed to the
// kernel image, and the per-range decision made while the E820 table is
// built (small and unaligned pieces are accepted at once).
#include "efistub.h"

constexpr uint64_t UNACCEPTED_UNIT = 0x200000;

efi_status_t install_unaccepted_bitmap(uint64_t count, firmware_memmap *map)
{
	const efi_guid_t guid = VOREX_EFI_UNACCEPTED_TABLE_GUID;
	efi_unaccepted_memory *table = static_cast<efi_unaccepted_memory *>(lookup_config_table(guid));

	if (table) {
		if (table->version != 1) {
			efi_err("Unknown version of unaccepted memory table\n");
			return EFI_UNSUPPORTED;
		}
		unaccepted_table = table;
		return EFI_SUCCESS;
	}

	uint64_t start = ~0ull, end = 0;
	for (uint64_t i = 0; i < count; i++) {
		const efi_memory_desc_t *d = memmap_desc(map, i);
		if (d->type != EfiUnacceptedMemoryType)
			continue;
		uint64_t s = d->phys_addr, e = d->phys_addr + (d->num_pages << EFI_PAGE_SHIFT);
		if (s < start)
			start = s;
		if (e > end)
			end = e;
	}
	if (start >= end)
		return EFI_SUCCESS;

	start &= ~(UNACCEPTED_UNIT - 1);
	end = (end + UNACCEPTED_UNIT - 1) & ~(UNACCEPTED_UNIT - 1);
	uint64_t bytes = (end - start + UNACCEPTED_UNIT * 8 - 1) / (UNACCEPTED_UNIT * 8);

	efi_status_t status = efi_bs()->allocate_pool(EfiACPIReclaimMemory, sizeof(*table) + bytes,
						      reinterpret_cast<void **>(&table));
	if (status != EFI_SUCCESS) {
		efi_err("Failed to allocate unaccepted memory config table\n");
		return status;
	}
	table->version = 1;
	table->unit_size = UNACCEPTED_UNIT;
	table->phys_base = start;
	table->size = bytes;
	stub_memzero(table->bitmap, bytes);

	status = efi_bs()->install_configuration_table(&guid, table);
	if (status != EFI_SUCCESS) {
		efi_bs()->free_pool(table);
		efi_err("Failed to install unaccepted memory config table!\n");
		return status;
	}
	unaccepted_table = table;
	return EFI_SUCCESS;
}

void record_unaccepted_range(uint64_t start, uint64_t end)
{
	efi_unaccepted_memory *t = unaccepted_table;
	if (!t) {
		accept_memory_range(start, end);
		return;
	}
	uint64_t unit = t->unit_size;

	if (end - start < 2 * unit) {
		accept_memory_range(start, end);
		return;
	}
	if (start % unit) {
		uint64_t s = start + unit - start % unit;
		accept_memory_range(start, s);
		start = s;
	}
	if (end % unit) {
		uint64_t e = end - end % unit;
		accept_memory_range(e, end);
		end = e;
	}

	if (start < t->phys_base) {
		uint64_t e = end < t->phys_base ? end : t->phys_base;
		accept_memory_range(start, e);
		start = e;
		if (start >= end)
			return;
	}

	uint64_t reach = t->phys_base + t->size * unit * 8;
	if (end > reach) {
		accept_memory_range(start > reach ? start : reach, end);
		end = end > reach ? reach : end;
	}
	for (uint64_t a = start; a < end; a += unit) {
		uint64_t bit = (a - t->phys_base) / unit;
		t->bitmap[bit / 8] |= uint8_t(1u << (bit % 8));
	}
}
