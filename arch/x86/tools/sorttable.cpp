/*
 * Host tool: sorts the exception table of a linked kernel image in place,
 * with the kernel's own sort_extable, and clears main_extable_sort_needed
 * so that the kernel does not sort it again at boot.
 *   sorttable <vmvorex>
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <vorex/extable.h>

/* The parts of the ELF64 file format this tool reads. */
struct elf64_ehdr {
	unsigned char e_ident[16];
	uint16_t e_type, e_machine;
	uint32_t e_version;
	uint64_t e_entry, e_phoff, e_shoff;
	uint32_t e_flags;
	uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct elf64_shdr {
	uint32_t sh_name, sh_type;
	uint64_t sh_flags, sh_addr, sh_offset, sh_size;
	uint32_t sh_link, sh_info;
	uint64_t sh_addralign, sh_entsize;
};
struct elf64_sym {
	uint32_t st_name;
	unsigned char st_info, st_other;
	uint16_t st_shndx;
	uint64_t st_value, st_size;
};
static_assert(sizeof(elf64_ehdr) == 64 && sizeof(elf64_shdr) == 64 && sizeof(elf64_sym) == 24);

static constexpr uint32_t SHT_SYMTAB = 2;
static constexpr uint32_t SHT_NOBITS = 8;

static const char *prog = "sorttable";

static int fail(const char *path, const char *what)
{
	fprintf(stderr, "%s: %s: %s\n", prog, path, what);
	return 1;
}

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s <vmvorex>\n", prog);
		return 2;
	}
	const char *path = argv[1];

	FILE *f = fopen(path, "r+b");
	if (!f) {
		perror(path);
		return 1;
	}
	std::vector<unsigned char> img;
	unsigned char chunk[65536];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
		img.insert(img.end(), chunk, chunk + n);

	elf64_ehdr eh;
	if (img.size() < sizeof(eh) || memcmp(img.data(), "\177ELF\2\1", 6))
		return fail(path, "not a 64-bit little-endian ELF file");
	memcpy(&eh, img.data(), sizeof(eh));
	if (eh.e_shentsize != sizeof(elf64_shdr) || eh.e_shoff + (uint64_t)eh.e_shnum * sizeof(elf64_shdr) > img.size() ||
	    eh.e_shstrndx >= eh.e_shnum)
		return fail(path, "bad section header table");

	std::vector<elf64_shdr> sh(eh.e_shnum);
	memcpy(sh.data(), img.data() + eh.e_shoff, eh.e_shnum * sizeof(elf64_shdr));
	for (const elf64_shdr &s : sh)
		if (s.sh_type != SHT_NOBITS && s.sh_offset + s.sh_size > img.size())
			return fail(path, "section outside the file");

	const elf64_shdr &shstr = sh[eh.e_shstrndx];
	auto name_of = [&](uint32_t off, const elf64_shdr &strtab) -> const char * {
		if (off >= strtab.sh_size)
			return "";
		return reinterpret_cast<const char *>(img.data() + strtab.sh_offset + off);
	};

	const elf64_shdr *symtab = nullptr;
	for (const elf64_shdr &s : sh)
		if (s.sh_type == SHT_SYMTAB)
			symtab = &s;
	if (!symtab || symtab->sh_link >= sh.size())
		return fail(path, "no symbol table");

	/* File offset of a symbol's address; 0 when the symbol is missing or not in the file. */
	const elf64_shdr &strtab = sh[symtab->sh_link];
	auto file_offset = [&](const char *name) -> uint64_t {
		for (uint64_t off = 0; off + sizeof(elf64_sym) <= symtab->sh_size; off += sizeof(elf64_sym)) {
			elf64_sym sym;
			memcpy(&sym, img.data() + symtab->sh_offset + off, sizeof(sym));
			if (strcmp(name_of(sym.st_name, strtab), name))
				continue;
			if (sym.st_shndx == 0 || sym.st_shndx >= sh.size())
				return 0;
			const elf64_shdr &s = sh[sym.st_shndx];
			/* A table's end symbol may sit just past its section. */
			if (s.sh_type == SHT_NOBITS || sym.st_value < s.sh_addr || sym.st_value > s.sh_addr + s.sh_size)
				return 0;
			return s.sh_offset + (sym.st_value - s.sh_addr);
		}
		return 0;
	};

	uint64_t flag_off = file_offset("main_extable_sort_needed");
	uint64_t start_off = file_offset("__start___ex_table");
	uint64_t stop_off = file_offset("__stop___ex_table");
	if (!flag_off || flag_off + 4 > img.size())
		return fail(path, "no main_extable_sort_needed in the file");
	if (!start_off || !stop_off || stop_off < start_off)
		return fail(path, "no __start___ex_table/__stop___ex_table in the file");

	uint64_t size = stop_off - start_off;
	if (size % sizeof(struct exception_table_entry))
		return fail(path, "__ex_table size is not a whole number of entries");
	if (size) {
		/* Entries are self-relative: sorting the file's copy is sorting the image's. */
		auto *start = reinterpret_cast<exception_table_entry *>(img.data() + start_off);
		sort_extable(start, start + size / sizeof(struct exception_table_entry));
		if (fseek(f, (long)start_off, SEEK_SET) || fwrite(start, 1, size, f) != size)
			return fail(path, "cannot write the sorted table");
	}

	const uint32_t zero = 0;
	if (fseek(f, (long)flag_off, SEEK_SET) || fwrite(&zero, 1, sizeof(zero), f) != sizeof(zero) || fclose(f))
		return fail(path, "cannot clear main_extable_sort_needed");
	return 0;
}
