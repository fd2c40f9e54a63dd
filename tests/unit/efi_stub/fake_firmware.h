// A scripted UEFI firmware for host tests of the EFI stub: a system table
// whose boot and runtime services are ms_abi functions over plain host
// memory, with hooks the tests set per case.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "efistub.h"

struct FakeFirmware {
	efi_system_table_t st{};
	efi_boot_services_t bs{};
	efi_runtime_services_t rt{};
	efi_simple_text_output_protocol_t con_out{};

	std::string console;				// everything printed, as UTF-8
	std::vector<efi_config_table_t> tables;
	std::vector<efi_memory_desc_t> memmap;		// what GetMemoryMap reports
	uint64_t map_key = 100;
	std::deque<efi_status_t> exit_results;		// ExitBootServices results, then success
	std::function<efi_status_t(uint64_t key)> on_exit;	// replaces exit_results when set
	std::function<void()> on_map_read;		// after each successful GetMemoryMap
	std::vector<uint64_t> exit_keys;		// keys ExitBootServices was called with
	bool boot_services_exited = false;
	int allocs_after_exit = 0;
	std::set<void *> pool;				// live pool blocks
	std::map<uint64_t, uint64_t> pages;		// live page allocations: address -> pages
	std::vector<std::pair<uint64_t, uint64_t>> fixed_allocs; // AllocatePages at an address
	std::map<std::string, void *> protocols;	// LocateProtocol, by GUID bytes
	std::map<std::pair<void *, std::string>, void *> handle_protocols;
	std::function<efi_status_t(const efi_guid_t *, efi_device_path_protocol_t **, efi_handle_t *)> locate_device_path;
	struct Variable {
		uint32_t attr;
		std::vector<uint8_t> data;
	};
	std::map<std::u16string, Variable> variables;

	FakeFirmware();
	~FakeFirmware();

	static std::string key(const efi_guid_t &g) { return std::string(reinterpret_cast<const char *>(g.b), 16); }
	void add_protocol(const efi_guid_t &g, void *p) { protocols[key(g)] = p; }
	void add_handle_protocol(void *handle, const efi_guid_t &g, void *p) { handle_protocols[{handle, key(g)}] = p; }
	void *table(const efi_guid_t &g);
	// Exit throws FirmwareExit, so that a test sees the boot end.
	void trap_exit();
};

struct FirmwareExit {
	efi_status_t status;
};
struct BootHalted {
	std::string message;
};
extern int early_console_setups;

extern FakeFirmware *fw;

// Descriptor helper: type, start, pages, attribute.
inline efi_memory_desc_t desc(uint32_t type, uint64_t start, uint64_t pages, uint64_t attr = 0)
{
	efi_memory_desc_t d{};
	d.type = type;
	d.phys_addr = start;
	d.num_pages = pages;
	d.attribute = attr;
	return d;
}
