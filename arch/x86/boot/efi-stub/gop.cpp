// Graphics output: mode selection from "video=efifb:" and the frame-buffer
// description handed to the kernel image in screen_info.
#include "efistub.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses an unsigned number; base 0 picks hex after "0x", octal after "0".
bool parse_num(const char **s, unsigned base, uint32_t *out)
{
	const char *p = *s;
	if (base == 0) {
		if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
		    (is_digit(p[2]) || ((p[2] | 0x20) >= 'a' && (p[2] | 0x20) <= 'f'))) {
			base = 16;
			p += 2;
		} else if (p[0] == '0') {
			base = 8;
		} else {
			base = 10;
		}
	}
	uint64_t v = 0;
	const char *start = p;
	for (;; p++) {
		unsigned d;
		if (is_digit(*p))
			d = unsigned(*p - '0');
		else if ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'f')
			d = unsigned((*p | 0x20) - 'a' + 10);
		else
			break;
		if (d >= base)
			break;
		v = v * base + d;
	}
	if (p == start)
		return false;
	*s = p;
	*out = uint32_t(v);
	return true;
}

bool element_end(const char *p) { return *p == 0 || *p == ','; }

bool parse_res(const char **s, efifb_request *req)
{
	const char *p = *s;
	uint32_t w, h, depth = 0;
	int format = -1;

	if (!is_digit(*p) || !parse_num(&p, 10, &w) || *p++ != 'x' || !is_digit(*p) || !parse_num(&p, 10, &h))
		return false;
	if (*p == '-') {
		p++;
		if (stub_strstarts(p, "rgb")) {
			format = PIXEL_RGB_RESERVED_8BIT_PER_COLOR;
			p += 3;
		} else if (stub_strstarts(p, "bgr")) {
			format = PIXEL_BGR_RESERVED_8BIT_PER_COLOR;
			p += 3;
		} else if (is_digit(*p)) {
			parse_num(&p, 10, &depth);
		} else {
			return false;
		}
	}
	if (!element_end(p))
		return false;
	req->kind = EFIFB_RES;
	req->width = w;
	req->height = h;
	req->format = format;
	req->depth = depth;
	*s = p;
	return true;
}

} // namespace

void parse_efifb_option(const char *text)
{
	efifb_request *req = &stub_opts.gfx;
	const char *p = text;

	while (*p) {
		uint32_t mode;
		const char *q = p;
		if (stub_strstarts(q, "mode=") && (q += 5, parse_num(&q, 0, &mode)) && element_end(q)) {
			req->kind = EFIFB_MODE;
			req->mode = mode;
			p = q;
		} else if (parse_res(&p, req)) {
		} else if (stub_strstarts(p, "auto") && element_end(p + 4)) {
			req->kind = EFIFB_AUTO;
			p += 4;
		} else if (stub_strstarts(p, "list") && element_end(p + 4)) {
			req->kind = EFIFB_LIST;
			p += 4;
		} else {
			while (*p && *p != ',')
				p++;
		}
		if (*p == ',')
			p++;
	}
}

namespace {

void mask_bits(uint32_t mask, uint8_t *pos, uint8_t *size)
{
	if (!mask) {
		*pos = *size = 0;
		return;
	}
	*pos = uint8_t(__builtin_ctz(mask));
	*size = uint8_t(31 - __builtin_clz(mask) + 1 - *pos);
}

// Bits per pixel of a mode as mode selection compares it.
uint32_t mode_depth(const efi_graphics_output_mode_info_t *info)
{
	if (info->pixel_format != PIXEL_BIT_MASK)
		return 32;
	const efi_pixel_bitmask_t &m = info->pixel_information;
	uint32_t all = m.red_mask | m.green_mask | m.blue_mask | m.reserved_mask;
	if (!all)
		return 0;
	return uint32_t(31 - __builtin_clz(all) - __builtin_ctz(all) + 1);
}

uint32_t choose_mode_number(efi_graphics_output_protocol_t *gop)
{
	efi_graphics_output_protocol_mode_t *mode = gop->mode;
	efi_graphics_output_mode_info_t *info;
	uint64_t info_size;
	uint32_t cur = mode->mode;
	uint32_t want = stub_opts.gfx.mode;

	if (want == cur)
		return cur;
	if (want >= mode->max_mode) {
		efi_err("Requested mode is invalid\n");
		return cur;
	}
	if (gop->query_mode(gop, want, &info_size, &info) != EFI_SUCCESS) {
		efi_err("Couldn't get mode information\n");
		return cur;
	}
	uint32_t format = info->pixel_format;
	efi_bs()->free_pool(info);
	if (format >= PIXEL_BLT_ONLY) {
		efi_err("Invalid PixelFormat\n");
		return cur;
	}
	return want;
}

bool res_matches(const efi_graphics_output_mode_info_t *info)
{
	const efifb_request &r = stub_opts.gfx;
	return info->pixel_format < PIXEL_BLT_ONLY && info->horizontal_resolution == r.width &&
	       info->vertical_resolution == r.height && (r.format < 0 || uint32_t(r.format) == info->pixel_format) &&
	       (r.depth == 0 || r.depth == mode_depth(info));
}

uint32_t choose_mode_res(efi_graphics_output_protocol_t *gop)
{
	efi_graphics_output_protocol_mode_t *mode = gop->mode;
	uint32_t cur = mode->mode;

	if (res_matches(mode->info))
		return cur;
	for (uint32_t m = 0; m < mode->max_mode; m++) {
		efi_graphics_output_mode_info_t *info;
		uint64_t info_size;
		if (gop->query_mode(gop, m, &info_size, &info) != EFI_SUCCESS)
			continue;
		bool match = res_matches(info);
		efi_bs()->free_pool(info);
		if (match)
			return m;
	}
	return cur;
}

uint32_t choose_mode_auto(efi_graphics_output_protocol_t *gop)
{
	efi_graphics_output_protocol_mode_t *mode = gop->mode;
	uint32_t best = 0;
	uint64_t best_area = 0;
	uint32_t best_depth = 0;
	bool found = false;

	for (uint32_t m = 0; m < mode->max_mode; m++) {
		efi_graphics_output_mode_info_t *info;
		uint64_t info_size;
		if (gop->query_mode(gop, m, &info_size, &info) != EFI_SUCCESS)
			continue;
		if (info->pixel_format < PIXEL_BLT_ONLY) {
			uint64_t area = uint64_t(info->horizontal_resolution) * info->vertical_resolution;
			uint32_t depth = mode_depth(info);
			if (!found || area > best_area || (area == best_area && depth > best_depth)) {
				found = true;
				best = m;
				best_area = area;
				best_depth = depth;
			}
		}
		efi_bs()->free_pool(info);
	}
	return best;
}

void list_modes(efi_graphics_output_protocol_t *gop)
{
	efi_graphics_output_protocol_mode_t *mode = gop->mode;
	static const char formats[][4] = {"rgb", "bgr", "", "blt", "xxx"};

	stub_printk("Available graphics modes are 0-%u\n", mode->max_mode - 1);
	stub_puts("  * = current mode\n  - = unusable mode\n");
	for (uint32_t m = 0; m < mode->max_mode; m++) {
		efi_graphics_output_mode_info_t *info;
		uint64_t info_size;
		if (gop->query_mode(gop, m, &info_size, &info) != EFI_SUCCESS)
			continue;
		uint32_t pf = info->pixel_format;
		uint32_t idx = pf < PIXEL_FORMAT_MAX ? pf : PIXEL_FORMAT_MAX;
		stub_printk("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", m, m == mode->mode ? '*' : ' ',
			    pf >= PIXEL_BLT_ONLY ? '-' : ' ', info->horizontal_resolution,
			    info->vertical_resolution, formats[idx],
			    pf == PIXEL_BIT_MASK ? (unsigned char)mode_depth(info) : 0);
		efi_bs()->free_pool(info);
	}

	efi_input_key_t key;
	stub_printk("\nPress any key to continue (or wait 10 seconds)\n");
	efi_status_t status = wait_for_key_or_timeout(10000000, &key);
	if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
		efi_err("Unable to read key, continuing in 10 seconds\n");
		efi_bs()->stall(10000000);
	}
}

uint32_t choose_mode(efi_graphics_output_protocol_t *gop)
{
	switch (stub_opts.gfx.kind) {
	case EFIFB_MODE:
		return choose_mode_number(gop);
	case EFIFB_RES:
		return choose_mode_res(gop);
	case EFIFB_AUTO:
		return choose_mode_auto(gop);
	case EFIFB_LIST:
		list_modes(gop);
		return gop->mode->mode;
	default:
		return gop->mode->mode;
	}
}

void fill_screen_info(struct screen_info *si, efi_graphics_output_protocol_t *gop)
{
	efi_graphics_output_protocol_mode_t *mode = gop->mode;
	const efi_graphics_output_mode_info_t *info = mode->info;
	uint64_t base = mode->frame_buffer_base;

	si->orig_video_isVGA = VIDEO_TYPE_EFI;
	si->lfb_width = uint16_t(info->horizontal_resolution);
	si->lfb_height = uint16_t(info->vertical_resolution);
	si->lfb_base = uint32_t(base);
	si->ext_lfb_base = uint32_t(base >> 32);
	si->capabilities = 1; // 64-bit base field valid
	if (base >> 32)
		si->capabilities |= 2;
	si->pages = 1;

	switch (info->pixel_format) {
	case PIXEL_RGB_RESERVED_8BIT_PER_COLOR:
		si->red_size = 8, si->red_pos = 0;
		si->green_size = 8, si->green_pos = 8;
		si->blue_size = 8, si->blue_pos = 16;
		si->rsvd_size = 8, si->rsvd_pos = 24;
		si->lfb_depth = 32;
		si->lfb_linelength = uint16_t(info->pixels_per_scan_line * 4);
		break;
	case PIXEL_BGR_RESERVED_8BIT_PER_COLOR:
		si->red_size = 8, si->red_pos = 16;
		si->green_size = 8, si->green_pos = 8;
		si->blue_size = 8, si->blue_pos = 0;
		si->rsvd_size = 8, si->rsvd_pos = 24;
		si->lfb_depth = 32;
		si->lfb_linelength = uint16_t(info->pixels_per_scan_line * 4);
		break;
	default: {
		const efi_pixel_bitmask_t &m = info->pixel_information;
		mask_bits(m.red_mask, &si->red_pos, &si->red_size);
		mask_bits(m.green_mask, &si->green_pos, &si->green_size);
		mask_bits(m.blue_mask, &si->blue_pos, &si->blue_size);
		mask_bits(m.reserved_mask, &si->rsvd_pos, &si->rsvd_size);
		si->lfb_depth = uint16_t(si->red_size + si->green_size + si->blue_size + si->rsvd_size);
		si->lfb_linelength = uint16_t(info->pixels_per_scan_line * si->lfb_depth / 8);
		break;
	}
	}
	si->lfb_size = uint32_t(si->lfb_linelength) * si->lfb_height;
}

} // namespace

efi_status_t setup_graphics_output(struct screen_info *si)
{
	efi_boot_services_t *bs = efi_bs();
	const efi_guid_t gop_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
	const efi_guid_t conout_guid = EFI_CONSOLE_OUT_DEVICE_GUID;
	efi_handle_t *handles;
	uint64_t count;
	efi_status_t status;

	status = bs->locate_handle_buffer(EFI_LOCATE_BY_PROTOCOL, &gop_guid, nullptr, &count, &handles);
	if (status != EFI_SUCCESS)
		return status;

	efi_graphics_output_protocol_t *chosen = nullptr;
	for (uint64_t i = 0; i < count; i++) {
		efi_graphics_output_protocol_t *gop;
		void *dummy;
		if (bs->handle_protocol(handles[i], &gop_guid, reinterpret_cast<void **>(&gop)) != EFI_SUCCESS)
			continue;
		if (!gop->mode || !gop->mode->info || gop->mode->info->pixel_format >= PIXEL_BLT_ONLY)
			continue;
		if (bs->handle_protocol(handles[i], &conout_guid, &dummy) == EFI_SUCCESS) {
			chosen = gop;
			break;
		}
		if (!chosen)
			chosen = gop;
	}
	bs->free_pool(handles);
	if (!chosen)
		return EFI_NOT_FOUND;

	uint32_t mode = choose_mode(chosen);
	if (mode != chosen->mode->mode && chosen->set_mode(chosen, mode) != EFI_SUCCESS)
		efi_err("Failed to set requested mode\n");

	fill_screen_info(si, chosen);
	return EFI_SUCCESS;
}
