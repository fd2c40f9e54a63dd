// ROM images in a fake legacy BIOS area: which are claimed, where the
// adapter scan starts and stops, and which image a device's id finds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixture.h"
#include "host_shim.h"

#include <asm/page.h>
#include <asm/probe_roms.h>
#include <vorex/errno.h>
#include <vorex/ioport.h>
#include <vorex/uaccess.h>

// The low megabyte is a plain buffer (host tests see physical addresses
// through an identity direct map); reads past it fault.
static u8 *lowmem;

long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	unsigned long phys = reinterpret_cast<unsigned long>(src);
	if (phys + size > (1UL << 20))
		return -EFAULT;
	memcpy(dst, lowmem + phys, size);
	return 0;
}

namespace {

struct pcir {
	u16 vendor, device, list;
	u8 rev;
};

class RomArea {
public:
	RomArea() : mem(1 << 20, 0) { lowmem = mem.data(); }

	// An image of len bytes at phys; its checksum made valid unless told not to.
	void rom(unsigned long phys, unsigned long len, bool valid_sum = true, const pcir *id = nullptr,
		 std::vector<u16> list = {})
	{
		u8 *p = &mem[phys];
		memset(p, 0x11, len);
		p[0] = 0x55;
		p[1] = 0xaa;
		p[2] = len / 512;
		if (id) {
			const u16 at = 0x40;
			memcpy(p + 0x18, &at, 2);
			memcpy(p + at, "PCIR", 4);
			memcpy(p + at + 4, &id->vendor, 2);
			memcpy(p + at + 6, &id->device, 2);
			memcpy(p + at + 8, &id->list, 2);
			p[at + 12] = id->rev;
			for (size_t i = 0; i < list.size(); i++)
				memcpy(p + at + id->list + 2 * i, &list[i], 2);
		}
		p[len - 1] = 0;
		u8 sum = 0;
		for (unsigned long i = 0; i < len; i++)
			sum += p[i];
		p[len - 1] = -sum + (valid_sum ? 0 : 1);
	}

	// The claimed ROMs below 1 MiB, by name and range, nested ones included.
	std::vector<std::string> claimed()
	{
		std::vector<std::string> out;
		walk(iomem_resource.child, out);
		return out;
	}

private:
	void walk(struct resource *r, std::vector<std::string> &out)
	{
		char buf[80];
		for (; r; r = r->sibling) {
			snprintf(buf, sizeof(buf), "%s %llx-%llx", r->name, (unsigned long long)r->start,
				 (unsigned long long)r->end);
			out.push_back(buf);
			walk(r->child, out);
		}
	}

	std::vector<u8> mem;
};

// probe_roms keeps its resources in static storage: one scan per process.
TEST(ProbeRoms, ScanClaimsAndLooksUp)
{
	reset_resource_trees();
	RomArea area;
	// A reserved firmware range of the same span as the system ROM: the
	// ROM is claimed over it.
	static struct resource reserved = { 0xf0000, 0xfffff, "Reserved", IORESOURCE_MEM | IORESOURCE_BUSY };
	ASSERT_EQ(insert_resource(&iomem_resource, &reserved), 0);

	area.rom(0xc0000, 0x9000, false);	// video ROM: checksum not required
	pcir nic = { 0x8086, 0x10d3, 0x20, 3 };
	area.rom(0xc9800, 0x1000, true, &nic, { 0x10d4, 0x10f5, 0 });
	area.rom(0xcb000, 0x800, false);	// bad checksum: skipped
	pcir old = { 0x1af4, 0x1000, 0x20, 0 };	// revision 0: its list is not read
	area.rom(0xcc000, 0x800, true, &old, { 0x1041, 0 });
	area.rom(0xef800, 0x1000);		// would run into the system ROM: skipped

	probe_roms();

	EXPECT_EQ(area.claimed(), (std::vector<std::string>{
					  "Video ROM c0000-c8fff",
					  "Adapter ROM c9800-ca7ff",
					  "Adapter ROM cc000-cc7ff",
					  "System ROM f0000-fffff",
					  "Reserved f0000-fffff",
				  }));

	struct resource *r = find_oprom(0x8086, 0x10d3);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->start, 0xc9800u);
	EXPECT_EQ(find_oprom(0x8086, 0x10f5), r);	// from the device list
	EXPECT_EQ(find_oprom(0x8086, 0x0000), nullptr);
	EXPECT_EQ(find_oprom(0x10ec, 0x10d3), nullptr);	// vendor must match
	ASSERT_NE(find_oprom(0x1af4, 0x1000), nullptr);
	EXPECT_EQ(find_oprom(0x1af4, 0x1041), nullptr);	// list of a revision-0 structure
}

} // namespace
