/*
 * Video-mode selection of the setup code: records the BIOS text mode, probes
 * the VGA/EGA/CGA, VESA and (on request) BIOS mode lists, offers a menu and
 * sets the chosen mode, restoring the screen contents for text modes.
 */
#include "boot.h"

#define NORMAL_VGA	0xffff
#define EXTENDED_VGA	0xfffe
#define ASK_VGA		0xfffd
#define VIDEO_FIRST_VGA	0x0f00
#define VIDEO_80x25	0x0f00
#define VIDEO_8POINT	0x0f01
#define VIDEO_80x43	0x0f02
#define VIDEO_80x28	0x0f03
#define VIDEO_CURRENT_MODE 0x0f04
#define VIDEO_80x30	0x0f05
#define VIDEO_80x34	0x0f06
#define VIDEO_80x60	0x0f07
#define VIDEO_RECALC	0x8000
#define VIDEO_FIRST_VESA 0x0200
#define VIDEO_FIRST_BIOS 0x0100
#define SCAN_REQUEST	0x1ccb7		/* "scan" read as a number */

enum { ADAPTER_CGA, ADAPTER_EGA, ADAPTER_VGA };

struct mode_info {
	u16 mode;
	u16 x, y;
	u16 depth;
};

struct card_info {
	const char *card_name;
	int (*set_mode)(struct mode_info *mode);
	int (*probe)(void);
	struct mode_info *modes;
	int nmodes;
	bool unsafe;		/* probed only on request */
	u16 xmode_first;	/* unlisted modes the card may still set */
	u16 xmode_n;
};

static int adapter;
static u16 video_segment;
static bool graphic_mode;
static bool do_restore;
static int force_x, force_y;

/* ---- BIOS data and mode parameters ---- */

static void store_cursor_position(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x03;
	call_bios_interrupt(0x10, &ireg, &oreg);
	boot_params.screen_info.orig_x = oreg.dl;
	boot_params.screen_info.orig_y = oreg.dh;
	if (oreg.ch & 0x20)
		boot_params.screen_info.flags |= VIDEO_FLAGS_NOCURSOR;
	if ((oreg.ch & 0x1f) > (oreg.cl & 0x1f))
		boot_params.screen_info.flags |= VIDEO_FLAGS_NOCURSOR;
}

static void store_video_mode(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x0f;
	call_bios_interrupt(0x10, &ireg, &oreg);
	boot_params.screen_info.orig_video_mode = oreg.al & 0x7f;
	boot_params.screen_info.orig_video_page = oreg.bh;
}

static void store_mode_params(void)
{
	u16 font_size, x, y;

	if (graphic_mode)
		return;
	store_cursor_position();
	store_video_mode();
	video_segment = boot_params.screen_info.orig_video_mode == 0x07 ? 0xb000 : 0xb800;

	set_fs(0);
	font_size = rdfs16(0x485);
	boot_params.screen_info.orig_video_points = font_size;
	x = rdfs16(0x44a);
	y = adapter == ADAPTER_CGA ? 25 : rdfs8(0x484) + 1;
	if (force_x)
		x = force_x;
	if (force_y)
		y = force_y;
	boot_params.screen_info.orig_video_cols = x;
	boot_params.screen_info.orig_video_lines = y;
}

static struct saved_screen {
	int x, y;
	int curx, cury;
	u16 *data;
} saved;

static void save_screen(void)
{
	saved.x = boot_params.screen_info.orig_video_cols;
	saved.y = boot_params.screen_info.orig_video_lines;
	saved.curx = boot_params.screen_info.orig_x;
	saved.cury = boot_params.screen_info.orig_y;
	if (!heap_free(saved.x * saved.y * sizeof(u16) + 512))
		return;
	saved.data = GET_HEAP(u16, saved.x * saved.y);
	set_fs(video_segment);
	for (int i = 0; i < saved.x * saved.y; i++)
		saved.data[i] = rdfs16(i * 2);
}

static void restore_screen(void)
{
	int xs = boot_params.screen_info.orig_video_cols;
	int ys = boot_params.screen_info.orig_video_lines;
	int y;
	addr_t dst = 0;
	u16 *src = saved.data;
	struct bios_register_block ireg;

	if (graphic_mode || !src)
		return;
	set_gs(video_segment);
	for (y = 0; y < ys; y++) {
		int npad;
		if (y < saved.y) {
			int copy = xs < saved.x ? xs : saved.x;
			for (int i = 0; i < copy; i++)
				wrgs16(src[i], dst + i * 2);
			dst += copy * 2;
			npad = xs - copy;
		} else {
			npad = xs;
		}
		for (int i = 0; i < npad; i++)
			wrgs16(0x0720, dst + i * 2);
		dst += npad * 2;
		src += saved.x;
	}

	if (saved.curx >= xs)
		saved.curx = xs - 1;
	if (saved.cury >= ys)
		saved.cury = ys - 1;
	initregs(&ireg);
	ireg.ah = 0x02;
	ireg.dh = saved.cury;
	ireg.dl = saved.curx;
	call_bios_interrupt(0x10, &ireg, nullptr);
	store_cursor_position();
}

/* ---- VGA register access ---- */

static u16 vga_crtc(void)
{
	return (inb(0x3cc) & 1) ? 0x3d4 : 0x3b4;
}

static void out_idx(u8 v, u16 port, u8 index)
{
	outw(index + (v << 8), port);
}

static u8 in_idx(u16 port, u8 index)
{
	outb(index, port);
	return inb(port + 1);
}

static void vga_set_8font(void)
{
	struct bios_register_block ireg;

	initregs(&ireg);
	ireg.ax = 0x1112;	/* 8x8 ROM font */
	call_bios_interrupt(0x10, &ireg, nullptr);
	ireg.ax = 0x1200;	/* alternate print screen */
	ireg.bl = 0x20;
	call_bios_interrupt(0x10, &ireg, nullptr);
	ireg.ax = 0x1201;	/* cursor emulation off */
	ireg.bl = 0x34;
	call_bios_interrupt(0x10, &ireg, nullptr);
	ireg.ax = 0x0100;
	ireg.cx = 0x0607;	/* cursor on scan lines 6-7 */
	call_bios_interrupt(0x10, &ireg, nullptr);
}

static void vga_set_14font(void)
{
	struct bios_register_block ireg;

	initregs(&ireg);
	ireg.ax = 0x1111;	/* 8x14 ROM font */
	call_bios_interrupt(0x10, &ireg, nullptr);
	ireg.ax = 0x1201;
	ireg.bl = 0x34;
	call_bios_interrupt(0x10, &ireg, nullptr);
	ireg.ax = 0x0100;
	ireg.cx = 0x0b0c;	/* cursor on scan lines 11-12 */
	call_bios_interrupt(0x10, &ireg, nullptr);
}

static void vga_set_80x43(void)
{
	struct bios_register_block ireg;

	initregs(&ireg);
	ireg.ax = 0x1201;	/* 350 scan lines */
	ireg.bl = 0x30;
	call_bios_interrupt(0x10, &ireg, nullptr);
	ireg.ax = 0x0003;
	call_bios_interrupt(0x10, &ireg, nullptr);
	vga_set_8font();
}

static void vga_set_480_scanlines(void)
{
	u16 crtc = vga_crtc();
	u8 csel;

	out_idx(0x0c, crtc, 0x11);	/* also unlocks registers 0-7 */
	out_idx(0x0b, crtc, 0x06);
	out_idx(0x3e, crtc, 0x07);
	out_idx(0xea, crtc, 0x10);
	out_idx(0xdf, crtc, 0x12);
	out_idx(0xe7, crtc, 0x15);
	out_idx(0x04, crtc, 0x16);
	csel = inb(0x3cc);
	csel &= 0x0d;
	csel |= 0xe2;
	outb(csel, 0x3c2);
}

static void vga_set_vertical_end(int lines)
{
	u16 crtc = vga_crtc();
	int end = lines - 1;
	u8 ovfw = 0x3c | ((end >> (8 - 1)) & 0x02) | ((end >> (9 - 6)) & 0x40);

	out_idx(ovfw, crtc, 0x07);
	out_idx(end, crtc, 0x12);
}

static struct mode_info cga_modes[] = { { VIDEO_80x25, 80, 25, 0 } };
static struct mode_info ega_modes[] = { { VIDEO_80x25, 80, 25, 0 }, { VIDEO_8POINT, 80, 43, 0 } };
static struct mode_info vga_modes[] = {
	{ VIDEO_80x25, 80, 25, 0 }, { VIDEO_8POINT, 80, 50, 0 }, { VIDEO_80x43, 80, 43, 0 },
	{ VIDEO_80x28, 80, 28, 0 }, { VIDEO_80x30, 80, 30, 0 }, { VIDEO_80x34, 80, 34, 0 },
	{ VIDEO_80x60, 80, 60, 0 },
};

static int vga_set_mode(struct mode_info *mode);
static int vga_probe(void);
static int vesa_set_mode(struct mode_info *mode);
static int vesa_probe(void);
static int bios_set_mode(struct mode_info *mode);
static int bios_probe(void);

static struct card_info video_cards[] = {
	{ "VGA", vga_set_mode, vga_probe, nullptr, 0, false, 0, 0 },
	{ "VESA", vesa_set_mode, vesa_probe, nullptr, 0, false, VIDEO_FIRST_VESA, 0x200 },
	{ "BIOS", bios_set_mode, bios_probe, nullptr, 0, true, VIDEO_FIRST_BIOS, 0x80 },
};

static int vga_set_basic_mode(void)
{
	struct bios_register_block ireg, oreg;
	u8 mode;

	initregs(&ireg);
	ireg.ax = 0x0f00;
	call_bios_interrupt(0x10, &ireg, &oreg);
	mode = oreg.al == 7 ? 7 : 3;
	ireg.ax = mode;		/* AH = 0: set mode */
	call_bios_interrupt(0x10, &ireg, nullptr);
	do_restore = true;
	return mode;
}

static int vga_set_mode(struct mode_info *mode)
{
	vga_set_basic_mode();
	force_x = mode->x;
	force_y = mode->y;

	switch (mode->mode) {
	case VIDEO_80x25:
		break;
	case VIDEO_8POINT:
		vga_set_8font();
		break;
	case VIDEO_80x43:
		vga_set_80x43();
		break;
	case VIDEO_80x28:
		vga_set_14font();
		break;
	case VIDEO_80x30:
		vga_set_480_scanlines();
		vga_set_vertical_end(480);
		break;
	case VIDEO_80x34:
		vga_set_480_scanlines();
		vga_set_14font();
		vga_set_vertical_end(476);
		break;
	case VIDEO_80x60:
		vga_set_480_scanlines();
		vga_set_8font();
		vga_set_vertical_end(480);
		break;
	}
	return 0;
}

static int vga_probe(void)
{
	static const char *const card_name[] = { "CGA/MDA/HGC", "EGA", "VGA" };
	static struct mode_info *const mode_lists[] = { cga_modes, ega_modes, vga_modes };
	static const int mode_count[] = { ARRAY_SIZE(cga_modes), ARRAY_SIZE(ega_modes),
					  ARRAY_SIZE(vga_modes) };
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ax = 0x1200;
	ireg.bl = 0x10;		/* check EGA/VGA */
	call_bios_interrupt(0x10, &ireg, &oreg);
	boot_params.screen_info.orig_video_ega_bx = oreg.bx;

	if (oreg.bl == 0x10) {
		adapter = ADAPTER_CGA;
	} else {
		ireg.ax = 0x1a00;
		call_bios_interrupt(0x10, &ireg, &oreg);
		if (oreg.al == 0x1a) {
			adapter = ADAPTER_VGA;
			boot_params.screen_info.orig_video_isVGA = 1;
		} else {
			adapter = ADAPTER_EGA;
		}
	}
	video_cards[0].card_name = card_name[adapter];
	video_cards[0].modes = mode_lists[adapter];
	return mode_count[adapter];
}

/* ---- VESA ---- */

struct vesa_general_info {
	u32 signature;
	u16 version;
	u32 vendor_string;
	u32 capabilities;
	u16 video_mode_off, video_mode_seg;
	u16 total_memory;
	u8 reserved[236];
} __attribute__((packed));

struct vesa_mode_info {
	u16 mode_attr;
	u8 win_attr[2];
	u16 win_grain, win_size, win_seg[2];
	u32 win_scheme;
	u16 logical_scan;
	u16 h_res, v_res;
	u8 char_width, char_height, memory_planes, bpp, banks, memory_layout, bank_size;
	u8 image_planes, page_function;
	u8 rmask, rpos, gmask, gpos, bmask, bpos, resv_mask, resv_pos, dcm_info;
	u32 lfb_ptr;
	u32 offscreen_ptr;
	u16 offscreen_size;
	u8 reserved[206];
} __attribute__((packed));

static struct vesa_general_info vginfo;
static struct vesa_mode_info vminfo;

static bool vesa_mode_info(u16 mode)
{
	struct bios_register_block ireg, oreg;

	memset(&vminfo, 0, sizeof(vminfo));
	initregs(&ireg);
	ireg.ax = 0x4f01;
	ireg.cx = mode;
	ireg.di = (size_t)&vminfo;
	call_bios_interrupt(0x10, &ireg, &oreg);
	return oreg.ax == 0x004f;
}

static int vesa_probe(void)
{
	struct bios_register_block ireg, oreg;
	struct mode_info *mi;
	u16 mode;
	addr_t mode_ptr;
	int nmodes = 0;

	video_cards[1].modes = GET_HEAP(struct mode_info, 0);
	initregs(&ireg);
	ireg.ax = 0x4f00;
	ireg.di = (size_t)&vginfo;
	call_bios_interrupt(0x10, &ireg, &oreg);
	if (oreg.ax != 0x004f || vginfo.signature != 0x41534556 /* "VESA" */ ||
	    vginfo.version < 0x0102)
		return 0;

	set_fs(vginfo.video_mode_seg);
	mode_ptr = vginfo.video_mode_off;
	while ((mode = rdfs16(mode_ptr)) != 0xffff) {
		mode_ptr += 2;
		if (!heap_free(sizeof(struct mode_info)))
			break;
		if (mode & ~0x1ff)
			continue;
		if (!vesa_mode_info(mode)) {
			set_fs(vginfo.video_mode_seg);
			continue;
		}
		set_fs(vginfo.video_mode_seg);
		if ((vminfo.mode_attr & 0x15) == 0x05) {
			mi = GET_HEAP(struct mode_info, 1);
			mi->mode = mode + VIDEO_FIRST_VESA;
			mi->depth = 0;
			mi->x = vminfo.h_res;
			mi->y = vminfo.v_res;
			nmodes++;
		} else if ((vminfo.mode_attr & 0x99) == 0x99 &&
			   (vminfo.memory_layout == 4 || vminfo.memory_layout == 6) &&
			   vminfo.memory_planes == 1) {
			mi = GET_HEAP(struct mode_info, 1);
			mi->mode = mode + VIDEO_FIRST_VESA;
			mi->depth = vminfo.bpp;
			mi->x = vminfo.h_res;
			mi->y = vminfo.v_res;
			nmodes++;
		}
	}
	return nmodes;
}

static void vesa_dac_set_8bits(void)
{
	struct bios_register_block ireg, oreg;
	u8 dac_size = 6;

	if (vginfo.capabilities & 1) {
		initregs(&ireg);
		ireg.ax = 0x4f08;
		ireg.bh = 0x08;
		call_bios_interrupt(0x10, &ireg, &oreg);
		if (oreg.ax == 0x004f)
			dac_size = oreg.bh;
	}
	boot_params.screen_info.red_size = dac_size;
	boot_params.screen_info.green_size = dac_size;
	boot_params.screen_info.blue_size = dac_size;
	boot_params.screen_info.rsvd_size = dac_size;
	boot_params.screen_info.red_pos = 0;
	boot_params.screen_info.green_pos = 0;
	boot_params.screen_info.blue_pos = 0;
	boot_params.screen_info.rsvd_pos = 0;
}

static void vesa_store_pm_info(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ax = 0x4f0a;
	call_bios_interrupt(0x10, &ireg, &oreg);
	if (oreg.ax != 0x004f)
		return;
	boot_params.screen_info.vesapm_seg = oreg.es;
	boot_params.screen_info.vesapm_off = oreg.di;
}

static void vesa_store_mode_params_graphics(void)
{
	struct screen_info *si = &boot_params.screen_info;

	si->orig_video_isVGA = VIDEO_TYPE_VLFB;
	si->vesa_attributes = vminfo.mode_attr;
	si->lfb_linelength = vminfo.logical_scan;
	si->lfb_width = vminfo.h_res;
	si->lfb_height = vminfo.v_res;
	si->lfb_depth = vminfo.bpp;
	si->pages = vminfo.image_planes;
	si->lfb_base = vminfo.lfb_ptr;
	memcpy(&si->red_size, &vminfo.rmask, 8);
	si->lfb_size = vginfo.total_memory;
	if (vminfo.bpp <= 8)
		vesa_dac_set_8bits();
	vesa_store_pm_info();
}

static int vesa_set_mode(struct mode_info *mode)
{
	struct bios_register_block ireg, oreg;
	bool is_graphic;
	u16 vesa_mode = mode->mode - VIDEO_FIRST_VESA;

	if (!vesa_mode_info(vesa_mode))
		return -1;
	if ((vminfo.mode_attr & 0x15) == 0x05) {
		is_graphic = false;
	} else if ((vminfo.mode_attr & 0x99) == 0x99) {
		is_graphic = true;
		vesa_mode |= 0x4000;	/* linear frame buffer */
	} else {
		return -1;
	}

	initregs(&ireg);
	ireg.ax = 0x4f02;
	ireg.bx = vesa_mode;
	call_bios_interrupt(0x10, &ireg, &oreg);
	if (oreg.ax != 0x004f)
		return -1;

	graphic_mode = is_graphic;
	if (!is_graphic) {
		force_x = mode->x = vminfo.h_res;
		force_y = mode->y = vminfo.v_res;
		do_restore = true;
	} else {
		vesa_store_mode_params_graphics();
	}
	return 0;
}

/* ---- BIOS modes ---- */

static u8 bios_get_mode(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x0f;
	call_bios_interrupt(0x10, &ireg, &oreg);
	return oreg.al & 0x7f;
}

static void bios_raw_set_mode(u8 mode)
{
	struct bios_register_block ireg;

	initregs(&ireg);
	ireg.al = mode;		/* AH = 0 */
	call_bios_interrupt(0x10, &ireg, nullptr);
}

static int bios_set_mode(struct mode_info *mi)
{
	u8 new_mode = mi->mode - VIDEO_FIRST_BIOS;
	u8 old = bios_get_mode();

	bios_raw_set_mode(new_mode);
	if (bios_get_mode() == new_mode)
		return 0;
	bios_raw_set_mode(old);
	return -1;
}

static bool mode_listed(u16 mode)
{
	for (const card_info &c : video_cards)
		for (int i = 0; i < c.nmodes; i++)
			if (c.modes[i].mode == mode)
				return true;
	return false;
}

static int bios_probe(void)
{
	u8 saved_mode;
	int nmodes = 0;
	struct mode_info *mi;

	if (adapter != ADAPTER_EGA && adapter != ADAPTER_VGA)
		return 0;
	set_fs(0);
	video_cards[2].modes = GET_HEAP(struct mode_info, 0);
	saved_mode = bios_get_mode();

	for (u8 mode = 0x14; mode <= 0x7f; mode++) {
		u16 crtc;
		if (!heap_free(sizeof(struct mode_info)))
			break;
		if (mode_listed(mode + VIDEO_FIRST_BIOS))
			continue;
		bios_raw_set_mode(mode);
		if (bios_get_mode() != mode)
			continue;
		/* A text mode: attribute and graphics controllers in text mode, cursor at 0. */
		inb(0x3da);
		outb(0x10, 0x3c0);
		if (inb(0x3c1) & 1) {
			outb(0x20, 0x3c0);
			continue;
		}
		outb(0x20, 0x3c0);
		outb(0x06, 0x3ce);
		if (inb(0x3cf) & 1)
			continue;
		crtc = vga_crtc();
		if (in_idx(crtc, 0x0f) != 0)
			continue;
		mi = GET_HEAP(struct mode_info, 1);
		mi->mode = VIDEO_FIRST_BIOS + mode;
		mi->depth = 0;
		mi->x = rdfs16(0x44a);
		mi->y = rdfs8(0x484) + 1;
		nmodes++;
	}
	bios_raw_set_mode(saved_mode);
	return nmodes;
}

/* ---- Card list, mode setting and menu ---- */

static void probe_cards(bool unsafe)
{
	for (card_info &c : video_cards)
		if (c.unsafe == unsafe) {
			/* A rescan rebuilds the card's list: its old entries are not "listed". */
			c.nmodes = 0;
			c.nmodes = c.probe ? c.probe() : 0;
		}
}

static int raw_set_mode(u16 mode, u16 *real_mode)
{
	int nmode = 0;

	for (card_info &c : video_cards) {
		for (int i = 0; i < c.nmodes; i++) {
			struct mode_info *mi = &c.modes[i];
			bool visible = mi->x && mi->y;
			if ((mode == nmode && visible) || mode == mi->mode ||
			    mode == (mi->y << 8) + mi->x) {
				*real_mode = mi->mode;
				return c.set_mode(mi);
			}
			if (visible)
				nmode++;
		}
	}
	for (card_info &c : video_cards) {
		if (mode >= c.xmode_first && mode < c.xmode_first + c.xmode_n) {
			struct mode_info mi;
			*real_mode = mode;
			mi.mode = mode;
			mi.x = mi.y = 0;
			mi.depth = 0;
			return c.set_mode(&mi);
		}
	}
	return -1;
}

static void vga_recalc_vertical(void)
{
	unsigned rows, font_size;
	u16 crtc;
	u8 pt, ov;

	set_fs(0);
	font_size = rdfs8(0x485);
	rows = force_y ? (unsigned)force_y : rdfs8(0x484) + 1u;
	rows = rows * font_size - 1;
	crtc = vga_crtc();
	pt = in_idx(crtc, 0x11);
	pt &= ~0x80;
	out_idx(pt, crtc, 0x11);
	out_idx((u8)rows, crtc, 0x12);
	ov = in_idx(crtc, 0x07);
	ov &= 0xbd;
	ov |= (rows >> (8 - 1)) & 0x02;
	ov |= (rows >> (9 - 6)) & 0x40;
	out_idx(ov, crtc, 0x07);
}

/* 0 when the mode was set; *mode becomes the number actually set. */
static int set_mode(u16 *mode_p)
{
	u16 mode = *mode_p, real_mode;
	int rv;

	force_x = force_y = 0;
	if (mode == VIDEO_CURRENT_MODE)
		return 0;
	if (mode == NORMAL_VGA)
		mode = VIDEO_80x25;
	else if (mode == EXTENDED_VGA)
		mode = VIDEO_8POINT;

	rv = raw_set_mode(mode & ~VIDEO_RECALC, &real_mode);
	if (rv)
		return rv;
	if (mode & VIDEO_RECALC)
		vga_recalc_vertical();
	*mode_p = real_mode | (mode & VIDEO_RECALC);
	return 0;
}

static unsigned get_entry(void)
{
	char entry_buf[4];
	int i, len = 0;
	int key;
	unsigned v;

	do {
		key = getchar();
		if (key == '\b') {
			if (len > 0) {
				puts("\b \b");
				len--;
			}
		} else if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') ||
			   (key >= 'a' && key <= 'z')) {
			if (len < (int)sizeof(entry_buf)) {
				entry_buf[len++] = key;
				putchar(key);
			}
		}
	} while (key != '\r');
	putchar('\n');

	if (len == 0)
		return VIDEO_CURRENT_MODE;
	v = 0;
	for (i = 0; i < len; i++) {
		v <<= 4;
		key = entry_buf[i] | 0x20;
		v += (key > '9') ? key - 'a' + 10 : key - '0';
	}
	return v;
}

static void display_menu(void)
{
	int i, nmodes = 0, modes_per_line, col;
	char ch = '0';

	for (const card_info &c : video_cards)
		nmodes += c.nmodes;
	modes_per_line = nmodes >= 20 ? 3 : 1;

	for (col = 0; col < modes_per_line; col++)
		puts("Mode: Resolution:  Type: ");
	putchar('\n');

	col = 0;
	for (const card_info &c : video_cards) {
		for (i = 0; i < c.nmodes; i++) {
			const struct mode_info *mi = &c.modes[i];
			char resbuf[32];
			int visible = mi->x && mi->y;
			u16 mode_id = mi->mode ? mi->mode : (mi->y << 8) + mi->x;

			if (!visible)
				continue;
			if (mi->depth)
				setup_sprintf(resbuf, "%dx%d", mi->y, mi->depth);
			else
				setup_sprintf(resbuf, "%d", mi->y);
			setup_printf("%c %03X %4dx%-7s %-6s", ch, mode_id, mi->x, resbuf, c.card_name);
			col++;
			if (col >= modes_per_line) {
				putchar('\n');
				col = 0;
			} else {
				putchar(' ');
			}
			if (ch == '9')
				ch = 'a';
			else if (ch == 'z' || ch == ' ')
				ch = ' ';
			else
				ch++;
		}
	}
	if (col)
		putchar('\n');
}

static unsigned mode_menu(void)
{
	int key;
	unsigned sel;

	puts("Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n");
	kbd_flush();
	for (;;) {
		key = getchar_timeout();
		if (key == ' ' || key == 0)
			return VIDEO_CURRENT_MODE;
		if (key == '\r')
			break;
		putchar('\a');
	}
	for (;;) {
		display_menu();
		puts("Enter a video mode or \"scan\" to scan for additional modes: ");
		sel = get_entry();
		if (sel != SCAN_REQUEST)
			return sel;
		probe_cards(true);
	}
}

void set_video(void)
{
	u16 mode = boot_params.hdr.vid_mode;

	RESET_HEAP();
	store_mode_params();
	save_screen();
	probe_cards(false);

	for (;;) {
		if (mode == ASK_VGA)
			mode = mode_menu();
		if (!set_mode(&mode))
			break;
		setup_printf("Undefined video mode number: %x\n", mode);
		mode = ASK_VGA;
	}
	boot_params.hdr.vid_mode = mode;
	store_mode_params();
	if (do_restore)
		restore_screen();
}
