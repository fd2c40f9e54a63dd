#include <cstdlib>
#include <cstring>

#include "fake_firmware.h"

FakeFirmware *fw;

namespace {

__efiapi efi_status_t output_string(efi_simple_text_output_protocol_t *, const efi_char16_t *s)
{
	for (; *s; s++) {
		uint32_t c = *s;
		if (c >= 0xd800 && c <= 0xdbff && s[1] >= 0xdc00 && s[1] <= 0xdfff) {
			c = 0x10000 + ((c - 0xd800) << 10) + (s[1] - 0xdc00);
			s++;
		}
		if (c < 0x80) {
			fw->console += char(c);
		} else if (c < 0x800) {
			fw->console += char(0xc0 | (c >> 6));
			fw->console += char(0x80 | (c & 0x3f));
		} else if (c < 0x10000) {
			fw->console += char(0xe0 | (c >> 12));
			fw->console += char(0x80 | ((c >> 6) & 0x3f));
			fw->console += char(0x80 | (c & 0x3f));
		} else {
			fw->console += char(0xf0 | (c >> 18));
			fw->console += char(0x80 | ((c >> 12) & 0x3f));
			fw->console += char(0x80 | ((c >> 6) & 0x3f));
			fw->console += char(0x80 | (c & 0x3f));
		}
	}
	return EFI_SUCCESS;
}

__efiapi efi_status_t allocate_pool(uint32_t, uint64_t size, void **p)
{
	if (fw->boot_services_exited)
		fw->allocs_after_exit++;
	if (size > (1ull << 40))
		return EFI_OUT_OF_RESOURCES;
	*p = malloc(size ? size : 1);
	fw->pool.insert(*p);
	return EFI_SUCCESS;
}

__efiapi efi_status_t free_pool(void *p)
{
	if (!fw->pool.erase(p))
		return EFI_INVALID_PARAMETER;
	free(p);
	return EFI_SUCCESS;
}

__efiapi efi_status_t allocate_pages(uint32_t kind, uint32_t, uint64_t pages, efi_physical_addr_t *addr)
{
	if (fw->boot_services_exited)
		fw->allocs_after_exit++;
	if (kind == EFI_ALLOCATE_ADDRESS) {
		fw->fixed_allocs.push_back({*addr, pages});
		return EFI_SUCCESS;
	}
	void *p = aligned_alloc(4096, pages * 4096);
	if (!p)
		return EFI_OUT_OF_RESOURCES;
	uint64_t a = uintptr_t(p);
	if (kind == EFI_ALLOCATE_MAX_ADDRESS && a + pages * 4096 - 1 > *addr) {
		free(p);
		return EFI_OUT_OF_RESOURCES;
	}
	fw->pages[a] = pages;
	*addr = a;
	return EFI_SUCCESS;
}

__efiapi efi_status_t free_pages(efi_physical_addr_t addr, uint64_t pages)
{
	auto it = fw->pages.find(addr);
	if (it == fw->pages.end() || it->second != pages)
		return EFI_INVALID_PARAMETER;
	free(reinterpret_cast<void *>(uintptr_t(addr)));
	fw->pages.erase(it);
	return EFI_SUCCESS;
}

__efiapi efi_status_t get_memory_map(uint64_t *size, efi_memory_desc_t *map, uint64_t *key, uint64_t *desc_size,
				     uint32_t *version)
{
	uint64_t need = fw->memmap.size() * sizeof(efi_memory_desc_t);
	*desc_size = sizeof(efi_memory_desc_t);
	*version = 1;
	if (*size < need) {
		*size = need;
		return EFI_BUFFER_TOO_SMALL;
	}
	memcpy(map, fw->memmap.data(), need);
	*size = need;
	*key = fw->map_key;
	if (fw->on_map_read)
		fw->on_map_read();
	return EFI_SUCCESS;
}

__efiapi efi_status_t exit_boot_services(efi_handle_t, uint64_t key)
{
	fw->exit_keys.push_back(key);
	efi_status_t r = EFI_SUCCESS;
	if (fw->on_exit) {
		r = fw->on_exit(key);
	} else if (!fw->exit_results.empty()) {
		r = fw->exit_results.front();
		fw->exit_results.pop_front();
	}
	fw->boot_services_exited = true;
	return r;
}

__efiapi efi_status_t install_configuration_table(const efi_guid_t *g, void *t)
{
	for (auto it = fw->tables.begin(); it != fw->tables.end(); ++it) {
		if (!efi_guidcmp(it->guid, *g)) {
			if (t)
				it->table = t;
			else
				fw->tables.erase(it);
			goto done;
		}
	}
	if (!t)
		return EFI_NOT_FOUND;
	fw->tables.push_back({*g, t});
done:
	fw->st.tables = fw->tables.data();
	fw->st.nr_tables = fw->tables.size();
	return EFI_SUCCESS;
}

__efiapi efi_status_t locate_protocol(const efi_guid_t *g, void *, void **p)
{
	auto it = fw->protocols.find(FakeFirmware::key(*g));
	if (it == fw->protocols.end())
		return EFI_NOT_FOUND;
	*p = it->second;
	return EFI_SUCCESS;
}

__efiapi efi_status_t handle_protocol(efi_handle_t h, const efi_guid_t *g, void **p)
{
	auto it = fw->handle_protocols.find({h, FakeFirmware::key(*g)});
	if (it == fw->handle_protocols.end())
		return EFI_UNSUPPORTED;
	*p = it->second;
	return EFI_SUCCESS;
}

__efiapi efi_status_t fw_locate_device_path(const efi_guid_t *g, efi_device_path_protocol_t **dp, efi_handle_t *h)
{
	if (fw->locate_device_path)
		return fw->locate_device_path(g, dp, h);
	return EFI_NOT_FOUND;
}

__efiapi efi_status_t get_variable(const efi_char16_t *name, const efi_guid_t *, uint32_t *attr, uint64_t *size,
				   void *data)
{
	auto it = fw->variables.find(std::u16string(name));
	if (it == fw->variables.end())
		return EFI_NOT_FOUND;
	if (attr)
		*attr = it->second.attr;
	if (*size < it->second.data.size()) {
		*size = it->second.data.size();
		return EFI_BUFFER_TOO_SMALL;
	}
	*size = it->second.data.size();
	memcpy(data, it->second.data.data(), *size);
	return EFI_SUCCESS;
}

__efiapi efi_status_t set_variable(const efi_char16_t *name, const efi_guid_t *, uint32_t attr, uint64_t size,
				   void *data)
{
	if (!size) {
		fw->variables.erase(std::u16string(name));
		return EFI_SUCCESS;
	}
	auto *b = static_cast<uint8_t *>(data);
	fw->variables[std::u16string(name)] = {attr, std::vector<uint8_t>(b, b + size)};
	return EFI_SUCCESS;
}

__efiapi efi_status_t stall(uint64_t) { return EFI_SUCCESS; }

} // namespace

FakeFirmware::FakeFirmware()
{
	fw = this;
	st.hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
	st.boottime = &bs;
	st.runtime = &rt;
	st.con_out = &con_out;
	con_out.output_string = output_string;
	bs.allocate_pool = allocate_pool;
	bs.free_pool = free_pool;
	bs.allocate_pages = allocate_pages;
	bs.free_pages = free_pages;
	bs.get_memory_map = get_memory_map;
	bs.exit_boot_services = exit_boot_services;
	bs.install_configuration_table = install_configuration_table;
	bs.locate_protocol = locate_protocol;
	bs.handle_protocol = handle_protocol;
	bs.locate_device_path = fw_locate_device_path;
	bs.stall = stall;
	rt.get_variable = get_variable;
	rt.set_variable = set_variable;

	stub_memzero(&efistub, sizeof(efistub));
	unaccepted_table = nullptr;
	stub_options_reset();
	efistub.stub_system_table = &st;
}

FakeFirmware::~FakeFirmware()
{
	for (void *p : pool)
		free(p);
	for (auto &pg : pages)
		free(reinterpret_cast<void *>(uintptr_t(pg.first)));
	fw = nullptr;
}

void *FakeFirmware::table(const efi_guid_t &g)
{
	for (auto &t : tables)
		if (!efi_guidcmp(t.guid, g))
			return t.table;
	return nullptr;
}

// The decompressor's pointer to the unaccepted-memory table in use.
efi_unaccepted_memory *unaccepted_table;

// The decompressor's acceptance routine; tests record what was accepted.
std::vector<std::pair<uint64_t, uint64_t>> accepted_ranges;
extern "C" void accept_memory_range(unsigned long long start, unsigned long long end)
{
	accepted_ranges.push_back({start, end});
}

// The decompressor's early console: a fatal message ends the test's boot.
int early_console_setups;
extern "C" void init_default_io_ops(void) {}
extern "C" void init_serial_console(void) { early_console_setups++; }
extern "C" void boot_error(const char *m) { throw BootHalted{m}; }

namespace {
__efiapi efi_status_t fw_exit(efi_handle_t, efi_status_t status, uint64_t, efi_char16_t *)
{
	throw FirmwareExit{status};
}
} // namespace

void FakeFirmware::trap_exit() { bs.exit = fw_exit; }
