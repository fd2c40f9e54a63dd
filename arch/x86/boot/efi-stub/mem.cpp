// Firmware memory: the memory map, page allocations below a limit or at a
// chosen slot, configuration-table lookup, and leaving boot services.
#include "efistub.h"

efistub_state efistub;

efi_status_t get_firmware_memory_map(firmware_memmap **map, bool install_table)
{
	efi_boot_services_t *bs = efi_bs();
	uint64_t size = 0, key, desc_size;
	uint32_t desc_version;
	firmware_memmap *m;
	efi_status_t status;

	status = bs->get_memory_map(&size, nullptr, &key, &desc_size, &desc_version);
	if (status != EFI_BUFFER_TOO_SMALL)
		return EFI_LOAD_ERROR;

	// Room for descriptors that our own allocations may add meanwhile.
	size += 32 * desc_size;
	status = bs->allocate_pool(install_table ? EfiACPIReclaimMemory : EfiLoaderData,
				   sizeof(firmware_memmap) + size, reinterpret_cast<void **>(&m));
	if (status != EFI_SUCCESS)
		return status;

	if (install_table) {
		// Installing may itself change the map, so it comes first.
		const efi_guid_t guid = VOREX_EFI_MEMMAP_TABLE_GUID;
		status = bs->install_configuration_table(&guid, m);
		if (status != EFI_SUCCESS)
			goto free_map;
	}

	m->size_bytes = size;
	m->capacity = size;
	status = bs->get_memory_map(&m->size_bytes, m->map, &m->key, &m->descriptor_size, &desc_version);
	if (status != EFI_SUCCESS)
		goto uninstall;
	m->descriptor_version = desc_version;
	*map = m;
	return EFI_SUCCESS;

uninstall:
	if (install_table) {
		const efi_guid_t guid = VOREX_EFI_MEMMAP_TABLE_GUID;
		bs->install_configuration_table(&guid, nullptr);
	}
free_map:
	bs->free_pool(m);
	return status;
}

efi_status_t efi_alloc_below(uint64_t size, uint64_t *address, uint64_t max)
{
	efi_physical_addr_t addr = ((max + 1) & ~(EFI_PAGE_SIZE - 1)) - 1;
	uint64_t pages = (size + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT;
	efi_status_t status = efi_bs()->allocate_pages(EFI_ALLOCATE_MAX_ADDRESS, EfiLoaderData, pages, &addr);
	if (status == EFI_SUCCESS)
		*address = addr;
	return status;
}

void efi_free_pages_range(uint64_t size, uint64_t address)
{
	if (!size)
		return;
	efi_bs()->free_pages(address, (size + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT);
}

static uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }
static uint64_t round_down(uint64_t v, uint64_t a) { return v & ~(a - 1); }

// Number of aligned slots of the given size inside one descriptor.
static uint64_t desc_slots(const efi_memory_desc_t *d, uint64_t size, uint64_t align, uint64_t minimum,
			   uint64_t maximum)
{
	if (d->type != EfiConventionalMemory || (d->attribute & EFI_MEMORY_HOT_PLUGGABLE))
		return 0;
	uint64_t region_end = d->phys_addr + d->num_pages * EFI_PAGE_SIZE - 1;
	if (region_end > maximum)
		region_end = maximum;
	if (region_end < size)
		return 0;
	uint64_t first = round_up(d->phys_addr > minimum ? d->phys_addr : minimum, align);
	uint64_t last = round_down(region_end - size + 1, align);
	if (first > last)
		return 0;
	return (last - first) / align + 1;
}

efi_status_t efi_slot_alloc(uint64_t size, uint64_t align, uint64_t *address, uint64_t seed,
			    uint32_t memory_type, uint64_t minimum, uint64_t maximum)
{
	firmware_memmap *map;
	efi_status_t status = get_firmware_memory_map(&map, false);
	if (status != EFI_SUCCESS)
		return status;

	if (align < EFI_PAGE_SIZE)
		align = EFI_PAGE_SIZE;
	size = round_up(size, EFI_PAGE_SIZE);
	if (!minimum)
		minimum = align;

	uint64_t nr = map->size_bytes / map->descriptor_size;
	uint64_t total = 0, total_mirrored = 0;
	for (uint64_t i = 0; i < nr; i++) {
		efi_memory_desc_t *d = memmap_desc(map, i);
		// The slot count is parked in the descriptor's virtual-start field.
		d->virt_addr = desc_slots(d, size, align, minimum, maximum);
		total += d->virt_addr;
		if (d->attribute & EFI_MEMORY_MORE_RELIABLE)
			total_mirrored += d->virt_addr;
	}
	bool mirrored_only = total_mirrored > 0;
	if (mirrored_only)
		total = total_mirrored;

	uint64_t target = (total * (seed & 0xffffffffu)) >> 32;
	status = EFI_OUT_OF_RESOURCES;
	for (uint64_t i = 0; i < nr && total; i++) {
		efi_memory_desc_t *d = memmap_desc(map, i);
		if (mirrored_only && !(d->attribute & EFI_MEMORY_MORE_RELIABLE))
			continue;
		if (target >= d->virt_addr) {
			target -= d->virt_addr;
			continue;
		}
		uint64_t first = round_up(d->phys_addr > minimum ? d->phys_addr : minimum, align);
		efi_physical_addr_t addr = first + target * align;
		status = efi_bs()->allocate_pages(EFI_ALLOCATE_ADDRESS, memory_type, size / EFI_PAGE_SIZE, &addr);
		if (status == EFI_SUCCESS)
			*address = addr;
		break;
	}
	efi_bs()->free_pool(map);
	return status;
}

void *lookup_config_table(const efi_guid_t &guid)
{
	efi_system_table_t *st = efistub.stub_system_table;
	for (uint64_t i = 0; i < st->nr_tables; i++)
		if (!efi_guidcmp(st->tables[i].guid, guid))
			return st->tables[i].table;
	return nullptr;
}

void *efi_locate_protocol(const efi_guid_t &guid)
{
	void *p = nullptr;
	if (efi_bs()->locate_protocol(&guid, nullptr, &p) != EFI_SUCCESS)
		return nullptr;
	return p;
}

efi_status_t leave_boot_services(efi_handle_t image_handle, void *context, exit_boot_callback callback)
{
	firmware_memmap *map;
	efi_status_t status;

	if (stub_opts.disable_pci_dma)
		disable_bridge_bus_mastering();

	status = get_firmware_memory_map(&map, true);
	if (status != EFI_SUCCESS)
		return status;

	status = callback(map, context);
	if (status != EFI_SUCCESS) {
		efi_bs()->free_pool(map);
		return status;
	}

	efistub.exit_boot_called = true;
	status = efi_bs()->exit_boot_services(image_handle, map->key);
	if (status != EFI_INVALID_PARAMETER)
		return status;

	// The map changed between reading it and leaving. Read it once more into
	// the same block: no allocation is allowed any more.
	uint32_t desc_version;
	map->size_bytes = map->capacity;
	status = efi_bs()->get_memory_map(&map->size_bytes, map->map, &map->key, &map->descriptor_size, &desc_version);
	if (status != EFI_SUCCESS)
		return status;
	map->descriptor_version = desc_version;
	status = callback(map, context);
	if (status != EFI_SUCCESS)
		return status;
	return efi_bs()->exit_boot_services(image_handle, map->key);
}
