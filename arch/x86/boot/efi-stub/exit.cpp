// Leaving boot services: the E820 table built from the final memory map,
// the EFI information block, and the extension records beyond 128 entries.
#include "efistub.h"

constexpr uint32_t E820_TABLE_SLOTS = E820_MAX_ENTRIES_ZEROPAGE;
// Descriptors the zero page can take before an extension block is reserved:
// the table's slots minus the map's own slack for late allocations.
constexpr uint64_t E820_EXT_THRESHOLD = E820_TABLE_SLOTS - 32;

uint32_t efi_to_e820_type(uint32_t efi_type)
{
	switch (efi_type) {
	case EfiReservedMemoryType:
	case EfiRuntimeServicesCode:
	case EfiRuntimeServicesData:
	case EfiMemoryMappedIO:
	case EfiMemoryMappedIOPortSpace:
	case EfiPalCode:
		return E820_TYPE_RESERVED;
	case EfiLoaderCode:
	case EfiLoaderData:
	case EfiBootServicesCode:
	case EfiBootServicesData:
	case EfiConventionalMemory:
	case EfiUnacceptedMemoryType:
		return E820_TYPE_RAM;
	case EfiUnusableMemory:
		return E820_TYPE_UNUSABLE;
	case EfiACPIReclaimMemory:
		return E820_TYPE_ACPI;
	case EfiACPIMemoryNVS:
		return E820_TYPE_NVS;
	case EfiPersistentMemory:
		return E820_TYPE_PMEM;
	default:
		return 0;
	}
}

void setup_data_append(struct boot_params *bp, struct setup_data *sd)
{
	sd->next = 0;
	if (!bp->hdr.setup_data) {
		bp->hdr.setup_data = uintptr_t(sd);
		return;
	}
	struct setup_data *tail = reinterpret_cast<struct setup_data *>(uintptr_t(bp->hdr.setup_data));
	while (tail->next)
		tail = reinterpret_cast<struct setup_data *>(uintptr_t(tail->next));
	tail->next = uintptr_t(sd);
}

efi_status_t build_e820_table(struct boot_params *bp, struct setup_data *ext, uint32_t ext_size)
{
	const struct efi_info ei = bp->efi_info;
	struct boot_e820_entry *entry = bp->e820_table;
	struct boot_e820_entry *prev = nullptr;
	uint32_t nr_entries = 0;
	uint64_t nr_desc = ei.efi_memdesc_size ? ei.efi_memmap_size / ei.efi_memdesc_size : 0;
	uintptr_t memmap = uintptr_t(ei.efi_memmap) | (uint64_t(ei.efi_memmap_hi) << 32);

	for (uint64_t i = 0; i < nr_desc; i++) {
		const efi_memory_desc_t *d =
			reinterpret_cast<const efi_memory_desc_t *>(memmap + i * ei.efi_memdesc_size);
		uint32_t type = efi_to_e820_type(d->type);
		uint64_t size = d->num_pages << EFI_PAGE_SHIFT;

		if (!type)
			continue;
		if (d->type == EfiUnacceptedMemoryType)
			record_unaccepted_range(d->phys_addr, d->phys_addr + size);

		if (prev && prev->type == type && prev->addr + prev->size == d->phys_addr) {
			prev->size += size;
			continue;
		}

		if (nr_entries == E820_TABLE_SLOTS) {
			uint64_t needed = (nr_desc - i) * sizeof(struct boot_e820_entry) + sizeof(struct setup_data);
			if (!ext || ext_size < needed)
				return EFI_BUFFER_TOO_SMALL;
			entry = reinterpret_cast<struct boot_e820_entry *>(ext->data);
		}

		entry->addr = d->phys_addr;
		entry->size = size;
		entry->type = type;
		prev = entry++;
		nr_entries++;
	}

	if (nr_entries > E820_TABLE_SLOTS) {
		ext->type = SETUP_E820_EXT;
		ext->len = (nr_entries - E820_TABLE_SLOTS) * sizeof(struct boot_e820_entry);
		setup_data_append(bp, ext);
		nr_entries = E820_TABLE_SLOTS;
	}
	bp->e820_entries = uint8_t(nr_entries);
	return EFI_SUCCESS;
}

namespace {

struct exit_boot_context {
	struct boot_params *bp;
};

efi_status_t write_efi_info(firmware_memmap *map, void *priv)
{
	exit_boot_context *ctx = static_cast<exit_boot_context *>(priv);
	struct efi_info ei = ctx->bp->efi_info;
	uint64_t systab = uintptr_t(efistub.stub_system_table);
	uint64_t memmap = uintptr_t(map->map);

	stub_memcpy(&ei.efi_loader_signature, "EL64", 4);
	ei.efi_systab = uint32_t(systab);
	ei.efi_systab_hi = uint32_t(systab >> 32);
	ei.efi_memdesc_size = uint32_t(map->descriptor_size);
	ei.efi_memdesc_version = uint32_t(map->descriptor_version);
	ei.efi_memmap = uint32_t(memmap);
	ei.efi_memmap_hi = uint32_t(memmap >> 32);
	ei.efi_memmap_size = uint32_t(map->size_bytes);
	ctx->bp->efi_info = ei;
	return EFI_SUCCESS;
}

// Reserves room for E820 entries beyond the zero page's table while
// allocations are still possible.
efi_status_t reserve_e820_extension(firmware_memmap *map)
{
	uint64_t nr_desc = map->size_bytes / map->descriptor_size;

	if (nr_desc <= E820_EXT_THRESHOLD)
		return EFI_SUCCESS;
	if (efistub.e820ext) {
		efi_bs()->free_pool(efistub.e820ext);
		efistub.e820ext = nullptr;
		efistub.e820ext_size = 0;
	}
	uint32_t size = uint32_t(sizeof(struct setup_data) +
				 sizeof(struct boot_e820_entry) * (nr_desc - E820_EXT_THRESHOLD));
	efi_status_t status = efi_bs()->allocate_pool(EfiLoaderData, size, reinterpret_cast<void **>(&efistub.e820ext));
	if (status == EFI_SUCCESS)
		efistub.e820ext_size = size;
	return status;
}

} // namespace

efi_status_t exit_boot(struct boot_params *bp, efi_handle_t image_handle)
{
	firmware_memmap *map;
	efi_status_t status = get_firmware_memory_map(&map, false);
	if (status != EFI_SUCCESS)
		return status;

	status = reserve_e820_extension(map);
	if (status == EFI_SUCCESS)
		status = install_unaccepted_bitmap(map->size_bytes / map->descriptor_size, map);
	efi_bs()->free_pool(map);
	if (status != EFI_SUCCESS)
		return status;

	exit_boot_context ctx{bp};
	status = leave_boot_services(image_handle, &ctx, write_efi_info);
	if (status != EFI_SUCCESS)
		return status;

	// Boot services are gone from here on.
	bp->alt_mem_k = 32 * 1024;
	return build_e820_table(bp, efistub.e820ext, efistub.e820ext_size);
}
