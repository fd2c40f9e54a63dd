// The command line: the image's UTF-16 load options converted to UTF-8,
// and the stub's own options read from it.
#include "efistub.h"

#include <vorex/cmdline.h>

constexpr uint32_t COMMAND_LINE_MAX = 2048;

static bool is_space(unsigned c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Some firmware passes a whole EFI_LOAD_OPTION (attributes, file-path list
// length, description, device paths, optional data) instead of the optional
// data alone. Returns the optional data's offset when it is such a structure.
static bool load_option_descriptor(const uint8_t *p, uint32_t size, uint32_t *optional)
{
	if (size < 6)
		return false;
	uint32_t attributes = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
	uint32_t list_len = p[4] | p[5] << 8;
	if (attributes & ~0x1f09u)
		return false;

	uint32_t off = 6;
	for (;;) {
		if (off + 2 > size)
			return false;
		uint16_t c = uint16_t(p[off] | p[off + 1] << 8);
		off += 2;
		if (!c)
			break;
	}

	uint32_t list_end = off + list_len;
	if (list_end > size)
		return false;
	while (off < list_end) {
		if (off + 4 > list_end)
			return false;
		uint8_t type = p[off], sub = p[off + 1];
		uint32_t len = p[off + 2] | p[off + 3] << 8;
		if (len < 4 || off + len > list_end)
			return false;
		off += len;
		if (type == EFI_DEV_END_PATH && sub == EFI_DEV_END_ENTIRE)
			break;
	}
	if (off != list_end)
		return false;
	// The last node must have been the end of the entire path.
	const uint8_t *last = p + list_end - 4;
	if (list_len < 4 || last[0] != EFI_DEV_END_PATH || last[1] != EFI_DEV_END_ENTIRE)
		return false;
	*optional = list_end;
	return true;
}

void efi_apply_loadoptions_quirk(const void **options, uint32_t *size)
{
	uint32_t optional;

	if (!*options || !load_option_descriptor(static_cast<const uint8_t *>(*options), *size, &optional))
		return;
	if (!efistub.warned_load_option_quirk) {
		efistub.warned_load_option_quirk = true;
		efi_warn("[Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\n");
		efi_warn("[Firmware Bug]: Using OptionalData as a workaround\n");
	}
	*options = static_cast<const uint8_t *>(*options) + optional;
	*size -= optional;
}

char *convert_load_options(efi_loaded_image_t *image)
{
	const void *raw = image->load_options;
	uint32_t size = image->load_options_size;

	if (size > 0)
		measure_into_tpm(uintptr_t(raw), size, EFISTUB_EVT_LOAD_OPTIONS);
	efi_apply_loadoptions_quirk(&raw, &size);

	const efi_char16_t *s = static_cast<const efi_char16_t *>(raw);
	uint32_t units = s ? size / 2 : 0;
	int count = 0, safe_len = 0;
	bool in_quote = false;

	while (units > 0 && count < int(COMMAND_LINE_MAX)) {
		efi_char16_t c = *s++;
		units--;
		if (c == 0 || c == u'\n')
			break;
		if (c == u'"')
			in_quote = !in_quote;
		else if (!in_quote && c < 0x80 && is_space(c))
			safe_len = count;

		if (c < 0x80) {
			count += 1;
		} else if (c < 0x800) {
			count += 2;
		} else if (c >= 0xd800 && c <= 0xdbff) {
			if (units == 0)
				break; // unpaired high surrogate at the end: dropped
			if (*s >= 0xdc00 && *s <= 0xdfff) {
				s++;
				units--;
				count += 4;
			} else {
				count += 3;
			}
		} else {
			count += 3;
		}
	}

	if (count >= int(COMMAND_LINE_MAX)) {
		count = safe_len;
		efi_err("Command line is too long: truncated to %d bytes\n", count);
	}

	char *cmdline;
	if (efi_bs()->allocate_pool(EfiLoaderData, uint64_t(count) + 1, reinterpret_cast<void **>(&cmdline)) != EFI_SUCCESS)
		return nullptr;
	stub_snprintf(cmdline, size_t(count) + 1, "%.*ls", count, static_cast<const efi_char16_t *>(raw));
	return cmdline;
}

efi_status_t parse_stub_options(const char *cmdline)
{
	if (!cmdline)
		return EFI_SUCCESS;

	char *buf;
	efi_status_t status = efi_bs()->allocate_pool(EfiLoaderData, COMMAND_LINE_MAX, reinterpret_cast<void **>(&buf));
	if (status != EFI_SUCCESS)
		return status;
	size_t n = 0;
	while (n < COMMAND_LINE_MAX - 1 && cmdline[n]) {
		buf[n] = cmdline[n];
		n++;
	}
	buf[n] = 0;

	char *str = buf;
	while (is_space(static_cast<unsigned char>(*str)))
		str++;
	while (*str) {
		char *param, *val;
		str = next_arg(str, &param, &val);
		if (!val && stub_streq(param, "--"))
			break;

		if (stub_streq(param, "quiet")) {
			stub_opts.log_level = 4;
		} else if (stub_streq(param, "noinitrd")) {
			stub_opts.skip_initrd = true;
		} else if (stub_streq(param, "no5lvl")) {
			stub_opts.no_5lvl = true;
		} else if (stub_streq(param, "mem_encrypt") && val) {
			if (parse_option_str(val, "on"))
				stub_opts.mem_encrypt = 1;
			else if (parse_option_str(val, "off"))
				stub_opts.mem_encrypt = -1;
		} else if (stub_streq(param, "efi") && val) {
			stub_opts.no_chunk = parse_option_str(val, "nochunk");
			if (parse_option_str(val, "disable_early_pci_dma"))
				stub_opts.disable_pci_dma = true;
			if (parse_option_str(val, "no_disable_early_pci_dma"))
				stub_opts.disable_pci_dma = false;
			if (parse_option_str(val, "debug"))
				stub_opts.log_level = 10;
		} else if (stub_streq(param, "video") && val && stub_strstarts(val, "efifb:")) {
			parse_efifb_option(val + 6);
		}
	}
	efi_bs()->free_pool(buf);
	return EFI_SUCCESS;
}
