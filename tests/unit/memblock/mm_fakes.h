// What the boot-memory and firmware-map host tests share: a captured
// kernel log, panics as exceptions, host memory standing for physical
// memory, and recorders for the allocators that come after boot memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vorex/types.h>

// Everything printed since the last clear, level prefixes removed.
extern std::string host_log;
int host_log_count(const std::string &needle);

// panic() throws this, with the formatted message.
struct host_panic {
	std::string msg;
};

// Physical [0, HOST_PHYS_SIZE) is backed by host memory at page_offset_base.
constexpr uint64_t HOST_PHYS_SIZE = 64ull << 20;
void host_phys_init();
void *host_phys(phys_addr_t pa);

// Recorders and switches of the neighbouring allocators.
extern bool host_slab_available;
extern int host_dump_stack_calls;
extern std::vector<unsigned long> host_freed_pfns;
extern unsigned long host_totalram_incs;
struct host_reserved_free {
	uintptr_t start, end;
	std::string label;
};
extern std::vector<host_reserved_free> host_reserved_frees;
extern std::vector<std::pair<phys_addr_t, unsigned long>> host_accepted;
void host_fakes_reset();
