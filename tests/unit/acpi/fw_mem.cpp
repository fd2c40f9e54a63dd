#include "fw_mem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include <vorex/printk.h>

std::string klog;

int klog_count(const std::string &needle)
{
	int n = 0;
	for (size_t p = klog.find(needle); p != std::string::npos; p = klog.find(needle, p + 1))
		n++;
	return n;
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	while (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	klog += buf;
	return n;
}

namespace fw {

namespace {

struct region {
	u64 phys, len;
	u8 *mem;       // the mmap'ed block
	size_t mapped; // its size, guard page included
	u8 *start;     // where phys lands
};

std::map<u64, region> &regions = *new std::map<u64, region>;
int live, total;

const size_t PAGE = 4096;

} // namespace

static region *find(u64 phys, u64 len)
{
	auto it = regions.upper_bound(phys);
	if (it == regions.begin())
		return nullptr;
	--it;
	region &r = it->second;
	if (phys < r.phys || len > r.len || phys - r.phys > r.len - len)
		return nullptr;
	return &r;
}

void put_zero(u64 phys, u64 len)
{
	size_t data = (len + PAGE - 1) / PAGE * PAGE;
	size_t size = data + PAGE;
	void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (m == MAP_FAILED)
		throw std::runtime_error("mmap");
	mprotect(static_cast<u8 *>(m) + data, PAGE, PROT_NONE);
	region r{ phys, len, static_cast<u8 *>(m), size, static_cast<u8 *>(m) + data - len };
	regions[phys] = r;
}

void put(u64 phys, const std::vector<u8> &bytes)
{
	put_zero(phys, bytes.size());
	memcpy(regions[phys].start, bytes.data(), bytes.size());
}

u8 *host(u64 phys)
{
	region *r = find(phys, 1);
	if (!r)
		throw std::runtime_error("physical address not placed");
	return r->start + (phys - r->phys);
}

void reset()
{
	for (auto &[p, r] : regions)
		munmap(r.mem, r.mapped);
	regions.clear();
	live = total = 0;
}

int live_maps() { return live; }
int total_maps() { return total; }

u64 load_fixture(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::vector<u8> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	if (d.size() < 24 || memcmp(d.data(), "VXFW0001", 8))
		throw std::runtime_error("bad fixture " + path);
	u32 n;
	u64 rsdp;
	memcpy(&n, &d[8], 4);
	memcpy(&rsdp, &d[16], 8);
	size_t o = 24;
	// The low-memory search window is one range, as in a real machine.
	const u64 lo = 0xe0000, hi = 0x100000;
	put_zero(lo, hi - lo);
	for (u32 i = 0; i < n; i++) {
		u64 pa;
		u32 len;
		memcpy(&pa, &d[o], 8);
		memcpy(&len, &d[o + 8], 4);
		o += 16;
		std::vector<u8> bytes(d.begin() + o, d.begin() + o + len);
		o += (len + 7) / 8 * 8;
		if (pa >= lo && pa + len <= hi)
			memcpy(host(pa), bytes.data(), len);
		else
			put(pa, bytes);
	}
	return rsdp;
}

void le(std::vector<u8> &v, u64 x, int bytes)
{
	for (int i = 0; i < bytes; i++)
		v.push_back(static_cast<u8>(x >> (8 * i)));
}

void fix_checksum(std::vector<u8> &t)
{
	t[9] = 0;
	u8 sum = 0;
	for (u8 b : t)
		sum += b;
	t[9] = static_cast<u8>(-sum);
}

std::vector<u8> table(const char *sig, u8 revision, const std::vector<u8> &body)
{
	std::vector<u8> t(sig, sig + 4);
	le(t, 36 + body.size(), 4);
	t.push_back(revision);
	t.push_back(0);
	for (char c : std::string("VOREX VXTABLE ", 14))
		t.push_back(c);
	le(t, 1, 4);
	for (char c : std::string("VXAS"))
		t.push_back(c);
	le(t, 1, 4);
	t.insert(t.end(), body.begin(), body.end());
	fix_checksum(t);
	return t;
}

std::vector<u8> rsdp(u8 revision, u32 rsdt_pa, u64 xsdt_pa)
{
	std::vector<u8> r;
	for (char c : std::string("RSD PTR "))
		r.push_back(c);
	r.push_back(0);
	for (char c : std::string("VOREX "))
		r.push_back(c);
	r.push_back(revision);
	le(r, rsdt_pa, 4);
	u8 sum = 0;
	for (u8 b : r)
		sum += b;
	r[8] = static_cast<u8>(-sum);
	if (revision < 2)
		return r;
	le(r, 36, 4);
	le(r, xsdt_pa, 8);
	r.push_back(0);
	le(r, 0, 3);
	sum = 0;
	for (u8 b : r)
		sum += b;
	r[32] = static_cast<u8>(-sum);
	return r;
}

std::vector<u8> rsdt(const std::vector<u32> &addrs)
{
	std::vector<u8> body;
	for (u32 a : addrs)
		le(body, a, 4);
	return table("RSDT", 1, body);
}

std::vector<u8> xsdt(const std::vector<u64> &addrs)
{
	std::vector<u8> body;
	for (u64 a : addrs)
		le(body, a, 8);
	return table("XSDT", 1, body);
}

} // namespace fw

// Boot-time mappings: a range inside one placed range, or nothing.
extern "C++" void *fw_map(u64 phys, u64 size)
{
	fw::region *r = fw::find(phys, size);
	if (!r || !size)
		return nullptr;
	fw::live++;
	fw::total++;
	return r->start + (phys - r->phys);
}

extern "C++" void fw_unmap(void *p, u64 size)
{
	if (p && size)
		fw::live--;
}

#include <elf.h>
#include <link.h>

#include <vorex/init.h>

// The records of the ".init.setup" section, found through the binary's
// section headers and its load address.
static std::vector<const struct obs_kernel_param *> setup_records()
{
	static std::vector<const struct obs_kernel_param *> recs;
	static bool done;
	if (done)
		return recs;
	done = true;
	std::ifstream f("/proc/self/exe", std::ios::binary);
	std::vector<char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	auto *eh = reinterpret_cast<const Elf64_Ehdr *>(d.data());
	auto *sh = reinterpret_cast<const Elf64_Shdr *>(d.data() + eh->e_shoff);
	const char *names = d.data() + sh[eh->e_shstrndx].sh_offset;
	uintptr_t bias = 0;
	dl_iterate_phdr([](struct dl_phdr_info *info, size_t, void *p) {
		*static_cast<uintptr_t *>(p) = info->dlpi_addr;
		return 1; // the first object is the program
	}, &bias);
	for (int i = 0; i < eh->e_shnum; i++) {
		if (strcmp(names + sh[i].sh_name, ".init.setup"))
			continue;
		auto *p = reinterpret_cast<const struct obs_kernel_param *>(bias + sh[i].sh_addr);
		for (size_t n = 0; n < sh[i].sh_size / sizeof(*p); n++)
			recs.push_back(p + n);
	}
	return recs;
}

int run_early_param(const char *key, const char *val)
{
	int r = -1000;
	for (auto *p : setup_records()) {
		if (p->early && !strcmp(p->str, key)) {
			std::string copy = val ? val : "";
			r = p->setup_func(val ? copy.data() : nullptr);
		}
	}
	return r;
}
