/*
 * Host tool: emits the assembly that places the compressed kernel image in
 * the decompressor together with the sizes taken from the kernel image.
 *   mkpiggy <kernel ELF> <payload: xz stream + 4-byte length> <out.S> <out.h>
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
struct Shdr {
	uint32_t name, type;
	uint64_t flags, addr, offset, size;
	uint32_t link, info;
	uint64_t addralign, entsize;
};

static std::vector<unsigned char> slurp(const char *path)
{
	FILE *f = fopen(path, "rb");
	if (!f) {
		perror(path);
		exit(1);
	}
	std::vector<unsigned char> d;
	unsigned char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		d.insert(d.end(), buf, buf + n);
	fclose(f);
	return d;
}

int main(int argc, char **argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: %s kernel.elf payload out.S out.h\n", argv[0]);
		return 1;
	}
	auto elf = slurp(argv[1]);
	auto payload = slurp(argv[2]);
	if (elf.size() < sizeof(Ehdr) || memcmp(elf.data(), "\177ELF", 4)) {
		fprintf(stderr, "%s: not an ELF file\n", argv[1]);
		return 1;
	}
	if (payload.size() < 10) {
		fprintf(stderr, "%s: payload too short\n", argv[2]);
		return 1;
	}
	Ehdr eh;
	memcpy(&eh, elf.data(), sizeof(eh));
	uint64_t lo = UINT64_MAX, hi = 0;
	for (unsigned i = 0; i < eh.phnum; i++) {
		Phdr ph;
		memcpy(&ph, elf.data() + eh.phoff + i * sizeof(Phdr), sizeof(ph));
		if (ph.type != 1)
			continue;
		if (ph.paddr < lo)
			lo = ph.paddr;
		if (ph.paddr + ph.memsz > hi)
			hi = ph.paddr + ph.memsz;
	}
	uint64_t text_start = 0, rodata_start = 0, inittext_start = 0, inittext_size = 0;
	if (eh.shoff && eh.shnum) {
		std::vector<Shdr> sh(eh.shnum);
		memcpy(sh.data(), elf.data() + eh.shoff, eh.shnum * sizeof(Shdr));
		const char *names = reinterpret_cast<const char *>(elf.data() + sh[eh.shstrndx].offset);
		for (const Shdr &s : sh) {
			const char *n = names + s.name;
			if (!strcmp(n, ".text") || !strcmp(n, ".head.text")) {
				if (!text_start || s.addr < text_start)
					text_start = s.addr;
			} else if (!strcmp(n, ".rodata")) {
				rodata_start = s.addr;
			} else if (!strcmp(n, ".init.text")) {
				inittext_start = s.addr;
				inittext_size = s.size;
			}
		}
	}
	uint32_t output_len;
	memcpy(&output_len, payload.data() + payload.size() - 4, 4);
	if (output_len != elf.size()) {
		fprintf(stderr, "payload length trailer %u does not match %s (%zu bytes)\n", output_len,
			argv[1], elf.size());
		return 1;
	}
	uint64_t total = hi > lo ? hi - lo : 0;
	uint64_t text_size = rodata_start > text_start ? rodata_start - text_start : 0;
	uint64_t inittext_off = inittext_start > text_start ? inittext_start - text_start : 0;

	FILE *s = fopen(argv[3], "w");
	if (!s) {
		perror(argv[3]);
		return 1;
	}
	fprintf(s, "/* Generated: the compressed kernel image and its sizes. */\n"
		   "\t.section .rodata..compressed, \"a\", @progbits\n"
		   "\t.globl input_data, input_data_end\n"
		   "input_data:\n\t.incbin \"%s\"\ninput_data_end:\n"
		   "\t.section .rodata, \"a\", @progbits\n\t.balign 4\n"
		   "\t.globl input_len, output_len, kernel_total_size, kernel_text_size\n"
		   "\t.globl kernel_inittext_offset, kernel_inittext_size\n"
		   "input_len:\n\t.long %zu\n"
		   "output_len:\n\t.long %u\n"
		   "kernel_total_size:\n\t.long %llu\n"
		   "kernel_text_size:\n\t.long %llu\n"
		   "kernel_inittext_offset:\n\t.long %llu\n"
		   "kernel_inittext_size:\n\t.long %llu\n",
		argv[2], payload.size(), output_len, (unsigned long long)total,
		(unsigned long long)text_size, (unsigned long long)inittext_off,
		(unsigned long long)inittext_size);
	fclose(s);

	FILE *h = fopen(argv[4], "w");
	if (!h) {
		perror(argv[4]);
		return 1;
	}
	fprintf(h, "/* Generated: sizes of the compressed kernel image. */\n#pragma once\n"
		   "#define VOREX_INPUT_LEN %zu\n#define VOREX_OUTPUT_LEN %u\n"
		   "#define VOREX_KERNEL_TOTAL_SIZE %llu\n",
		payload.size(), output_len, (unsigned long long)total);
	fclose(h);
	return 0;
}
