#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "payload_host.h"

/* Only the unpacking interface of the decompressor (misc.h's const
 * declarations of the payload would clash with the writable test buffer). */
extern "C" {
typedef void (*boot_error_cb)(const char *msg);
unsigned long unpack_kernel_image(unsigned char *output, unsigned long virt_addr, boot_error_cb error);
void *boot_malloc(long size);
void boot_free(void *p);
void boot_heap_init(unsigned long start, unsigned long size);
extern unsigned char boot_heap[];
extern const unsigned long boot_heap_size;
}

namespace {

struct Ehdr {
	unsigned char ident[16];
	uint16_t type, machine;
	uint32_t version;
	uint64_t entry, phoff, shoff;
	uint32_t flags;
	uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct Phdr {
	uint32_t type, flags;
	uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

/* A kernel-image ELF: two LOAD segments with recognisable contents. */
std::vector<unsigned char> make_elf(uint64_t align)
{
	std::vector<unsigned char> f(0x3000, 0);
	Ehdr eh = {};
	memcpy(eh.ident, "\177ELF\2\1\1", 7);
	eh.type = 2;
	eh.machine = 62;
	eh.entry = 0x1000000 + 0x40;
	eh.phoff = sizeof(Ehdr);
	eh.phentsize = sizeof(Phdr);
	eh.phnum = 3;
	Phdr ph[3] = {
		{ 1, 5, 0x1000, 0, 0x1000000, 0x100, 0x100, align },
		{ 4, 4, 0, 0, 0, 0, 0, 4 },		/* not LOAD: ignored */
		{ 1, 6, 0x2000, 0, 0x1200000, 0x80, 0x1000, align },
	};
	memcpy(f.data(), &eh, sizeof(eh));
	memcpy(f.data() + sizeof(eh), ph, sizeof(ph));
	memset(f.data() + 0x1000, 0xc3, 0x100);
	memset(f.data() + 0x2000, 0xda, 0x80);
	return f;
}

/* Compressed as the build does it: XZ, CRC32, x86 filter, LZMA2; then the length. */
void set_payload(const std::vector<unsigned char> &raw, unsigned long dict = BOOT_XZ_DICT)
{
	char in[] = "/tmp/vorex-unpack-XXXXXX";
	int fd = mkstemp(in);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, raw.data(), raw.size()), (ssize_t)raw.size());
	close(fd);
	std::string cmd = "xz --format=xz --check=crc32 --x86 --lzma2=preset=6,dict=" + std::to_string(dict) +
			  " -c " + in;
	FILE *p = popen(cmd.c_str(), "r");
	ASSERT_NE(p, nullptr);
	size_t n = fread(input_data, 1, PAYLOAD_MAX - 4, p);
	ASSERT_EQ(pclose(p), 0);
	unlink(in);
	uint32_t len = raw.size();
	memcpy(input_data + n, &len, 4);
	input_len = n + 4;
}

std::string reported;
void record_error(const char *m)
{
	reported = m;
}

/* An output area, with the decompressor's heap back at its start. */
struct Output {
	Output() { boot_heap_init(reinterpret_cast<unsigned long>(boot_heap), boot_heap_size); }
	std::vector<unsigned char> mem = std::vector<unsigned char>(0x400000, 0x11);
	unsigned char *p() { return mem.data(); }
};

}

TEST(BootUnpack, PlacesLoadSegmentsAndReturnsEntryOffset)
{
	set_payload(make_elf(0x200000));
	Output out;
	reported.clear();
	EXPECT_EQ(unpack_kernel_image(out.p(), 0x1000000, record_error), 0x40u);
	EXPECT_EQ(reported, "");
	EXPECT_EQ(out.mem[0], 0xc3);			/* segment 1 at p_paddr - 16 MiB */
	EXPECT_EQ(out.mem[0xff], 0xc3);
	EXPECT_EQ(out.mem[0x200000], 0xda);		/* segment 2 at 2 MiB */
	EXPECT_EQ(out.mem[0x20007f], 0xda);
	EXPECT_EQ(out.mem[0x200080], 0x11);		/* beyond p_filesz: not cleared here */
}

TEST(BootUnpack, DecoderFailuresGoToTheCallback)
{
	Output out;
	set_payload(make_elf(0x200000));
	input_data[0] = 'X';
	reported.clear();
	EXPECT_EQ(unpack_kernel_image(out.p(), 0x1000000, record_error), ~0UL);
	EXPECT_EQ(reported, "Input is not in the XZ format (wrong magic bytes)");

	set_payload(make_elf(0x200000));
	for (unsigned i = input_len / 2; i < input_len / 2 + 8; i++)
		input_data[i] ^= 0xff;
	reported.clear();
	EXPECT_EQ(unpack_kernel_image(out.p(), 0x1000000, record_error), ~0UL);
	EXPECT_EQ(reported, "XZ-compressed data is corrupt");
}

TEST(BootUnpack, DictionaryLargerThanTheHeapRunsOutOfMemory)
{
	Output out;
	set_payload(make_elf(0x200000), 2 * BOOT_XZ_DICT);
	reported.clear();
	EXPECT_EQ(unpack_kernel_image(out.p(), 0x1000000, record_error), ~0UL);
	EXPECT_EQ(reported, "XZ decompressor ran out of memory");
	set_payload(make_elf(0x200000));		/* the build's dictionary fits */
	EXPECT_EQ(unpack_kernel_image(out.p(), 0x1000000, record_error), 0x40u);
}

TEST(BootUnpackDeathTest, BadKernelImagesHalt)
{
	Output out;
	set_payload(make_elf(0x1000));
	EXPECT_DEATH(unpack_kernel_image(out.p(), 0x1000000, record_error),
		     "Alignment of LOAD segment isn't multiple of 2MB");
	set_payload(std::vector<unsigned char>(0x1000, 'x'));
	EXPECT_DEATH(unpack_kernel_image(out.p(), 0x1000000, record_error), "Kernel is not a valid ELF file");
}

TEST(BootHeap, BumpAllocationAndRewind)
{
	alignas(16) static unsigned char area[256];
	unsigned long base = reinterpret_cast<unsigned long>(area);
	boot_heap_init(base, sizeof(area));

	EXPECT_EQ(boot_malloc(-1), nullptr);
	void *a = boot_malloc(3);
	void *b = boot_malloc(8);
	EXPECT_EQ(a, area);
	EXPECT_EQ(b, area + 8);				/* rounded up to 8 bytes */
	EXPECT_EQ(boot_malloc(240), nullptr);		/* would reach the end */
	boot_free(a);
	EXPECT_EQ(boot_malloc(8), area + 16);		/* one block still live: no reuse */
	boot_free(b);
	boot_free(area + 16);
	EXPECT_EQ(boot_malloc(8), area);		/* all freed: back to the start */
}
