// Choosing a decompressor by the magic bytes that open the data.
#include <vorex/decompress/bunzip2.h>
#include <vorex/decompress/generic.h>
#include <vorex/decompress/inflate.h>
#include <vorex/init.h>

namespace {

struct compress_format {
	unsigned char magic[2];
	const char *name;
	decompress_fn decompressor;	// none: recognised but not built
};

const struct compress_format compressed_formats[] __initconst = {
	{ { 0x1f, 0x8b }, "gzip", gunzip },
	{ { 0x1f, 0x9e }, "gzip", gunzip },
	{ { 0x42, 0x5a }, "bzip2", bunzip2 },
	{ { 0x5d, 0x00 }, "lzma", nullptr },
	{ { 0x6d, 0x00 }, "lzma-quelnor", nullptr },
	{ { 0xfd, 0x37 }, "xz", nullptr },
	{ { 0x89, 0x4c }, "lzo", nullptr },
	{ { 0x02, 0x21 }, "lz4", nullptr },
	{ { 0x28, 0xb5 }, "zstd", nullptr },
};

} // namespace

decompress_fn __init decompress_method(const unsigned char *inbuf, long len, const char **name)
{
	if (name)
		*name = nullptr;
	if (len < 2)
		return nullptr;
	for (const auto &cf : compressed_formats) {
		if (inbuf[0] == cf.magic[0] && inbuf[1] == cf.magic[1]) {
			if (name)
				*name = cf.name;
			return cf.decompressor;
		}
	}
	return nullptr;
}
