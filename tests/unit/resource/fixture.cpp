#include "fixture.h"

#include <cstdarg>
#include <cstdlib>

#include <asm/e820.h>
#include <asm/x86_init.h>
#include <vorex/sprintf.h>

std::string host_log;
int host_dump_stack_calls;

int host_log_count(const std::string &needle)
{
	int n = 0;
	for (size_t pos = host_log.find(needle); pos != std::string::npos; pos = host_log.find(needle, pos + 1))
		n++;
	return n;
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	while (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	host_log += buf;
	return n;
}

void dump_stack(void)
{
	host_dump_stack_calls++;
}

// The allocation trimming consults the firmware map: none here.
static struct e820_table empty_table;
struct e820_table *e820_table = &empty_table;
struct e820_table *e820_table_firmware = &empty_table;
bool pci_use_e820;

void reset_resource_trees()
{
	iomem_resource.child = nullptr;
	ioport_resource.child = nullptr;
	host_log.clear();
}

// The firmware map's boot registration is not exercised here.
void *__memblock_alloc_or_panic(phys_addr_t size, phys_addr_t align, const char *func)
{
	abort();
}

// The run-time platform hooks the memory-type code asks: bare hardware.
static bool no_private_mmio(u64) { return false; }
struct x86_platform_ops x86_platform = [] {
	x86_platform_ops ops{};
	ops.is_untracked_pat_range = is_ISA_range;
	ops.hyper.is_private_mmio = no_private_mmio;
	return ops;
}();
