/*
 * Host tool: lays out bootimage from the real-mode setup and the
 * protected-mode image, and fills the header fields that depend on the
 * linked result.
 *   build <setup.bin> <protected-mode image .bin> <its nm symbol list> <out>
 *
 * File: setup padded to 0x4000 bytes, then the protected-mode image whose
 * initialised data section (.data) starts on a page and is padded to the
 * 0x200 file alignment. For the EFI loader RVA = file offset.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

static const uint32_t SETUP_SIZE = 0x4000;
static const uint32_t SECT_ALIGN = 0x1000;
static const uint32_t FILE_ALIGN = 0x200;

static std::vector<uint8_t> slurp(const char *path)
{
	FILE *f = fopen(path, "rb");
	if (!f) {
		perror(path);
		exit(1);
	}
	std::vector<uint8_t> d;
	uint8_t buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		d.insert(d.end(), buf, buf + n);
	fclose(f);
	return d;
}

static void put16(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
	b[off] = v & 0xff;
	b[off + 1] = (v >> 8) & 0xff;
}

static void put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[off + i] = (v >> (8 * i)) & 0xff;
}

static uint32_t get32(const std::vector<uint8_t> &b, size_t off)
{
	return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}

static uint64_t round_up(uint64_t v, uint64_t a)
{
	return (v + a - 1) / a * a;
}

[[noreturn]] static void die(const char *m, const char *what = "")
{
	fprintf(stderr, "build: %s%s\n", m, what);
	exit(1);
}

int main(int argc, char **argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: %s setup.bin image.bin image.sym bootimage\n", argv[0]);
		return 1;
	}
	std::vector<uint8_t> setup = slurp(argv[1]);
	std::vector<uint8_t> image = slurp(argv[2]);

	std::map<std::string, uint64_t> sym;
	{
		FILE *f = fopen(argv[3], "r");
		if (!f) {
			perror(argv[3]);
			return 1;
		}
		char line[512], type[8], name[400];
		unsigned long long v;
		while (fgets(line, sizeof(line), f))
			if (sscanf(line, "%llx %7s %399s", &v, type, name) == 3)
				sym[name] = v;
		fclose(f);
	}
	auto need = [&](const char *n) {
		auto it = sym.find(n);
		if (it == sym.end())
			die("symbol missing in the protected-mode image: ", n);
		return it->second;
	};
	auto opt = [&](const char *n) -> uint64_t {
		auto it = sym.find(n);
		return it == sym.end() ? 0 : it->second;
	};

	if (setup.size() > SETUP_SIZE)
		die("setup is larger than 0x4000 bytes");
	setup.resize(SETUP_SIZE, 0);
	if (setup[0x1f1] != SETUP_SIZE / 512 - 1 || get32(setup, 0x202) != 0x53726448)
		die("setup header not found at 0x1f1");

	uint64_t data_start = need("z_data_start");
	uint64_t file_size = need("z_file_size");
	uint64_t extent = need("z_image_extent");
	uint64_t payload = need("input_data");
	uint64_t payload_end = need("input_data_end");
	uint64_t kinfo = need("kernel_info");
	uint64_t output_len = 0, kernel_total = 0;
	uint64_t pe_entry = opt("efi_pe_entry");
	uint64_t handover = opt("efi64_stub_entry");

	if (data_start % SECT_ALIGN || file_size % FILE_ALIGN)
		die("protected-mode image sections are not aligned");
	if (image.size() > file_size)
		die("protected-mode image larger than its file part");
	image.resize(file_size, 0);

	/* Sizes of the kernel image the payload unpacks to, from its trailer. */
	{
		uint64_t len = payload_end - payload;
		if (len < 4 || payload_end > image.size())
			die("payload not found in the protected-mode image");
		output_len = get32(image, payload_end - 4);
		uint64_t ks = need("kernel_total_size");
		kernel_total = get32(image, ks);
	}

	/*
	 * init_size: the unpacked kernel image (2 MiB rounded) plus the whole
	 * image extent, so the relocated copy at the top of the window never
	 * overlaps the output being written.
	 */
	uint64_t needed = round_up(output_len > kernel_total ? output_len : kernel_total, 0x200000);
	uint64_t init_size = round_up(needed + extent, SECT_ALIGN);

	std::vector<uint8_t> &h = setup;
	uint32_t syssize = round_up(file_size, 16) / 16;
	put32(h, 0x1f4, syssize);
	put32(h, 0x248, payload);
	put32(h, 0x24c, payload_end - payload);
	put32(h, 0x260, init_size);
	put32(h, 0x268, kinfo);
	if (handover) {
		put32(h, 0x264, handover - 0x200);
	} else {
		put32(h, 0x264, 0);
		put16(h, 0x236, (h[0x236] | h[0x237] << 8) & ~0x08u);	/* no EFI hand-over entry */
	}

	/* PE/COFF: optional header at 0x58, section table at 0xf8. */
	uint32_t text_size = data_start;		/* .text: image offset 0 up to .data */
	uint32_t data_vsize = round_up(extent - data_start, SECT_ALIGN);
	uint32_t data_fsize = file_size - data_start;
	put32(h, 0x58 + 4, text_size);				/* SizeOfCode */
	put32(h, 0x58 + 8, data_vsize);				/* SizeOfInitializedData */
	put32(h, 0x58 + 16, pe_entry ? SETUP_SIZE + pe_entry : 0);	/* AddressOfEntryPoint */
	put32(h, 0x58 + 56, SETUP_SIZE + data_start + data_vsize);	/* SizeOfImage */
	size_t text_sec = 0xf8 + 40, data_sec = 0xf8 + 80;
	put32(h, text_sec + 8, text_size);			/* VirtualSize */
	put32(h, text_sec + 16, text_size);			/* SizeOfRawData */
	put32(h, data_sec + 8, data_vsize);
	put32(h, data_sec + 12, SETUP_SIZE + data_start);
	put32(h, data_sec + 16, data_fsize);
	put32(h, data_sec + 20, SETUP_SIZE + data_start);

	FILE *out = fopen(argv[4], "wb");
	if (!out) {
		perror(argv[4]);
		return 1;
	}
	if (fwrite(setup.data(), 1, setup.size(), out) != setup.size() ||
	    fwrite(image.data(), 1, image.size(), out) != image.size() || fclose(out)) {
		perror(argv[4]);
		return 1;
	}
	printf("bootimage: setup 0x%x, protected-mode image 0x%llx, init_size 0x%llx\n", SETUP_SIZE,
	       (unsigned long long)image.size(), (unsigned long long)init_size);
	return 0;
}
