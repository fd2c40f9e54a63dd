// The legacy BIOS area's ROM images as I/O-memory resources: the video ROM
// at 0xC0000, adapter ROMs after it up to 0xE0000, the extension ROM at
// 0xE0000 when one is there, and the system ROM at 0xF0000. Found ROMs are
// claimed busy and read-only, so nothing allocates over them, and the
// adapter slots are where a PCI device's option ROM image is looked up.
#include <asm/page.h>
#include <asm/probe_roms.h>
#include <vorex/init.h>
#include <vorex/ioport.h>
#include <vorex/const.h>
#include <vorex/minmax.h>
#include <vorex/uaccess.h>

#define ROM_FLAGS (IORESOURCE_BUSY | IORESOURCE_READONLY | IORESOURCE_MEM)

static struct resource system_rom_resource = {
	.start = 0xf0000, .end = 0xfffff, .name = "System ROM", .flags = ROM_FLAGS,
};

static struct resource extension_rom_resource = {
	.start = 0xe0000, .end = 0xeffff, .name = "Extension ROM", .flags = ROM_FLAGS,
};

static struct resource video_rom_resource = {
	.start = 0xc0000, .end = 0xc7fff, .name = "Video ROM", .flags = ROM_FLAGS,
};

#define ADAPTER_ROM_RESOURCES 6
static struct resource adapter_rom_resources[ADAPTER_ROM_RESOURCES];

static bool read_rom(unsigned long phys, void *dst, size_t len)
{
	return !copy_from_kernel_nofault(dst, __va(phys), len);
}

// A ROM image starts with 0x55 0xAA.
static bool romsignature(unsigned long phys)
{
	u16 sig;

	return read_rom(phys, &sig, sizeof(sig)) && sig == 0xaa55;
}

// The bytes of an image sum to 0 modulo 256.
static bool romchecksum(unsigned long phys, unsigned long length)
{
	u8 buf[256], sum = 0;

	for (unsigned long off = 0; off < length; off += sizeof(buf)) {
		size_t n = min(sizeof(buf), length - off);
		if (!read_rom(phys + off, buf, n))
			return false;
		for (size_t i = 0; i < n; i++)
			sum += buf[i];
	}
	return length && !sum;
}

// The image length from its header (byte 2, in 512-byte units).
static unsigned long romlength(unsigned long phys)
{
	u8 blocks;

	return read_rom(phys + 2, &blocks, 1) ? (unsigned long)blocks * 512 : 0;
}

void __init probe_roms(void)
{
	unsigned long start, length, upper;
	int i;

	// Video ROM: the first image on a 2 KiB boundary below 0xC8000. Its
	// checksum is not required: many boards patch it after shadowing.
	upper = adapter_rom_resources[0].start = 0xc8000;
	for (start = video_rom_resource.start; start < upper; start += 2048) {
		if (!romsignature(start))
			continue;
		video_rom_resource.start = start;
		length = romlength(start);
		if (!length)
			continue;
		video_rom_resource.end = start + length - 1;
		insert_resource(&iomem_resource, &video_rom_resource);
		break;
	}
	start = ALIGN(video_rom_resource.end + 1, 2048);
	if (start < upper)
		start = upper;

	// System ROM, and the extension ROM below it when it carries a valid image.
	insert_resource(&iomem_resource, &system_rom_resource);
	upper = system_rom_resource.start;
	start = max(start, 0xc8000UL);
	if (romsignature(extension_rom_resource.start)) {
		length = resource_size(&extension_rom_resource);
		if (romchecksum(extension_rom_resource.start, length)) {
			insert_resource(&iomem_resource, &extension_rom_resource);
			upper = extension_rom_resource.start;
		}
	}

	// Adapter ROMs: valid images on 2 KiB boundaries up to the extension
	// or system ROM, at most six.
	for (i = 0; i < ADAPTER_ROM_RESOURCES && start < upper; start += 2048) {
		if (!romsignature(start))
			continue;
		length = romlength(start);
		if (!length || start + length > upper || !romchecksum(start, length))
			continue;
		adapter_rom_resources[i].name = "Adapter ROM";
		adapter_rom_resources[i].start = start;
		adapter_rom_resources[i].end = start + length - 1;
		adapter_rom_resources[i].flags = ROM_FLAGS;
		insert_resource(&iomem_resource, &adapter_rom_resources[i]);
		start = adapter_rom_resources[i].end & ~2047UL;
		i++;
	}
}

// Does the adapter ROM res carry the image of vendor:device? Its PCI data
// structure (pointer at 0x18) names one vendor and device, and from
// structure revision 3 on (revision byte at +12 above 2) may point (+8,
// from the structure's start) at a list of further device ids ending
// with 0. A failed read means no.
static bool match_id(const struct resource *res, u16 vendor, u16 device)
{
	unsigned long rom = res->start;
	u16 pcir, rom_vendor, rom_device, list;
	u8 rev;

	if (!read_rom(rom + 0x18, &pcir, sizeof(pcir)) || (resource_size_t)pcir + 13 > resource_size(res))
		return false;
	if (!read_rom(rom + pcir + 4, &rom_vendor, sizeof(rom_vendor)) || rom_vendor != vendor)
		return false;
	if (!read_rom(rom + pcir + 6, &rom_device, sizeof(rom_device)))
		return false;
	if (rom_device == device)
		return true;
	if (!read_rom(rom + pcir + 12, &rev, sizeof(rev)) || rev <= 2)
		return false;
	if (!read_rom(rom + pcir + 8, &list, sizeof(list)) || !list)
		return false;
	for (unsigned long at = rom + pcir + list; at + 2 <= res->end + 1; at += 2) {
		u16 id;
		if (!read_rom(at, &id, sizeof(id)) || !id)
			return false;
		if (id == device)
			return true;
	}
	return false;
}

struct resource *find_oprom(u16 vendor, u16 device)
{
	for (int i = 0; i < ADAPTER_ROM_RESOURCES; i++) {
		struct resource *res = &adapter_rom_resources[i];
		if (!res->end)
			break;
		if (match_id(res, vendor, device))
			return res;
	}
	return nullptr;
}
