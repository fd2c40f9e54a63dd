#include "mm_fakes.h"

#include <cstdarg>
#include <cstdio>
#include <sys/mman.h>

#include <asm/setup.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/sprintf.h>

std::string host_log;
bool host_slab_available;
int host_dump_stack_calls;
std::vector<unsigned long> host_freed_pfns;
unsigned long host_totalram_incs;
std::vector<host_reserved_free> host_reserved_frees;
std::vector<std::pair<phys_addr_t, unsigned long>> host_accepted;

int host_log_count(const std::string &needle)
{
	int n = 0;
	for (size_t pos = host_log.find(needle); pos != std::string::npos; pos = host_log.find(needle, pos + 1))
		n++;
	return n;
}

void host_fakes_reset()
{
	host_log.clear();
	host_slab_available = false;
	host_dump_stack_calls = 0;
	host_freed_pfns.clear();
	host_totalram_incs = 0;
	host_reserved_frees.clear();
	host_accepted.clear();
}

static char *phys_base_ptr;

void host_phys_init()
{
	if (!phys_base_ptr) {
		void *p = mmap(nullptr, HOST_PHYS_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
			       -1, 0);
		if (p == MAP_FAILED)
			abort();
		phys_base_ptr = static_cast<char *>(p);
	}
	page_offset_base = reinterpret_cast<unsigned long>(phys_base_ptr);
}

void *host_phys(phys_addr_t pa)
{
	return phys_base_ptr + pa;
}

extern "C" {
unsigned long page_offset_base;
unsigned long phys_base;
unsigned long vmemmap_base = 0xffffea0000000000ul;
unsigned int __pgtable_l5_enabled;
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

extern "C" void panic(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	throw host_panic{buf};
}

void dump_stack(void)
{
	host_dump_stack_calls++;
}

bool slab_is_available(void)
{
	return host_slab_available;
}

bool mirrored_kernelcore;

struct page *pfn_to_page(unsigned long pfn)
{
	return reinterpret_cast<struct page *>(pfn * 64);
}

void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order)
{
	host_freed_pfns.push_back(pfn);
}

void totalram_pages_inc(void)
{
	host_totalram_incs++;
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	host_reserved_frees.push_back({ reinterpret_cast<uintptr_t>(start), reinterpret_cast<uintptr_t>(end), s });
	return 0;
}

void accept_memory(phys_addr_t start, unsigned long size)
{
	host_accepted.push_back({ start, size });
}
